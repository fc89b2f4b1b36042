#pragma once

// Small text helpers of the importer's hot paths. A subscription of ten thousand
// links runs each of them tens of thousands of times, so they avoid the general
// Unicode machinery where plain ASCII allows it, with the same results.
#include <QString>
#include <QStringView>

namespace tamrik::import_text {

// QString::toLower(), with a fast path for ASCII text (where only A-Z change).
inline QString lower(const QString& text) {
  const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  qsizetype firstUpper = -1;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = p[i];
    if (u >= 0x80) return text.toLower();
    if (firstUpper < 0 && u >= 'A' && u <= 'Z') firstUpper = i;
  }
  if (firstUpper < 0) return text;
  QString out(n, Qt::Uninitialized);
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = p[i];
    o[i] = (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
  }
  return out;
}

}  // namespace tamrik::import_text
