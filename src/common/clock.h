#pragma once

#include <QDateTime>
#include <chrono>

namespace tamrik {

// Wall-clock time, injectable so tests can move it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual qint64 nowMs() const = 0;
  QDateTime nowUtc() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }
};

class SystemClock final : public Clock {
 public:
  qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
  static SystemClock& instance();
};

// UTC ISO-8601 with milliseconds: 2026-01-02T03:04:05.678Z
QString isoUtc(qint64 epochMs);

}  // namespace tamrik
