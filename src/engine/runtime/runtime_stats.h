#pragma once

#include <QByteArray>
#include <optional>
#include <utility>

#include "common/json.h"

namespace tamrik {

// Byte totals of the current run, published once a second while the core runs.
struct DesktopRuntimeStats {
  qint64 downloadBytes = 0;
  qint64 uploadBytes = 0;
  bool operator==(const DesktopRuntimeStats&) const = default;
};

inline constexpr qint64 kMaxTrafficTotal = 4'611'686'018'427'387'904;  // 2^62
inline constexpr double kMaxTrafficRate = 1e12;

// The first key that holds an integer, a number (rounded, halves away from zero)
// or a text that reads as an integer after trimming.
std::optional<qint64> extractInt(const Json& object, std::initializer_list<const char*> keys);
// The same for real numbers.
std::optional<double> extractDouble(const Json& object, std::initializer_list<const char*> keys);

// (download, upload) from a /connections answer, each clamped to 0..2^62.
std::optional<std::pair<qint64, qint64>> readTrafficTotals(const Json& object);
// (upload, download) rates from one /traffic object, each clamped to 0..1e12.
std::optional<std::pair<double, double>> readTrafficSpeed(const Json& object);

// The sampling interval in whole milliseconds, clamped to 200..2000; 1000 without
// an earlier sample.
qint64 speedSampleIntervalMs(std::optional<qint64> lastSampleMs, qint64 nowMs);
// rate × interval / 1000, to the nearest integer with halves away from zero.
qint64 bytesForInterval(double ratePerSecond, qint64 intervalMs);
// Adds without passing 2^62.
qint64 addClamped(qint64 total, qint64 add);

// The controller's body as a JSON object: an object is taken as it is; anything
// else gives none.
std::optional<Json> controllerObject(const QByteArray& body);

}  // namespace tamrik
