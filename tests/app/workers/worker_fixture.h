#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <memory>

#include "app/diagnostics/diagnostics_logger.h"
#include "app/memory_secure_store.h"
#include "app/workers/background_task_dispatcher.h"
#include "app/workers/background_task_runner.h"
#include "app/workers/background_task_services.h"
#include "platform/json_file_key_value_store.h"
#include "servers/preferences/user_preferences.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace tamrik::test {

// A fetcher that answers from a script and records what it was asked.
class ScriptedFetcher final : public VlessSubscriptionFetcher {
 public:
  std::function<SubscriptionFetchResult(const QString&)> answer;
  QStringList requested;

  QCoro::Task<SubscriptionFetchResult> fetch(QString address, bool useVpnProxy) override {
    requested.append(address);
    lastUseVpnProxy = useVpnProxy;
    co_return answer(address);
  }
  std::optional<SubscriptionMeta> extractMetaFromPayload(const QString&) const override { return std::nullopt; }
  bool lastUseVpnProxy = false;
};

// The stores, the log and the clock of one test, all in a temporary folder.
struct WorkerWorld {
  TempDir dir;
  AppPaths paths = AppPaths::underRoot(dir.path());
  FakeClock clock;
  std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
  std::shared_ptr<JsonFileKeyValueStore> plain = JsonFileKeyValueStore::open(paths);
  std::shared_ptr<UserPreferences> preferences = std::make_shared<UserPreferences>(plain, secure);
  std::shared_ptr<DiagnosticsLogger> logger = std::make_shared<DiagnosticsLogger>(*secure, paths.appSupportDir, clock);
  int loggersHandedOut = 0;  // by the factories' log step, once it answered

  WorkerWorld() { runTask(logger->init()); }

  // "level|tag|message" of every entry so far.
  QStringList logLines() {
    runTask(logger->drain());
    QStringList out;
    for (const DiagnosticsEntry& e : logger->entries()) out << toString(e.level) + u'|' + e.tag + u'|' + e.message;
    return out;
  }
  QStringList logLinesTagged(const QString& tag) {
    QStringList out;
    for (const QString& line : logLines())
      if (line.section(u'|', 1, 1) == tag) out << line;
    return out;
  }
};

// The run's services over the test's world: its stores and log, no public DNS,
// and the fetcher, prober and remote-configuration settings a test chooses.
class WorldServiceFactory final : public BackgroundTaskServiceFactory {
 public:
  explicit WorldServiceFactory(WorkerWorld& world)
      : BackgroundTaskServiceFactory(world.paths, world.clock), m_world(world) {}

  std::shared_ptr<VlessSubscriptionFetcher> fetcher;  // the real one when empty
  std::shared_ptr<BatchedPingManager> prober;         // the real one when empty
  RemoteConfigSettings settings;
  std::function<void()> failBuild;  // throws to fail the build
  // When set, the log is ready only once this fires.
  std::shared_ptr<detail::Latch> holdLogger;
  std::weak_ptr<SubscriptionRepository> lastRepository;
  std::shared_ptr<CancellationToken> lastCancellation;

  QCoro::Task<std::shared_ptr<DiagnosticsLogger>> createLogger() override {
    if (failBuild) failBuild();
    if (std::shared_ptr<detail::Latch> hold = holdLogger) co_await qCoro(hold.get(), &detail::Latch::fired);
    // The world owns its log: the run gets a handle that does not delete it.
    ++m_world.loggersHandedOut;
    std::shared_ptr<DiagnosticsLogger> handle(m_world.logger.get(), [](DiagnosticsLogger*) {});
    co_return handle;
  }
  QCoro::Task<std::shared_ptr<UserPreferences>> createPreferences(Logger&) override {
    std::shared_ptr<UserPreferences> preferences = m_world.preferences;
    co_return preferences;
  }
  std::shared_ptr<SubscriptionRepository> createRepository(std::shared_ptr<KeyValueStore> store) override {
    auto repository = BackgroundTaskServiceFactory::createRepository(std::move(store));
    lastRepository = repository;
    return repository;
  }
  std::shared_ptr<DohDnsResolver> createDnsResolver() override {
    return std::make_shared<DohDnsResolver>(QList<DohEndpoint>{}, &m_world.clock,
                                            [](const QString&) -> QCoro::Task<QList<QHostAddress>> { co_return {}; });
  }
  std::shared_ptr<VlessSubscriptionFetcher> createFetcher(std::shared_ptr<AppHttpClientProvider> http, Logger& logger,
                                                          std::shared_ptr<CancellationToken> cancellation) override {
    lastCancellation = cancellation;
    if (fetcher) return fetcher;
    return BackgroundTaskServiceFactory::createFetcher(std::move(http), logger, std::move(cancellation));
  }
  std::shared_ptr<BatchedPingManager> createProber(std::shared_ptr<CancellationToken> cancellation) override {
    if (prober) return prober;
    return BackgroundTaskServiceFactory::createProber(std::move(cancellation));
  }
  RemoteConfigSettings remoteConfigSettings() const override { return settings; }

 private:
  WorkerWorld& m_world;
};

// Runs one task by name through a runner holding the dispatcher's callback.
inline bool runNamedTask(const std::shared_ptr<WorldServiceFactory>& factory, const QString& name,
                         BackgroundTaskOptions options = {}) {
  BackgroundTaskRunner runner;
  backgroundTaskDispatcher(runner, factory, options);
  return runTask(runner.runTask(name));
}

}  // namespace tamrik::test
