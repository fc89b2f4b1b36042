/*
 * Provides the process-wide system clock and the UTC ISO-8601 text form of epoch milliseconds.
 */
#include "common/clock.h"

namespace tamrik {

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

QString isoUtc(qint64 epochMs) {
  return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace tamrik
