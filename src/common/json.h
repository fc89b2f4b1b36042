#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace tamrik {

// Everything the system parses, persists or writes keeps its key order.
using Json = nlohmann::ordered_json;

// Deepest nesting accepted from outside input.
inline constexpr int kDefaultJsonDepthLimit = 64;

// Parses JSON without exceptions. Gives none for malformed text, for text nested
// deeper than maxDepth, and for invalid UTF-8.
std::optional<Json> parseJson(const QByteArray& text, int maxDepth = kDefaultJsonDepthLimit);
std::optional<Json> parseJson(const QString& text, int maxDepth = kDefaultJsonDepthLimit);

// Serialises; indent < 0 is the compact form. Invalid UTF-8 inside strings is
// replaced rather than thrown on.
QString dumpJson(const Json& value, int indent = -1);

// The letter JSON writes after a backslash for this character (the quote, the
// backslash itself, b, f, n, r, t), or 0 when it is written as \u00XX or as it is.
char jsonEscapeLetter(char32_t c);

// Appends the text as a JSON string, escaped exactly as dumpJson escapes it: for
// long lists written without building a document first.
void appendJsonString(QString& out, QStringView text);

inline Json toJson(const QString& text) { return text.toStdString(); }
inline Json toJson(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(nullptr); }
inline Json toJson(const std::optional<bool>& flag) { return flag ? Json(*flag) : Json(nullptr); }
Json toJson(const QStringList& list);

// The string at key, or none when the key is missing or holds another kind.
std::optional<QString> jsonString(const Json& object, const char* key);
QString jsonToQString(const Json& stringValue);

// A JSON number as a 64-bit integer: integers are taken, doubles truncated toward
// zero; NaN, infinities and values outside the 64-bit range give none.
std::optional<qint64> jsonNumberToInt64(const Json& value);

// A double to a 64-bit integer, truncating toward zero; none when out of range.
std::optional<qint64> doubleToInt64(double value);

}  // namespace tamrik
