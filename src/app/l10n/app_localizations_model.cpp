/*
 * Exposes one AppLocalizations to QML as the `L10n` singleton and lets C++ find the same object
 * through the engine. attachTo stores the model on the engine as a dynamic property, attachedTo
 * reads it back, and create reuses that model or makes an English one owned by the engine.
 * setLanguageCode swaps the localisations and emits languageCodeChanged, which also notifies the
 * `t` and `dayLabel` properties, so bindings that read them are evaluated again. translate turns a
 * JS object into ordered parameters for AppLocalizations::t.
 */
#include "app/l10n/app_localizations_model.h"

#include <QJSEngine>
#include <QJSValueIterator>
#include <QQmlEngine>
#include <cmath>

namespace tamrik {

namespace {
// The engine's dynamic property that names its localisations.
constexpr const char* kEngineProperty = "tamrikLocalizations";
}  // namespace

AppLocalizationsModel::AppLocalizationsModel(QObject* parent)
    : QObject(parent), m_localizations(AppLocalizations::forLanguageCode(QStringLiteral("en"))) {
  // C++ owns the model whatever QML does with it.
  QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

void AppLocalizationsModel::attachTo(QJSEngine& engine) {
  // Stored as a plain QObject pointer; attachedTo casts it back, so a property holding some other
  // kind of object reads as no model.
  engine.setProperty(kEngineProperty, QVariant::fromValue<QObject*>(this));
}

AppLocalizationsModel* AppLocalizationsModel::attachedTo(const QJSEngine* engine) {
  return engine ? qobject_cast<AppLocalizationsModel*>(engine->property(kEngineProperty).value<QObject*>()) : nullptr;
}

AppLocalizationsModel* AppLocalizationsModel::create(QQmlEngine* engine, QJSEngine*) {
  if (AppLocalizationsModel* attached = attachedTo(engine)) return attached;
  // Parented to the engine so it is deleted with it; the constructor's C++ ownership keeps the JS
  // collector from deleting it sooner.
  auto* own = new AppLocalizationsModel(engine);
  own->attachTo(*engine);
  return own;
}

void AppLocalizationsModel::setLanguageCode(const QString& code) {
  auto next = AppLocalizations::forLanguageCode(code);
  // The codes are compared after normalisation, so setting " RU " while Russian is shown changes
  // nothing and emits nothing.
  if (next.languageCode() == m_localizations.languageCode()) return;
  m_localizations = std::move(next);
  emit languageCodeChanged();
}

QString AppLocalizationsModel::translate(const QString& key, const QJSValue& params) const {
  L10nParams values;
  if (params.isObject()) {
    // Anything other than an object, including the default undefined, gives no values, and every
    // placeholder stays as written.
    QJSValueIterator it(params);
    while (it.hasNext()) {
      it.next();
      const QJSValue value = it.value();
      // A JS number keeps its JS text form (2 reads "2"); null and undefined are empty.
      values.append({it.name(), value.isNull() || value.isUndefined() ? QVariant() : QVariant(value.toString())});
    }
  }
  return m_localizations.t(key, values);
}

QString AppLocalizationsModel::dayWord(double days) const {
  // NaN and the infinities take the form for 0 days; other values are truncated toward zero, so
  // 2.9 gives 2 and -1.5 gives -1.
  if (!std::isfinite(days)) return m_localizations.dayLabel(0);
  return m_localizations.dayLabel(static_cast<qint64>(std::trunc(days)));
}

QJSValue AppLocalizationsModel::boundMethod(const char* name) const {
  QJSEngine* engine = qjsEngine(this);
  if (!engine) return QJSValue();
  // The named invokable looked up on a JS wrapper of this model; with no engine yet, the property
  // reads undefined.
  return engine->newQObject(const_cast<AppLocalizationsModel*>(this)).property(QLatin1String(name));
}

QJSValue AppLocalizationsModel::tFunction() const { return boundMethod("translate"); }
QJSValue AppLocalizationsModel::dayLabelFunction() const { return boundMethod("dayWord"); }

}  // namespace tamrik
