#pragma once

#include <QHash>
#include <QList>
#include <QLocale>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

class QObject;

namespace tamrik {

// Placeholder values for AppLocalizations::t, applied in this order (the order
// matters when one value itself contains a later placeholder).
using L10nParams = QList<QPair<QString, QVariant>>;

// One language's texts in the table's order, with a lookup by key.
struct L10nLanguageTable {
  QString code;
  QList<QPair<QString, QString>> entries;
  QHash<QString, QString> byKey;
};

// The screens' texts for one language. English holds every key; Russian, Spanish
// and German hold a subset and show English for the rest, and a key no language
// holds shows as itself, so a missing translation is visible but never blank.
class AppLocalizations {
 public:
  // The locale's language code, normalised; any language we lack reads English.
  explicit AppLocalizations(const QLocale& locale);
  // A language code as the settings record stores it (" RU " reads Russian).
  static AppLocalizations forLanguageCode(const QString& code);

  const QString& languageCode() const { return m_languageCode; }

  // The key's text in this language, else in English, else the key; then every
  // "{name}" is replaced by its value. A null value gives "", other values their
  // text form; placeholders without a value stay as written.
  QString t(const QString& key, const L10nParams& params = {}) const;

  // The word "day" in the form for n days.
  QString dayLabel(qint64 n) const;

  // Trimmed and lower-cased; one of en, ru, es, de, or else "en".
  static QString normalizeLanguageCode(const QString& code);
  // A locale whose language is the normalised code.
  static QLocale resolveLocale(const QString& code);
  // en, ru, es, de: the order the languages are offered in.
  static const QStringList& supportedLanguageCodes();

  // The localisations of a view's engine (AppLocalizationsModel::attachTo). A
  // view without them is a programming error: throws std::logic_error.
  static const AppLocalizations& of(const QObject* view);

  // Replaces each "{name}" of text by its value, in the parameters' order.
  static QString applyParams(QString text, const L10nParams& params);

  // The whole table, read once from the application's resources, languages in
  // the order en, ru, es, de. Empty when the resource is missing or unreadable.
  static const QList<L10nLanguageTable>& table();
  static const L10nLanguageTable* languageTable(const QString& code);

 private:
  QString m_languageCode;
};

// Hands out AppLocalizations for the locales the UI loads. Every locale is
// accepted, because anything unknown normalises to English.
struct AppLocalizationsDelegate {
  static bool isSupported(const QLocale& locale);
  static AppLocalizations load(const QLocale& locale);
  static bool shouldReload() { return false; }
};

}  // namespace tamrik
