/*
 * Refreshes each saved subscription address in turn. run loops over the stored list, and
 * refreshOne fetches one address. It hands that address's traffic, limit and expiry to the
 * repository and, when the reply carries metadata, stores it under the address's normalized key. A
 * failing address is caught and logged with a redacted address, then left out of the count. A
 * cancellation, however, ends the whole run by throwing.
 */
#include "app/workers/subscription_sync_worker.h"

#include <limits>

#include "app/workers/worker_support.h"

namespace tamrik {

namespace {

// Adds without wrapping: a = max - 10 and b = 20 yield max instead of a negative sum.
qint64 saturatingSum(qint64 a, qint64 b) {
  if (b > 0 && a > std::numeric_limits<qint64>::max() - b) return std::numeric_limits<qint64>::max();
  return a + b;
}

}  // namespace

SubscriptionSyncWorker::SubscriptionSyncWorker(std::shared_ptr<UserPreferences> preferences,
                                               std::shared_ptr<SubscriptionRepository> repository,
                                               std::shared_ptr<VlessSubscriptionFetcher> fetcher, Logger& logger,
                                               const Clock& clock, std::shared_ptr<CancellationToken> cancellation)
    : m_preferences(std::move(preferences)),
      m_repository(std::move(repository)),
      m_fetcher(std::move(fetcher)),
      m_logger(logger),
      m_clock(clock),
      m_cancellation(std::move(cancellation)) {}

QCoro::Task<> SubscriptionSyncWorker::refreshOne(QString url) {
  const SubscriptionFetchResult result = co_await m_fetcher->fetch(url, true);
  // A cancelled run stops before it writes anything more.
  throwIfCancelled(m_cancellation);
  const std::optional<SubscriptionRemoteInfo> info = result.payload.remoteInfo;
  std::optional<qint64> used;
  std::optional<qint64> total;
  std::optional<qint64> expiry;
  if (info) {
    // used is set only when upload or download was reported, and a missing one counts as 0. For
    // example, upload 5 with no download gives 5.
    if (info->upload || info->download) used = saturatingSum(info->upload.value_or(0), info->download.value_or(0));
    total = info->total;
    expiry = info->expiryUpdateMillis(m_clock);
  }
  // Called even without remote info, in which case all three values are empty.
  co_await m_repository->applyRemoteInfo(expiry, total, used);
  if (result.payload.meta) {
    throwIfCancelled(m_cancellation);
    const QString key = workers::subscriptionKey(url);
    const SubscriptionMeta meta = *result.payload.meta;
    // Made before the wait: GCC 12 destroys a lambda built inside a co_await
    // argument twice.
    std::function<void(SubscriptionMetaMap&)> change = [key, meta](SubscriptionMetaMap& map) { map.insert(key, meta); };
    co_await m_preferences->updateSubscriptionMeta(std::move(change));
  }
}

QCoro::Task<bool> SubscriptionSyncWorker::run() {
  const QStringList urls = co_await m_preferences->getSubscriptionUrls();
  if (urls.isEmpty()) co_return true;
  int refreshed = 0;
  for (const QString& url : urls) {
    throwIfCancelled(m_cancellation);
    std::exception_ptr failure;
    try {
      // refreshOne's own cancellation check lands in this catch as well. The check below turns it
      // back into the end of the run.
      co_await refreshOne(url);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      ++refreshed;
      continue;
    }
    // When the failure was a cancellation, this throws CancelledError instead of logging it as a
    // refresh failure.
    throwIfCancelled(m_cancellation);
    // The address carries the user's token: only its scheme and host are logged.
    workers::logFailure(m_logger, DiagnosticsLogLevel::warn,
                        QStringLiteral("Subscription refresh failed for ") + redactUrl(url), kTag, failure);
  }
  // refreshed counts the addresses whose refresh finished without throwing, e.g. "2/3".
  m_logger.info(QStringLiteral("Periodic sync complete, refreshed %1/%2 subscriptions").arg(refreshed).arg(urls.size()),
                kTag);
  co_return true;
}

}  // namespace tamrik
