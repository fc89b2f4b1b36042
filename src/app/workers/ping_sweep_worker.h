#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "common/cancellation.h"
#include "common/log.h"
#include "engine/latency/batched_ping_manager.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik {

// Measures the last subscription's servers once and stores their latencies.
class PingSweepWorker {
 public:
  static inline const QString kTag = QStringLiteral("PingSweepWorker");

  PingSweepWorker(std::shared_ptr<UserPreferences> preferences, Logger& logger,
                  std::shared_ptr<BatchedPingManager> prober, std::shared_ptr<CancellationToken> cancellation = {});

  // No when the sweep failed (the stored map keeps its value).
  QCoro::Task<bool> run();

 private:
  std::shared_ptr<UserPreferences> m_preferences;
  Logger& m_logger;
  std::shared_ptr<BatchedPingManager> m_prober;
  std::shared_ptr<CancellationToken> m_cancellation;
};

}  // namespace tamrik
