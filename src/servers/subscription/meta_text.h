#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

#include "common/json.h"

namespace tamrik {

// Decoding of the loose values subscription providers put into headers, query
// parameters, JSON documents and comment lines. Nothing here throws.

// The base64 bytes of a text in the tolerant reading providers need: an optional
// "base64:"/"b64," marker, white space anywhere, missing padding, either alphabet.
std::optional<QByteArray> decodeBase64Tolerant(const QString& text);

// The first `maxBytes` bytes of that reading (all of them when negative). The
// whole text is still checked, so this is none exactly when the full reading is;
// `truncated` tells that more bytes followed. Lets a reader look at the start of a
// body of megabytes without decoding all of it. Without `checkRest` the reading
// stops once it has those bytes: a truncated prefix then says nothing of the
// text after it, and none means only that the text up to there is not base64.
struct Base64Prefix {
  QByteArray bytes;
  bool truncated = false;
};
std::optional<Base64Prefix> decodeBase64TolerantPrefix(const QString& text, qsizetype maxBytes,
                                                       bool checkRest = true);

// The tolerant base64 reading as text, malformed UTF-8 replaced (for bodies).
std::optional<QString> decodeBase64TextLenient(const QString& text);

// True when the text begins with the base64 marker ("base64" or "b64", a separator).
bool hasBase64Marker(const QString& text);

// A value read as base64 only when that reading is plainly meant: the text carries
// the marker, or it is not digits only and decodes to strict UTF-8 without control
// characters other than tab and line breaks. Ordinary values that happen to be
// valid base64 ("Test", "Home", "1024", "20250101") are therefore kept as they are.
// The decoded text still has to pass looksReadable. None when no such reading.
std::optional<QString> decodeReadableBase64(const QString& text);

// At least round(0.7 × length) of the UTF-16 units are printable ASCII or ≥ 160.
bool looksReadable(const QString& text);

// Percent-decodes once when the text holds "%" or "+". "+" becomes a blank only
// when the text also holds a %XX escape (a form-encoded value); a bare "+" is a
// character ("C++ VPN"). None without "%"/"+" and on a malformed escape.
std::optional<QString> tryDecodeUrlComponent(const QString& text);

// The cleaned text of a metadata value, or none: quotes stripped, percent-decoded
// (at most three passes, and none once the value is an http(s) address, so escapes
// in signed links survive), base64 read where meant, white space collapsed; empty,
// still-marked and "null" values give none.
std::optional<QString> decodeMetaText(const std::optional<QString>& value);

// Trimmed, lower case, only a-z and 0-9 kept.
QString canonicalKey(const QString& key);

std::optional<QString> firstNonBlank(std::initializer_list<std::optional<QString>> values);

// Loose whole numbers: "1,024" → 1024, "1.9" → 1, "10 GB" → 10, 2.7 → 2.
std::optional<qint64> asIntLoose(const Json& value);
std::optional<qint64> asIntLoose(const QString& text);

// Epoch seconds from a number (milliseconds and finer scaled down) or a text (ISO
// 8601 date or date-time first, then digits). Only positive values.
std::optional<qint64> asEpochSeconds(const Json& value);
std::optional<qint64> asEpochSeconds(const QString& text);

// ISO 8601 calendar dates, extended ("2025-01-01") or basic ("20250101"), a longer
// year only with a sign, an optional time after "T" or a blank with fraction and
// zone; a date without zone is local time. Gives whole epoch seconds.
std::optional<qint64> parseIso8601Seconds(const QString& text);

}  // namespace tamrik
