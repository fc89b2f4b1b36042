/*
 * AppServices owns a ProviderContainer, caches the services it reads, and hands them to the
 * bootstrapper as lambdas, with two adapters narrowing the crash manager and the logger.
 * ServiceLocator keeps one process-wide registry: init creates the container and platform service
 * unless already registered, awaits platform initialization and only then marks itself
 * initialized. The bootstrapper is built lazily from the container, app() needs a finished init,
 * and reset() drops everything.
 */
#include "app/providers/app_providers.h"
#include "app/service_locator.h"

#include <stdexcept>

#include "app/bootstrap/bootstrap_app_model.h"
#include "app/crash/crash_report_manager.h"
#include "app/crash/crash_upload_settings.h"
#include "app/diagnostics/diagnostics_logger.h"
#include "app/firebase/firebase_clients.h"
#include "app/lifecycle/app_foreground_state.h"
#include "app/tray/platform_integrations.h"
#include "app/update/forced_update_gate.h"
#include "app/update/forced_update_preferences.h"
#include "app/workers/background_task_runner.h"
#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik {

namespace {

// The crash reporter through the bootstrapper's narrow view of it.
class CrashManagerForBootstrap final : public BootstrapCrashReporter {
 public:
  // Holds the manager by shared pointer, so it stays alive as long as this view does.
  explicit CrashManagerForBootstrap(std::shared_ptr<CrashReportManager> manager) : m_manager(std::move(manager)) {}
  QCoro::Task<> setUserProperties(ReportKeys properties) override {
    co_await m_manager->setUserProperties(properties);
  }
  QCoro::Task<> setUserIdentifier(QString identifier) override { co_await m_manager->setUserIdentifier(identifier); }
  QCoro::Task<> setRuntimeContext(RuntimeContextUpdate update) override {
    co_await m_manager->setRuntimeContext(update);
  }
  QCoro::Task<> flushPendingReports() override { co_await m_manager->flushPendingReports(); }

 private:
  std::shared_ptr<CrashReportManager> m_manager;
};

class DiagnosticsLogForBootstrap final : public BootstrapLog {
 public:
  explicit DiagnosticsLogForBootstrap(std::shared_ptr<DiagnosticsLogger> logger) : m_logger(std::move(logger)) {}
  QCoro::Task<> warn(QString message, QString tag, QString error) override {
    co_await m_logger->write(DiagnosticsLogLevel::warn, message, tag, error);
  }

 private:
  std::shared_ptr<DiagnosticsLogger> m_logger;
};

}  // namespace

AppServices::AppServices(AppPaths paths)
    : m_paths(std::move(paths)),
      m_providers(std::make_unique<ProviderContainer>()) {
  // Done in the constructor, before any read, so every provider that reads appPathsProvider sees
  // these paths.
  m_providers->overrideWithValue(appPathsProvider, std::make_shared<AppPaths>(m_paths));
}

AppServices::~AppServices() = default;

QCoro::Task<std::shared_ptr<UserPreferences>> AppServices::userPreferences() {
  return m_providers->readAsync(userPreferencesProvider);
}
QCoro::Task<std::shared_ptr<DiagnosticsLogger>> AppServices::diagnosticsLogger() {
  return m_providers->readAsync(diagnosticsLoggerProvider);
}
QCoro::Task<std::shared_ptr<CrashReportManager>> AppServices::crashReportManager() {
  return m_providers->readAsync(crashReportManagerProvider);
}
QCoro::Task<std::shared_ptr<ForcedUpdateGate>> AppServices::forcedUpdateGate() {
  return m_providers->readAsync(forcedUpdateGateProvider);
}

// Only records that the default app exists; nothing is set up here.
void AppServices::initializeCrashAnalyticsApp() { m_hasDefaultApp = true; }

AppForegroundState& AppServices::foregroundState() {
  // Read once and kept; the returned reference is valid while this AppServices lives.
  if (!m_foreground) m_foreground = m_providers->read(appForegroundStateProvider);
  return *m_foreground;
}

BackgroundTaskRunner& AppServices::taskRunner() {
  // Runner and scheduler are built directly, not through the container, so provider overrides do
  // not reach them.
  if (!m_runner) m_runner = std::make_unique<BackgroundTaskRunner>();
  return *m_runner;
}

BackgroundTaskScheduler& AppServices::scheduler() {
  if (!m_scheduler) m_scheduler = std::make_unique<BackgroundTaskScheduler>();
  return *m_scheduler;
}

CommandRunner& AppServices::commandRunner() {
  if (!m_commandRunner) m_commandRunner = m_providers->read(commandRunnerProvider);
  return *m_commandRunner;
}

BootstrapServices AppServices::bootstrapServices() {
  BootstrapServices s;
  // Every lambda captures this, so AppServices must outlive the bootstrapper; the registry holds
  // both.
  s.initializeCrashAnalyticsApp = [this] { initializeCrashAnalyticsApp(); };
  // Each call wraps the one shared manager in a new adapter.
  s.crashReporter = [this]() -> QCoro::Task<std::shared_ptr<BootstrapCrashReporter>> {
    std::shared_ptr<CrashReportManager> manager = co_await crashReportManager();
    std::shared_ptr<BootstrapCrashReporter> view = std::make_shared<CrashManagerForBootstrap>(manager);
    co_return view;
  };
  s.packageInfo = [] { return PackageInfo::current(); };
  s.userPreferences = [this] { return userPreferences(); };
  s.foregroundState = [this]() -> AppForegroundState& { return foregroundState(); };
  s.log = [this]() -> QCoro::Task<std::shared_ptr<BootstrapLog>> {
    std::shared_ptr<DiagnosticsLogger> logger = co_await diagnosticsLogger();
    std::shared_ptr<BootstrapLog> log = std::make_shared<DiagnosticsLogForBootstrap>(logger);
    co_return log;
  };
  s.taskRunner = [this]() -> BackgroundTaskRunner& { return taskRunner(); };
  s.scheduler = [this]() -> BackgroundTaskScheduler& { return scheduler(); };
  s.platformIntegrations = []() -> QCoro::Task<> {
    co_await TamrikStatusWidgetProvider::update();
    co_await TamrikQuickTileService::setEnabled(false);
    co_await TamrikQuickTileService::refreshTile();
  };
  s.forcedUpdateGate = [this] { return forcedUpdateGate(); };
  return s;
}

namespace {

struct Registry {
  bool initialized = false;
  std::shared_ptr<AppServices> container;
  std::shared_ptr<PlatformBootstrapService> platform;
  std::shared_ptr<TamrikBootstrapper> bootstrapper;
  std::unique_ptr<TamrikBootstrapAppModel> app;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

QCoro::Task<> ServiceLocator::init(AppPaths paths) {
  Registry& r = registry();
  // A repeated call returns at once and its paths are ignored.
  if (r.initialized) co_return;
  // A container registered earlier is kept, and then these paths go unused.
  if (!r.container) r.container = std::make_shared<AppServices>(std::move(paths));
  if (!r.platform) r.platform = std::make_shared<PlatformBootstrapService>();
  // The local copy keeps the platform service alive across the await even if reset() clears the
  // registry meanwhile.
  std::shared_ptr<PlatformBootstrapService> platform = r.platform;
  co_await platform->initialize();
  // Set only after initialize completes; if it fails, the flag stays false and a later init
  // retries with the same container and platform.
  registry().initialized = true;
}

bool ServiceLocator::isInitialized() { return registry().initialized; }

void ServiceLocator::registerContainer(std::shared_ptr<AppServices> container) {
  // Only fills an empty slot: the first registration wins, and it must come before init to replace
  // the default.
  if (!registry().container) registry().container = std::move(container);
}

void ServiceLocator::registerPlatformBootstrapService(std::shared_ptr<PlatformBootstrapService> service) {
  if (!registry().platform) registry().platform = std::move(service);
}

std::shared_ptr<AppServices> ServiceLocator::container() { return registry().container; }

std::shared_ptr<PlatformBootstrapService> ServiceLocator::platformBootstrapService() { return registry().platform; }

std::shared_ptr<TamrikBootstrapper> ServiceLocator::bootstrapper() {
  Registry& r = registry();
  // Null until a container exists; built once, then shared by every caller.
  if (!r.bootstrapper && r.container) {
    r.bootstrapper = std::make_shared<TamrikBootstrapper>(r.container->bootstrapServices());
  }
  return r.bootstrapper;
}

TamrikBootstrapAppModel& ServiceLocator::app() {
  Registry& r = registry();
  // Before init has finished, app() throws instead of building the model.
  if (!r.initialized) throw std::logic_error(kNotInitializedMessage);
  if (!r.app) r.app = std::make_unique<TamrikBootstrapAppModel>();
  return *r.app;
}

// Replaces the whole registry, releasing what it holds and making init run fully again.
void ServiceLocator::reset() { registry() = Registry{}; }

}  // namespace tamrik
