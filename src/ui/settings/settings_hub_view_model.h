#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "engine/controller/controller_records.h"
#include "ui/home/controller_port.h"

namespace tamrik::ui {

// The settings hub's decisions: the logs tile's texts (their own small table,
// by interface language), the version footer, and where the speed-test tile
// leads.
class SettingsHubViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY textsChanged)
  Q_PROPERTY(QString logsTitle READ logsTitle NOTIFY textsChanged)
  Q_PROPERTY(QString logsSubtitle READ logsSubtitle NOTIFY textsChanged)
  Q_PROPERTY(QString versionText READ versionText CONSTANT)

 public:
  explicit SettingsHubViewModel(QObject* parent = nullptr);

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  QString languageCode() const { return m_languageCode; }
  void setLanguageCode(const QString& code);

  QString logsTitle() const;
  QString logsSubtitle() const;
  QString versionText() const { return versionFooter(); }

  // The speed test's location for the shown state, or "" when there is no
  // server to test.
  Q_INVOKABLE QString speedTestLocation() const;

  // The server the speed-test tile opens: the selected one, else the first
  // listed, else none.
  static std::optional<Server> speedTestServer(const ProfileUiState& state);
  // The logs tile's title and subtitle for a language code as stored.
  static std::pair<QString, QString> logsTexts(const QString& languageCode);
  // The footer's text, the same in every language.
  static QString versionFooter();

 signals:
  void controllerChanged();
  void textsChanged();

 private:
  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QString m_languageCode = QStringLiteral("en");
};

}  // namespace tamrik::ui
