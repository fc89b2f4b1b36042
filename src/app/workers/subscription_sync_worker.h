#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "common/cancellation.h"
#include "common/clock.h"
#include "common/log.h"
#include "servers/preferences/subscription_repository.h"
#include "servers/preferences/user_preferences.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace tamrik {

// Downloads every saved subscription once and feeds its traffic, expiry and
// metadata to the stores. One failing address is logged and skipped.
class SubscriptionSyncWorker {
 public:
  static inline const QString kTag = QStringLiteral("SubscriptionSyncWorker");

  SubscriptionSyncWorker(std::shared_ptr<UserPreferences> preferences,
                         std::shared_ptr<SubscriptionRepository> repository,
                         std::shared_ptr<VlessSubscriptionFetcher> fetcher, Logger& logger,
                         const Clock& clock = SystemClock::instance(),
                         std::shared_ptr<CancellationToken> cancellation = {});

  // Yes whatever the single subscriptions did; a cancelled run throws CancelledError.
  QCoro::Task<bool> run();

 private:
  QCoro::Task<> refreshOne(QString url);

  std::shared_ptr<UserPreferences> m_preferences;
  std::shared_ptr<SubscriptionRepository> m_repository;
  std::shared_ptr<VlessSubscriptionFetcher> m_fetcher;
  Logger& m_logger;
  const Clock& m_clock;
  std::shared_ptr<CancellationToken> m_cancellation;
};

}  // namespace tamrik
