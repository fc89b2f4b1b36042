#include "common/json.h"

#include <cmath>

namespace tamrik {

namespace {

// Whether the text nests objects and lists deeper than `maxDepth`, read in one
// pass over its bytes (brackets inside strings do not count). The parser's own
// callback could tell as well, but it makes the parse quadratic in the number
// of values in a list of objects, so the depth is checked before the parse.
bool nestsDeeperThan(const QByteArray& text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parseJson(const QByteArray& text, int maxDepth) {
  if (nestsDeeperThan(text, maxDepth)) return std::nullopt;
  Json result = Json::parse(text.constBegin(), text.constEnd(), nullptr, /*allow_exceptions=*/false);
  if (result.is_discarded()) return std::nullopt;
  return result;
}

std::optional<Json> parseJson(const QString& text, int maxDepth) { return parseJson(text.toUtf8(), maxDepth); }

QString dumpJson(const Json& value, int indent) {
  return QString::fromStdString(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

char jsonEscapeLetter(char32_t c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

void appendJsonString(QString& out, QStringView text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += u'"';
  const QChar* run = text.begin();
  const QChar* const end = text.end();
  const auto flush = [&](const QChar* upTo) { out.append(run, upTo - run); };
  for (const QChar* p = run; p != end; ++p) {
    const char16_t c = p->unicode();
    const bool surrogate = QChar::isSurrogate(c);
    if (c >= 0x20 && c != u'"' && c != u'\\' && !surrogate) continue;
    if (surrogate && QChar::isHighSurrogate(c) && p + 1 != end && QChar::isLowSurrogate(p[1].unicode())) {
      ++p;  // a whole pair is one character, written as it is
      continue;
    }
    flush(p);
    run = p + 1;
    if (const char letter = jsonEscapeLetter(c)) {
      const char16_t escape[] = {u'\\', char16_t(letter)};
      out.append(reinterpret_cast<const QChar*>(escape), 2);
    } else if (surrogate) {
      out += u'?';  // half a pair has no UTF-8 form; the conversion to it writes this
    } else {
      const char16_t escape[] = {u'\\', u'u', u'0', u'0', kHex[c >> 4], kHex[c & 15]};
      out.append(reinterpret_cast<const QChar*>(escape), 6);
    }
  }
  flush(end);
  out += u'"';
}

Json toJson(const QStringList& list) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(item.toStdString());
  return out;
}

QString jsonToQString(const Json& stringValue) {
  return QString::fromStdString(stringValue.get_ref<const std::string&>());
}

std::optional<QString> jsonString(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return jsonToQString(*it);
}

std::optional<qint64> doubleToInt64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double truncated = std::trunc(value);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0) return std::nullopt;
  return static_cast<qint64>(truncated);
}

std::optional<qint64> jsonNumberToInt64(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
      return static_cast<qint64>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) return doubleToInt64(value.get<double>());
  return std::nullopt;
}

}  // namespace tamrik
