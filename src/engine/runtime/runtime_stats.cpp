/*
 * Turns loosely typed JSON from the core's controller into bounded numbers for the traffic
 * statistics. extractInt and extractDouble go through a list of alternative key names and take the
 * first usable value, accepting numbers or numeric text. readTrafficTotals and readTrafficSpeed
 * call them with several spellings of each field and clamp the results. speedSampleIntervalMs,
 * bytesForInterval and addClamped turn a per-second rate into bytes for one sample and add them to
 * a total capped at kMaxTrafficTotal.
 */
#include "engine/runtime/runtime_stats.h"

#include <cmath>

#include "common/text.h"

namespace tamrik {

namespace {

std::optional<qint64> roundedToInt64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(value);  // halves away from zero
  // ±9.2e18 lies just inside the qint64 range, so the cast below cannot overflow. Infinite, NaN
  // and larger values give none.
  if (rounded < -9.2e18 || rounded > 9.2e18) return std::nullopt;
  return static_cast<qint64>(rounded);
}

}  // namespace

std::optional<qint64> extractInt(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return std::nullopt;
  for (const char* key : keys) {
    const auto it = object.find(key);
    // A missing key, or a value that cannot be read (null, bool, bad text, a non-finite float),
    // moves on to the next key name.
    if (it == object.end()) continue;
    if (it->is_number_integer()) {
      // An unsigned value above the qint64 maximum saturates instead of wrapping negative.
      if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
        return std::numeric_limits<qint64>::max();
      }
      return it->get<qint64>();
    }
    if (it->is_number_float()) {
      if (const auto value = roundedToInt64(it->get<double>())) return value;
      continue;
    }
    if (it->is_string()) {
      bool ok = false;
      const qint64 value = trimText(jsonToQString(*it)).toLongLong(&ok);
      if (ok) return value;
    }
  }
  return std::nullopt;
}

std::optional<double> extractDouble(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return std::nullopt;
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it == object.end()) continue;
    if (it->is_number()) {
      const double value = it->get<double>();
      if (std::isfinite(value)) return value;
      continue;
    }
    if (it->is_string()) {
      bool ok = false;
      const double value = trimText(jsonToQString(*it)).toDouble(&ok);
      if (ok && std::isfinite(value)) return value;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<qint64, qint64>> readTrafficTotals(const Json& object) {
  const auto download = extractInt(object, {"downloadTotal", "download_total", "downTotal", "down_total"});
  const auto upload = extractInt(object, {"uploadTotal", "upload_total", "upTotal", "up_total"});
  if (!download || !upload) return std::nullopt;
  return std::make_pair(std::clamp<qint64>(*download, 0, kMaxTrafficTotal),
                        std::clamp<qint64>(*upload, 0, kMaxTrafficTotal));
}

std::optional<std::pair<double, double>> readTrafficSpeed(const Json& object) {
  const auto upload = extractDouble(object, {"up", "upload", "uploadSpeed", "upload_speed"});
  const auto download = extractDouble(object, {"down", "download", "downloadSpeed", "download_speed"});
  if (!upload || !download) return std::nullopt;
  return std::make_pair(std::clamp(*upload, 0.0, kMaxTrafficRate), std::clamp(*download, 0.0, kMaxTrafficRate));
}

qint64 speedSampleIntervalMs(std::optional<qint64> lastSampleMs, qint64 nowMs) {
  if (!lastSampleMs) return 1000;
  // A 50 ms gap gives 200 and a 5000 ms gap gives 2000. A clock that went backwards gives 200 as
  // well.
  return std::clamp<qint64>(nowMs - *lastSampleMs, 200, 2000);
}

qint64 bytesForInterval(double ratePerSecond, qint64 intervalMs) {
  // 1500.5 per second over 1000 ms gives 1501. A non-finite product gives 0.
  return roundedToInt64(ratePerSecond * static_cast<double>(intervalMs) / 1000.0).value_or(0);
}

qint64 addClamped(qint64 total, qint64 add) {
  if (add <= 0) return total;
  // Compares against the room left rather than adding first, so the sum never overflows. For
  // example, kMaxTrafficTotal − 10 plus 20 gives kMaxTrafficTotal.
  return add > kMaxTrafficTotal - total ? kMaxTrafficTotal : total + add;
}

std::optional<Json> controllerObject(const QByteArray& body) {
  auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace tamrik
