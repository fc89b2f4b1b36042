#include "app/workers/background_task_services.h"

#include "common/async.h"
#include "platform/keychain_secure_store.h"
#include "servers/network/core_proxy_link.h"

namespace tamrik {

namespace {

constexpr std::chrono::seconds kLogFlushLimit{10};

// Lines queued on a logger are written by coroutines that use it: it is deleted
// only once they are done. A log whose key store never answers is left in memory
// rather than deleted under its own writes.
void deleteAfterDrain(DiagnosticsLogger* logger, std::shared_ptr<SecureStore> keyStore) {
  fireAndForget([](DiagnosticsLogger* l, std::shared_ptr<SecureStore> store) -> QCoro::Task<> {
    bool drained = false;
    try {
      QCoro::Task<> drain = l->drain();
      co_await withTimeout(std::move(drain), kLogFlushLimit);
      drained = true;
    } catch (...) {
      // A log that did not drain keeps its key (below); it is the log itself that failed, so nowhere to say it.
    }
    if (!drained) co_return;
    // The key store must outlive the logger, which refers to it: the connection
    // holds it until the logger is gone.
    QObject::connect(l, &QObject::destroyed, [store] { (void)store; });
    l->deleteLater();
  }(logger, std::move(keyStore)));
}

}  // namespace

BackgroundTaskServiceFactory::BackgroundTaskServiceFactory(AppPaths paths, const Clock& clock)
    : m_paths(std::move(paths)), m_clock(clock) {}

namespace {

// A free coroutine, not a member one: it holds its factory for as long as it
// runs, so a build whose caller stopped waiting never resumes into a factory
// that is gone.
QCoro::Task<std::shared_ptr<BackgroundTaskServices>> buildWith(std::shared_ptr<BackgroundTaskServiceFactory> factory,
                                                               std::shared_ptr<QString> step) {
  const auto at = [&step](const char* name) {
    if (step) *step = QString::fromLatin1(name);
  };
  auto services = std::make_shared<BackgroundTaskServices>();
  services->cancellation = std::make_shared<CancellationToken>();
  at("the diagnostics log");
  std::shared_ptr<DiagnosticsLogger> logger = co_await factory->createLogger();
  services->logger = std::move(logger);
  at("the preferences");
  std::shared_ptr<UserPreferences> preferences = co_await factory->createPreferences(*services->logger);
  services->preferences = std::move(preferences);
  at("the subscription repository");
  services->plainStore = factory->plainStore(services->preferences);
  services->repository = factory->createRepository(services->plainStore);
  at("the network services");
  services->dnsResolver = factory->createDnsResolver();
  services->coreProxyAuth = factory->createCoreProxyAuth(services->preferences);
  services->httpProvider = factory->createHttpProvider(services->coreProxyAuth, services->dnsResolver);
  services->fetcher = factory->createFetcher(services->httpProvider, *services->logger, services->cancellation);
  at("done");
  co_return services;
}

}  // namespace

QCoro::Task<std::shared_ptr<BackgroundTaskServices>> BackgroundTaskServiceFactory::build(
    std::shared_ptr<QString> step) {
  // A factory no shared_ptr owns (one on a caller's stack) is lent, not held.
  std::shared_ptr<BackgroundTaskServiceFactory> self = weak_from_this().lock();
  if (!self) self = std::shared_ptr<BackgroundTaskServiceFactory>(std::shared_ptr<BackgroundTaskServiceFactory>(), this);
  return buildWith(std::move(self), std::move(step));
}

QCoro::Task<std::shared_ptr<DiagnosticsLogger>> BackgroundTaskServiceFactory::createLogger() {
  if (m_paths.appSupportDir.isEmpty()) throw AppError(QStringLiteral("Application support folder not available"));
  std::shared_ptr<SecureStore> secure = co_await makeSecureStore(m_paths);
  auto* raw = new DiagnosticsLogger(*secure, m_paths.appSupportDir, m_clock);
  std::shared_ptr<DiagnosticsLogger> logger(raw, [secure](DiagnosticsLogger* l) { deleteAfterDrain(l, secure); });
  co_await logger->init();
  co_return logger;
}

QCoro::Task<std::shared_ptr<UserPreferences>> BackgroundTaskServiceFactory::createPreferences(Logger&) {
  // The stores create() hands out are shared for the whole process and outlive
  // this run: they must not keep a pointer to the run's own log.
  std::shared_ptr<UserPreferences> preferences = co_await UserPreferences::create(m_paths);
  co_return preferences;
}

std::shared_ptr<KeyValueStore> BackgroundTaskServiceFactory::plainStore(
    const std::shared_ptr<UserPreferences>& preferences) {
  // The plain store keeps its values in memory: a second instance over the same
  // file would not see the preferences' writes.
  const std::shared_ptr<PreferenceStores>& stores = preferences->stores();
  return std::shared_ptr<KeyValueStore>(stores, &stores->plain());
}

std::shared_ptr<SubscriptionRepository> BackgroundTaskServiceFactory::createRepository(
    std::shared_ptr<KeyValueStore> store) {
  auto repository = std::make_shared<SubscriptionRepository>(std::move(store), m_clock);
  repository->refresh();
  return repository;
}

std::shared_ptr<DohDnsResolver> BackgroundTaskServiceFactory::createDnsResolver() {
  return std::make_shared<DohDnsResolver>(DohDnsResolver::defaultEndpoints(), &m_clock);
}

std::shared_ptr<CoreProxyAuth> BackgroundTaskServiceFactory::createCoreProxyAuth(
    std::shared_ptr<UserPreferences> preferences) {
  return std::make_shared<CoreProxyAuth>(std::move(preferences));
}

std::shared_ptr<AppHttpClientProvider> BackgroundTaskServiceFactory::createHttpProvider(
    std::shared_ptr<CoreProxyAuth> auth, std::shared_ptr<DohDnsResolver> resolver) {
  return std::make_shared<AppHttpClientProvider>(std::make_shared<CoreProxyAuthLink>(std::move(auth)),
                                                 std::move(resolver));
}

std::shared_ptr<VlessSubscriptionFetcher> BackgroundTaskServiceFactory::createFetcher(
    std::shared_ptr<AppHttpClientProvider> http, Logger& logger, std::shared_ptr<CancellationToken> cancellation) {
  HttpVlessSubscriptionFetcher::Options options;
  options.clock = &m_clock;
  options.logger = &logger;
  options.cancellation = std::move(cancellation);
  return std::make_shared<HttpVlessSubscriptionFetcher>(std::move(http), std::move(options));
}

std::shared_ptr<BatchedPingManager> BackgroundTaskServiceFactory::createProber(
    std::shared_ptr<CancellationToken> cancellation) {
  return std::make_shared<BatchedPingManager>(std::make_shared<QtTcpConnector>(std::move(cancellation)));
}

}  // namespace tamrik
