/*
 * Reads the stored per-server latency map, reduces it to one connection-quality record with
 * summarize, and saves that record. run waits on the preferences first and checks cancellation
 * only before the write, so a cancelled run may read but stores nothing.
 */
#include "app/workers/latency_sync_worker.h"

#include <cmath>

namespace tamrik {

LatencySyncWorker::LatencySyncWorker(std::shared_ptr<UserPreferences> preferences, Logger& logger, const Clock& clock,
                                     std::shared_ptr<CancellationToken> cancellation)
    : m_preferences(std::move(preferences)),
      m_logger(logger),
      m_clock(clock),
      m_cancellation(std::move(cancellation)) {}

Json LatencySyncWorker::summarize(const QMap<QString, qint64>& pings, qint64 nowMs) {
  qint64 count = 0;
  long double sum = 0;
  qint64 best = -1;
  qint64 worst = -1;
  for (const qint64 ping : pings) {
    // Entries of 0 or below are left out of every figure, the count included.
    if (ping <= 0) continue;
    ++count;
    sum += static_cast<long double>(ping);
    // best starts at -1, so the first sample always sets it. worst needs no such test, because any
    // sample above 0 exceeds -1.
    if (best < 0 || ping < best) best = ping;
    if (ping > worst) worst = ping;
  }
  // Example: samples 10 and 15 give 12.5, which rounds to 13; samples 10, 20 and 25 give 18.33,
  // which becomes 18.
  const qint64 average = count > 0 ? static_cast<qint64>(std::llround(sum / static_cast<long double>(count))) : -1;
  Json data = Json::object();
  data["updatedAt"] = nowMs;
  data["averagePing"] = average;
  data["bestPing"] = best;
  data["worstPing"] = worst;
  data["sampleCount"] = count;
  return data;
}

QCoro::Task<bool> LatencySyncWorker::run() {
  const QMap<QString, qint64> pings = co_await m_preferences->getBackgroundPingMap();
  // With no stored latencies nothing is written, so the previous record stays.
  if (pings.isEmpty()) co_return true;
  const Json data = summarize(pings, m_clock.nowMs());
  throwIfCancelled(m_cancellation);
  co_await m_preferences->saveConnectionQualityData(data);
  m_logger.info(QStringLiteral("Latency sync complete (avg=%1 ms, samples=%2)")
                    .arg(data["averagePing"].get<qint64>())
                    .arg(data["sampleCount"].get<qint64>()),
                kTag);
  co_return true;
}

}  // namespace tamrik
