/*
 * Looks up UI strings from a JSON resource bundled with the application. The table is parsed once
 * into one entry per supported language. Each AppLocalizations holds a normalized language code,
 * through which t() finds a text, falls back to English and then to the key, and fills in {name}
 * placeholders. dayLabel picks the plural form of "day", and of() finds the instance attached to a
 * view's QML engine.
 */
#include "app/l10n/app_localizations.h"

#include <QFile>
#include <QQmlEngine>
#include <stdexcept>

#include "app/l10n/app_localizations_model.h"
#include "app/l10n/text_form.h"
#include "common/json.h"

namespace tamrik {

namespace {

const QString kEnglish = QStringLiteral("en");
const QString kTableResource = QStringLiteral(":/l10n/strings.json");

// A missing or malformed resource yields no languages, so every lookup returns its key. A
// supported language absent from the JSON gets an empty table, and non-string values are skipped.
QList<L10nLanguageTable> loadTable() {
  QList<L10nLanguageTable> languages;
  QFile file(kTableResource);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("Localisation table %s is missing", qPrintable(kTableResource));
    return languages;
  }
  const auto document = parseJson(file.readAll());
  if (!document || !document->is_object()) {
    qWarning("Localisation table %s is not a JSON object", qPrintable(kTableResource));
    return languages;
  }
  for (const auto& code : AppLocalizations::supportedLanguageCodes()) {
    const auto found = document->find(code.toStdString());
    L10nLanguageTable language;
    language.code = code;
    if (found != document->end() && found->is_object()) {
      for (const auto& [key, text] : found->items()) {
        if (!text.is_string()) continue;
        const QString k = QString::fromStdString(key);
        const QString v = jsonToQString(text);
        language.entries.append({k, v});
        language.byKey.insert(k, v);
      }
    }
    languages.append(std::move(language));
  }
  return languages;
}

}  // namespace

// Unsupported locales become English: a French locale gives "fr", which normalizes to "en".
AppLocalizations::AppLocalizations(const QLocale& locale)
    : m_languageCode(normalizeLanguageCode(QLocale::languageToCode(locale.language()))) {}

AppLocalizations AppLocalizations::forLanguageCode(const QString& code) {
  return AppLocalizations(resolveLocale(code));
}

const QStringList& AppLocalizations::supportedLanguageCodes() {
  static const QStringList codes{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("es"),
                                 QStringLiteral("de")};
  return codes;
}

QString AppLocalizations::normalizeLanguageCode(const QString& code) {
  const QString normalized = code.trimmed().toLower();
  return supportedLanguageCodes().contains(normalized) ? normalized : kEnglish;
}

QLocale AppLocalizations::resolveLocale(const QString& code) {
  return QLocale(QLocale::codeToLanguage(normalizeLanguageCode(code)));
}

const QList<L10nLanguageTable>& AppLocalizations::table() {
  // Loaded on the first call and kept for the process; a broken resource is not retried.
  static const QList<L10nLanguageTable> languages = loadTable();
  return languages;
}

const L10nLanguageTable* AppLocalizations::languageTable(const QString& code) {
  for (const auto& language : table()) {
    if (language.code == code) return &language;
  }
  return nullptr;
}

QString AppLocalizations::applyParams(QString text, const L10nParams& params) {
  for (const auto& [name, value] : params) {
    // Every occurrence of "{name}" is replaced; placeholders with no matching parameter stay in
    // the text.
    text.replace(QLatin1Char('{') + name + QLatin1Char('}'), variantTextForm(value));
  }
  return text;
}

QString AppLocalizations::t(const QString& key, const L10nParams& params) const {
  QString text = key;
  const auto* own = languageTable(m_languageCode);
  const auto* english = languageTable(kEnglish);
  if (own && own->byKey.contains(key)) {
    text = own->byKey.value(key);
  } else if (english && english->byKey.contains(key)) {
    text = english->byKey.value(key);
  }
  return applyParams(std::move(text), params);
}

QString AppLocalizations::dayLabel(qint64 n) const {
  if (n == 1) return t(QStringLiteral("time.day.one"));
  if (m_languageCode == QLatin1String("ru")) {
    // a is the last digit and b the last two digits. For n = 22, a = 2 and b = 22, giving the
    // "few" form; for n = 12, b = 12, so it falls through to "many".
    const qint64 a = ((n % 10) + 10) % 10;
    const qint64 b = ((n % 100) + 100) % 100;
    // Russian takes the singular after 21, 31, 101 … as well (but not after 11),
    // and the "few" form after 2–4 outside the teens.
    if (a == 1 && b != 11) return t(QStringLiteral("time.day.one"));
    if (a >= 2 && a <= 4 && (b < 12 || b > 14)) return t(QStringLiteral("time.day.few"));
  }
  return t(QStringLiteral("time.day.many"));
}

const AppLocalizations& AppLocalizations::of(const QObject* view) {
  const auto* model = AppLocalizationsModel::attachedTo(view ? qmlEngine(view) : nullptr);
  // Throws std::logic_error when no model is found for the view's engine.
  if (!model) throw std::logic_error("No AppLocalizations found above this view.");
  return model->localizations();
}

bool AppLocalizationsDelegate::isSupported(const QLocale& locale) {
  // The constructor falls back to English, which is in the list, so this holds for every locale.
  return AppLocalizations::supportedLanguageCodes().contains(AppLocalizations(locale).languageCode());
}

AppLocalizations AppLocalizationsDelegate::load(const QLocale& locale) { return AppLocalizations(locale); }

}  // namespace tamrik
