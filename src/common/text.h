#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>
#include <string>

namespace tamrik {

// Removes leading and trailing white space, and the byte-order mark U+FEFF, which
// QString::trimmed() keeps.
QString trimText(const QString& text);

// True for Unicode white space and U+FEFF. Inline: the parsers call it for every
// character of a subscription body. White space beyond ASCII is U+0085, U+00A0
// and a few characters from U+1680 to U+3000, so the letters of most scripts
// (Cyrillic, Arabic, CJK) and the halves of emoji are told without the general
// character tables.
inline bool isSpaceOrBom(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return u == 0x20 || (u >= 0x09 && u <= 0x0D);
  if (u < 0x1680) return u == 0x85 || u == 0xA0;
  if (u > 0x3000) return u == 0xFEFF;
  return c.isSpace();
}

// The text without leading and trailing white space and U+FEFF, as trimText
// cuts it, without a copy.
inline QStringView trimView(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpaceOrBom(text.at(begin))) ++begin;
  while (end > begin && isSpaceOrBom(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

// Decodes UTF-8, failing on any malformed sequence (bad bytes, overlong forms,
// encoded surrogates).
std::optional<QString> decodeUtf8Strict(const QByteArray& bytes);

// Decodes UTF-8, replacing each malformed sequence with U+FFFD.
QString decodeUtf8Lenient(const QByteArray& bytes);

// The text's UTF-8 form, as QString::toStdString gives it (half a surrogate pair
// becomes "?"), written once into a string of the exact size: for texts of
// megabytes, which the usual way passes through a buffer of its own first.
std::string utf8StdString(QStringView text);

// Writes the code point's UTF-8 form (one to four bytes) and returns the end.
char* writeUtf8(char* out, char32_t code);

// Turns every %XX escape into its byte and reads the result as strict UTF-8.
// A "%" not followed by two hexadecimal digits, or bytes that are not UTF-8, fail.
// "+" is left as it is.
std::optional<QString> percentDecodeStrict(const QString& text);

// Decodes base64 written in the standard ("+", "/") or the URL-safe ("-", "_")
// alphabet. The length must be a multiple of four, "=" may only stand at the end
// (at most twice), and the bits before the padding must be zero.
std::optional<QByteArray> decodeBase64Strict(const QString& text);

// decodeBase64Strict, then decodeUtf8Strict on its bytes, or (with
// `lenientUtf8`) decodeUtf8Lenient where they are not valid UTF-8. None when the
// text is not base64. Text of megabytes goes straight to UTF-16, without the
// bytes in between.
std::optional<QString> decodeBase64Utf8(const QString& text, bool lenientUtf8);

// The value of one base64 digit of either alphabet; -1 for anything else.
int base64Value(char16_t c);

// Standard base64 with padding.
QString encodeBase64(const QByteArray& bytes);

// 64 lower-case hexadecimal digits of the SHA-256 digest of the text's UTF-8 bytes.
QString sha256Hex(const QString& text);
QString sha256Hex(const QByteArray& bytes);

}  // namespace tamrik
