#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "app/l10n/app_localizations.h"

class QJSEngine;
class QQmlEngine;

namespace tamrik {

// The localisations as QML sees them. `t` is a property that holds a function, so
// a binding such as `text: L10n.t("nav.map")` reads the property, depends on it,
// and is evaluated again whenever the language changes; a plain invokable would
// be called once and never again. Placeholders come as a JS object:
// `L10n.t("common.import_failed", {error: message})`, applied in the object's own
// order.
class AppLocalizationsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)
  Q_PROPERTY(QJSValue t READ tFunction NOTIFY languageCodeChanged)
  Q_PROPERTY(QJSValue dayLabel READ dayLabelFunction NOTIFY languageCodeChanged)

 public:
  explicit AppLocalizationsModel(QObject* parent = nullptr);

  QString languageCode() const { return m_localizations.languageCode(); }
  // Takes the settings record's code as it is stored; unknown codes read English.
  void setLanguageCode(const QString& code);

  const AppLocalizations& localizations() const { return m_localizations; }

  // Makes this model the localisations of the engine's views: what they read
  // as `L10n`, and what AppLocalizations::of finds for them.
  void attachTo(QJSEngine& engine);
  // The model attached to the engine, if any.
  static AppLocalizationsModel* attachedTo(const QJSEngine* engine);
  // The `L10n` singleton's factory: the attached model, else an English one
  // of the engine's own.
  static AppLocalizationsModel* create(QQmlEngine* engine, QJSEngine*);

  // What the `t` and `dayLabel` functions call.
  Q_INVOKABLE QString translate(const QString& key, const QJSValue& params = QJSValue()) const;
  Q_INVOKABLE QString dayWord(double days) const;

 signals:
  void languageCodeChanged();

 private:
  QJSValue tFunction() const;
  QJSValue dayLabelFunction() const;
  QJSValue boundMethod(const char* name) const;

  AppLocalizations m_localizations;
};

}  // namespace tamrik
