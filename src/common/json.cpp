#include "common/json.h"

#include <cmath>

namespace tamrik {

std::optional<Json> parseJson(const QByteArray& text, int maxDepth) {
  int depth = 0;
  bool tooDeep = false;
  Json::parser_callback_t guard = [&](int d, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      depth = d + 1;
      if (depth > maxDepth) tooDeep = true;
    }
    return !tooDeep;
  };
  Json result = Json::parse(text.constBegin(), text.constEnd(), guard, /*allow_exceptions=*/false);
  if (tooDeep || result.is_discarded()) return std::nullopt;
  return result;
}

std::optional<Json> parseJson(const QString& text, int maxDepth) { return parseJson(text.toUtf8(), maxDepth); }

QString dumpJson(const Json& value, int indent) {
  return QString::fromStdString(value.dump(indent, ' ', false, Json::error_handler_t::replace));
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
