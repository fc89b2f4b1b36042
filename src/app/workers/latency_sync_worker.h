#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "common/cancellation.h"
#include "common/clock.h"
#include "common/log.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik {

// Summarises the stored latencies into the connection-quality record.
class LatencySyncWorker {
 public:
  static inline const QString kTag = QStringLiteral("LatencySyncWorker");

  LatencySyncWorker(std::shared_ptr<UserPreferences> preferences, Logger& logger,
                    const Clock& clock = SystemClock::instance(), std::shared_ptr<CancellationToken> cancellation = {});

  QCoro::Task<bool> run();

  // {"updatedAt", "averagePing", "bestPing", "worstPing", "sampleCount"} in this
  // order; only latencies above 0 are samples, the average is rounded half away
  // from zero, and without samples the three latencies are -1.
  static Json summarize(const QMap<QString, qint64>& pings, qint64 nowMs);

 private:
  std::shared_ptr<UserPreferences> m_preferences;
  Logger& m_logger;
  const Clock& m_clock;
  std::shared_ptr<CancellationToken> m_cancellation;
};

}  // namespace tamrik
