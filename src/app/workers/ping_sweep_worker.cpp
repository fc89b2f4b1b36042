/*
 * Parses the last stored subscription payload off the main thread, probes its servers through the
 * batched ping manager, and saves their latencies as that manager's ping map. It returns true when
 * there is nothing to measure, and false only when the prober reports a Failure.
 */
#include "app/workers/ping_sweep_worker.h"

#include "common/text.h"
#include "servers/import/worker/parse_off_thread.h"

namespace tamrik {

PingSweepWorker::PingSweepWorker(std::shared_ptr<UserPreferences> preferences, Logger& logger,
                                 std::shared_ptr<BatchedPingManager> prober,
                                 std::shared_ptr<CancellationToken> cancellation)
    : m_preferences(std::move(preferences)),
      m_logger(logger),
      m_prober(std::move(prober)),
      m_cancellation(std::move(cancellation)) {}

QCoro::Task<bool> PingSweepWorker::run() {
  const std::optional<QString> payload = co_await m_preferences->getLastVlessPayload();
  // A missing or whitespace-only payload counts as done, not as a failure.
  if (!payload || trimText(*payload).isEmpty()) co_return true;
  const QList<Server> servers = co_await parseServersOffThread(*payload);
  if (servers.isEmpty()) co_return true;
  const PingSweepResult result = co_await m_prober->pingAndSortServers(servers, 1);
  // Probes cut short by a cancellation read as unreachable: such a map is not stored.
  throwIfCancelled(m_cancellation);
  if (const Failure* failure = std::get_if<Failure>(&result)) {
    m_logger.warn(QStringLiteral("Ping sweep failed"), kTag, failure->textForm());
    co_return false;
  }
  const QList<Server>& measured = std::get<QList<Server>>(result);
  QMap<QString, double> pings;
  const QMap<QString, int> map = BatchedPingManager::toPingMap(measured);
  // The manager's int latencies are copied one by one into the double-valued map that the store
  // takes.
  for (auto it = map.cbegin(); it != map.cend(); ++it) pings.insert(it.key(), it.value());
  co_await m_preferences->saveBackgroundPingMap(pings);
  // best stays -1 when no server answered with a latency above 0. It only feeds the log line.
  int best = -1;
  for (const Server& server : measured) {
    if (server.ping > 0 && (best < 0 || server.ping < best)) best = server.ping;
  }
  m_logger.info(QStringLiteral("Ping sweep complete for %1 servers (best=%2ms)").arg(measured.size()).arg(best), kTag);
  co_return true;
}

}  // namespace tamrik
