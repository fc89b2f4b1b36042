#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "app/l10n/app_localizations.h"
#include "ui/home/controller_port.h"

namespace tamrik::ui {

// One opening of the subscription import sheet. QML makes a new one each time
// the sheet opens, so every opening starts with an empty field, the switch off
// and nothing importing, and a sheet dismissed during an import is simply gone:
// the import still ends and its message still reaches the screen that opened it.
class ImportSheetViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  // The page that opened the sheet; it shows the snack bars (its showSnackBar(text)).
  Q_PROPERTY(QObject* screen READ screen WRITE setScreen NOTIFY screenChanged)
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY textsChanged)
  Q_PROPERTY(QString title READ title NOTIFY textsChanged)
  Q_PROPERTY(QString formatLine READ formatLine NOTIFY textsChanged)
  Q_PROPERTY(QString hint READ hint NOTIFY textsChanged)
  Q_PROPERTY(int minLines READ minLines NOTIFY textsChanged)
  Q_PROPERTY(int maxLines READ maxLines NOTIFY textsChanged)
  Q_PROPERTY(QString switchLabel READ switchLabel NOTIFY textsChanged)
  Q_PROPERTY(QString pasteLabel READ pasteLabel NOTIFY textsChanged)
  Q_PROPERTY(QString importLabel READ importLabel NOTIFY importingChanged)
  Q_PROPERTY(QString clipboardImportLabel READ clipboardImportLabel NOTIFY importingChanged)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // On, an import (from the field or the clipboard) leaves only the new
  // subscription: the ones imported before are removed. Off at each opening.
  Q_PROPERTY(bool replaceSwitch READ replaceSwitch WRITE setReplaceSwitch NOTIFY replaceSwitchChanged)
  Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)

 public:

  explicit ImportSheetViewModel(QObject* parent = nullptr);

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port) { m_port = port; }
  QObject* screen() const { return m_screen; }
  void setScreen(QObject* value);
  QString languageCode() const { return m_l10n.languageCode(); }
  void setLanguageCode(const QString& code);
  // Where Paste reads from (the system clipboard unless a test says otherwise).
  void setClipboardReader(std::function<QString()> reader) { m_clipboard = std::move(reader); }

  QString title() const;
  QString formatLine() const;
  QString hint() const;
  int minLines() const { return 3; }
  int maxLines() const { return 8; }
  QString switchLabel() const;
  QString pasteLabel() const;
  QString importLabel() const;
  QString clipboardImportLabel() const;
  QString text() const { return m_text; }
  void setText(const QString& value);
  bool replaceSwitch() const { return m_replace; }
  void setReplaceSwitch(bool value);
  bool importing() const { return m_importing; }

  Q_INVOKABLE void paste();
  Q_INVOKABLE void importFromField();
  Q_INVOKABLE void importFromClipboard();

  // The example address the hints show, on the service's subscription host.
  static QString exampleSubscriptionUrl();

 signals:
  void controllerChanged();
  void screenChanged();
  void textsChanged();
  void textChanged();
  void replaceSwitchChanged();
  void importingChanged();
  // The import succeeded: the sheet should close.
  void closeRequested();

 private:
  friend struct ImportSheetFlows;
  void startImport(bool fromClipboard);
  void setImporting(bool value);

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QPointer<QObject> m_screen;
  AppLocalizations m_l10n = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  std::function<QString()> m_clipboard;
  QString m_text;
  bool m_replace = false;
  bool m_importing = false;
};

// Shows a snack bar on a page that opened a sheet (its showSnackBar(text)).
void showSnackBarOn(QObject* screen, const QString& text);

}  // namespace tamrik::ui
