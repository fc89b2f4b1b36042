#pragma once

#include <QString>
#include <QVariantMap>

namespace tamrik::ui {

// The logs page's own four-language table (it does not use the application's
// localisation table).
struct LogsI18n {
  QString languageCode;

  static LogsI18n of(const QString& languageCode) { return {languageCode}; }

  // The key's text in the language (English when the language has no table or
  // no such key, the key itself when English has none either), with every
  // "{name}" that `values` holds replaced by its text; a null value gives "".
  QString t(const QString& key, const QVariantMap& values = {}) const;
};

}  // namespace tamrik::ui
