#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

#include "app/diagnostics/diagnostics_logger.h"
#include "app/update/drive_links.h"
#include "common/cancellation.h"
#include "common/clock.h"
#include "common/log.h"
#include "engine/latency/batched_ping_manager.h"
#include "platform/app_paths.h"
#include "platform/key_value_store.h"
#include "platform/secure_store.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/network/core_proxy_auth.h"
#include "servers/network/doh_dns_resolver.h"
#include "servers/preferences/subscription_repository.h"
#include "servers/preferences/user_preferences.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace tamrik {

// Where the remote configuration document comes from. The source is empty in
// this build, so the worker does nothing until someone sets one.
struct RemoteConfigSettings {
  QString sourceUrl;
  QString driveHost = QString::fromLatin1(kDefaultDriveHost);
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds receiveTimeout{std::chrono::seconds(15)};
  qsizetype maxBodyBytes = 1024 * 1024;  // the document is a few hundred bytes
  // Only https addresses are taken, for the source and inside the document. Tests
  // serve from a plain loopback server, which this lets through for 127.0.0.0/8
  // and nothing else.
  bool allowPlainHttpOnLoopback = false;
};

// One task run's own services. Everything the run started holds the cancellation
// token; the run's time-out cancels it, and the services are released only once
// the work has ended.
struct BackgroundTaskServices {
  std::shared_ptr<DiagnosticsLogger> logger;
  std::shared_ptr<UserPreferences> preferences;
  std::shared_ptr<KeyValueStore> plainStore;
  std::shared_ptr<SubscriptionRepository> repository;
  std::shared_ptr<DohDnsResolver> dnsResolver;
  std::shared_ptr<CoreProxyAuth> coreProxyAuth;
  std::shared_ptr<AppHttpClientProvider> httpProvider;
  std::shared_ptr<VlessSubscriptionFetcher> fetcher;
  std::shared_ptr<CancellationToken> cancellation;
};

// Builds each run's services, in the order the run needs them, over the
// application's stores. Tests replace single steps (temporary-folder stores,
// loopback services, fakes); the run itself only ever sees the result.
class BackgroundTaskServiceFactory : public std::enable_shared_from_this<BackgroundTaskServiceFactory> {
 public:
  explicit BackgroundTaskServiceFactory(AppPaths paths = AppPaths::fromSystem(),
                                        const Clock& clock = SystemClock::instance());
  virtual ~BackgroundTaskServiceFactory() = default;

  // Logger (initialised), preferences, plain store, repository (refreshed), DNS
  // resolver, core-proxy login, HTTP provider, fetcher with an empty cache. A
  // failure in any step fails the build. `step`, when given, names the step
  // under way, for a caller that gives up waiting to say where.
  //
  // A caller may stop waiting (the run's time limit) while the build goes on:
  // the build holds the factory (when a shared_ptr owns it) until it ends, so
  // its owner may drop the factory at any time, and what it makes then goes
  // with the abandoned build.
  QCoro::Task<std::shared_ptr<BackgroundTaskServices>> build(std::shared_ptr<QString> step = {});

  // The default logger writes out whatever is still queued before it goes away.
  virtual QCoro::Task<std::shared_ptr<DiagnosticsLogger>> createLogger();
  virtual QCoro::Task<std::shared_ptr<UserPreferences>> createPreferences(Logger& logger);
  // The preferences' own plain store, so both see the same values.
  virtual std::shared_ptr<KeyValueStore> plainStore(const std::shared_ptr<UserPreferences>& preferences);
  virtual std::shared_ptr<SubscriptionRepository> createRepository(std::shared_ptr<KeyValueStore> store);
  virtual std::shared_ptr<DohDnsResolver> createDnsResolver();
  virtual std::shared_ptr<CoreProxyAuth> createCoreProxyAuth(std::shared_ptr<UserPreferences> preferences);
  virtual std::shared_ptr<AppHttpClientProvider> createHttpProvider(std::shared_ptr<CoreProxyAuth> auth,
                                                                    std::shared_ptr<DohDnsResolver> resolver);
  virtual std::shared_ptr<VlessSubscriptionFetcher> createFetcher(std::shared_ptr<AppHttpClientProvider> http,
                                                                  Logger& logger,
                                                                  std::shared_ptr<CancellationToken> cancellation);

  // Made only by the tasks that use them.
  virtual std::shared_ptr<BatchedPingManager> createProber(std::shared_ptr<CancellationToken> cancellation);
  virtual RemoteConfigSettings remoteConfigSettings() const { return RemoteConfigSettings{}; }

  const Clock& clock() const { return m_clock; }
  const AppPaths& paths() const { return m_paths; }

 private:
  AppPaths m_paths;
  const Clock& m_clock;
};

}  // namespace tamrik
