/*
 * Declares the application's services as named providers that a ProviderContainer builds on
 * demand: each recipe reads what it needs from the container, directly with read or by awaiting
 * readAsync, and some also name a clean-up step for the service. A service that keeps references
 * to others is wrapped with holding, so the shared pointers it depends on live as long as it does.
 * The secure store is a handle whose backing store is chosen on first use. controllerServicesFrom
 * turns the container into the lazy callbacks the profile notifier works through.
 */
#include "app/providers/app_providers.h"

#include <QGuiApplication>
#include <QClipboard>

#include "app/crash/crash_upload_settings.h"
#include "app/update/forced_update_preferences.h"
#include "common/async.h"
#include "platform/desktop_entries.h"
#include "platform/json_file_key_value_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "platform/write_refusals.h"
#include "servers/network/core_proxy_link.h"

namespace tamrik {

namespace {

// A service that refers to others by reference keeps them alive as long as it lives.
template <typename T, typename... Deps>
std::shared_ptr<T> holding(T* service, Deps... deps) {
  // The dependencies live in the deleter's captures, so they are released only when the deleter
  // itself is destroyed, after the service has been deleted.
  return std::shared_ptr<T>(service, [deps...](T* p) { delete p; });
}

// The secure store is chosen on first use (the keychain when one answers, else
// the owner-only file), so the handle itself is ready at once.
class DeferredSecureStore final : public SecureStore {
 public:
  // Only the paths are kept; nothing is opened until the first read, write or remove.
  explicit DeferredSecureStore(AppPaths paths) : m_paths(std::move(paths)) {}

  // Every operation first awaits the choice, so whichever operation comes first makes it.
  QCoro::Task<SecureRead> read(QString key) override {
    auto store = co_await chosen();
    SecureRead result = co_await store->read(key);
    co_return result;
  }
  QCoro::Task<bool> write(QString key, QString value) override {
    auto store = co_await chosen();
    const bool ok = co_await store->write(key, value);
    // A refused write or removal is reported by its key; reads are never reported.
    if (!ok) WriteRefusals::instance().report(key);
    co_return ok;
  }
  QCoro::Task<bool> remove(QString key) override {
    auto store = co_await chosen();
    const bool ok = co_await store->remove(key);
    if (!ok) WriteRefusals::instance().report(key);
    co_return ok;
  }
  // False before any store has been chosen, so asking early reads as no fallback.
  bool fellBackToFile() const override { return m_store && m_store->fellBackToFile(); }

 private:
  QCoro::Task<std::shared_ptr<SecureStore>> chosen() {
    // A choice that failed wakes its waiters too, and the next of them tries
    // again instead of waiting for a latch that would never fire. Each wait
    // listens through a latch of its own, which dies with the waiting frame.
    while (!m_store && m_choosing) {
      co_await waitForSignal(&m_latch, &detail::Latch::fired, std::chrono::milliseconds(-1));
    }
    // A caller arriving after a successful choice skips straight to the store already made.
    if (!m_store) {
      m_choosing = true;
      std::shared_ptr<SecureStore> picked;
      try {
        picked = co_await makeSecureStore(m_paths);
      } catch (...) {
        // The flag is cleared and the waiters woken before the error goes on, so a waiter finds
        // neither a store nor a choice under way and tries itself.
        m_choosing = false;
        emit m_latch.fired();
        throw;
      }
      // The store is set before the flag is cleared and the waiters woken, so each woken waiter
      // leaves its loop with it.
      m_store = picked;
      m_choosing = false;
      emit m_latch.fired();
    }
    std::shared_ptr<SecureStore> store = m_store;
    co_return store;
  }

  AppPaths m_paths;
  std::shared_ptr<SecureStore> m_store;
  bool m_choosing = false;
  detail::Latch m_latch;
};

}  // namespace

const Provider<AppPaths> appPathsProvider{QStringLiteral("appPathsProvider"), [](ProviderContainer&) {
                                            return std::make_shared<AppPaths>(AppPaths::fromSystem());
                                          }};

const Provider<DesktopApplicationSources> applicationSourcesProvider{
    QStringLiteral("applicationSourcesProvider"),
    [](ProviderContainer&) { return std::make_shared<DesktopApplicationSources>(DesktopApplicationSources::fromSystem()); }};

// Keeps the id and name of each scanned desktop entry, in scan order; the language code goes to
// the scan unchanged.
QList<AppInfo> installedApplications(const DesktopApplicationSources& sources, const QString& languageCode) {
  QList<AppInfo> apps;
  for (const DesktopApplication& app : scanDesktopApplications(sources, languageCode)) {
    apps.append({app.id, app.name});
  }
  return apps;
}

const Provider<CommandRunner> commandRunnerProvider{
    QStringLiteral("commandRunnerProvider"), [](ProviderContainer& c) -> std::shared_ptr<CommandRunner> {
      // A host without the Windows tools gets the stand-in that answers for them.
      auto paths = c.read(appPathsProvider);
      // The process runner is passed on together with the host's paths.
      return withWindowsToolsForHost(std::make_unique<QProcessCommandRunner>(), *paths);
    }};

const Provider<ServiceClients> serviceClientsProvider{
    QStringLiteral("serviceClientsProvider"), [](ProviderContainer&) { return std::make_shared<ServiceClients>(); }};

const AsyncProvider<KeyValueStore> sharedPreferencesProvider{
    QStringLiteral("sharedPreferencesProvider"), [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<KeyValueStore>> {
      auto paths = c.read(appPathsProvider);
      // Opened without suspending, so the task completes as soon as it runs.
      std::shared_ptr<KeyValueStore> store = JsonFileKeyValueStore::open(*paths);
      co_return store;
    }};

const Provider<SecureStore> secureStorageProvider{
    QStringLiteral("secureStorageProvider"), [](ProviderContainer& c) -> std::shared_ptr<SecureStore> {
      // Built at once over a copy of the paths, since the store's choice waits for first use.
      return std::make_shared<DeferredSecureStore>(*c.read(appPathsProvider));
    }};

const AsyncProvider<UserPreferences> userPreferencesProvider{
    QStringLiteral("userPreferencesProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<UserPreferences>> {
      // The plain store is awaited and the secure one read directly; the preferences receive
      // shared pointers to both.
      std::shared_ptr<KeyValueStore> plain = co_await c.readAsync(sharedPreferencesProvider);
      std::shared_ptr<SecureStore> secure = c.read(secureStorageProvider);
      co_return std::make_shared<UserPreferences>(plain, secure);
    }};

const AsyncProvider<DiagnosticsLogger> diagnosticsLoggerProvider{
    QStringLiteral("diagnosticsLoggerProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<DiagnosticsLogger>> {
      std::shared_ptr<SecureStore> secure = c.read(secureStorageProvider);
      auto paths = c.read(appPathsProvider);
      // Without a support folder this throws AppError, failing the logger and everything that
      // awaits it; the desktop runtime below catches it.
      if (paths->appSupportDir.isEmpty()) throw AppError(QStringLiteral("Application support folder not available"));
      // The logger refers to the secure store, so holding keeps that store alive with it.
      auto logger = holding(new DiagnosticsLogger(*secure, paths->appSupportDir), secure);
      co_await logger->init();
      // Reading the log's key has made the store's choice for this run.
      if (secure->fellBackToFile()) {
        // Logged as a warning under the SecureStore tag.
        logger->log(DiagnosticsLogLevel::warn,
                    QStringLiteral("The keychain did not answer at start: secrets are kept in the owner-only file "
                                   "this run and move into the keychain at the next start where it answers"),
                    QStringLiteral("SecureStore"));
      }
      co_return logger;
    }};

const AsyncProvider<CrashReportManager> crashReportManagerProvider{
    QStringLiteral("crashReportManagerProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<CrashReportManager>> {
      std::shared_ptr<UserPreferences> prefs = co_await c.readAsync(userPreferencesProvider);
      std::shared_ptr<DiagnosticsLogger> logger = co_await c.readAsync(diagnosticsLoggerProvider);
      auto clients = c.read(serviceClientsProvider);
      // The crash settings read the preferences; holding keeps them, the service clients and the
      // logger alive with the manager.
      auto settings = std::make_shared<PreferencesCrashUploadSettings>(prefs);
      auto paths = c.read(appPathsProvider);
      auto manager = holding(new CrashReportManager(*clients->crash, *logger, *settings, paths->appSupportDir), clients,
                             logger, settings);
      // Initialised before it is handed out, so no reader receives a manager that has not run
      // initialize.
      co_await manager->initialize();
      co_return manager;
    }};

const AsyncProvider<ForcedUpdateGate> forcedUpdateGateProvider{
    QStringLiteral("forcedUpdateGateProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<ForcedUpdateGate>> {
      std::shared_ptr<UserPreferences> prefs = co_await c.readAsync(userPreferencesProvider);
      std::shared_ptr<DiagnosticsLogger> logger = co_await c.readAsync(diagnosticsLoggerProvider);
      // The stored values work over the preferences' plain store, and the preferences are held
      // along with them.
      auto stored = std::make_shared<StoredForcedUpdatePreferences>(prefs->stores()->plain());
      co_return holding(new ForcedUpdateGate(*logger, *stored), logger, stored, prefs);
    }};

const AsyncProvider<CoreProxyAuth> coreProxyAuthProvider{
    QStringLiteral("coreProxyAuthProvider"), [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<CoreProxyAuth>> {
      std::shared_ptr<UserPreferences> prefs = co_await c.readAsync(userPreferencesProvider);
      co_return std::make_shared<CoreProxyAuth>(prefs);
    }};

const Provider<DohDnsResolver> dohDnsResolverProvider{
    QStringLiteral("dohDnsResolverProvider"), [](ProviderContainer&) { return std::make_shared<DohDnsResolver>(); }};

const AsyncProvider<AppHttpClientProvider> httpClientProvider{
    QStringLiteral("httpClientProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<AppHttpClientProvider>> {
      std::shared_ptr<CoreProxyAuth> auth = co_await c.readAsync(coreProxyAuthProvider);
      std::shared_ptr<DohDnsResolver> resolver = c.read(dohDnsResolverProvider);
      // The proxy auth is wrapped in a link and paired with the DoH resolver.
      co_return std::make_shared<AppHttpClientProvider>(std::make_shared<CoreProxyAuthLink>(auth), resolver);
    }};

// Its clean-up step calls dispose on the repository.
const AsyncProvider<SubscriptionRepository> subscriptionRepositoryProvider{
    QStringLiteral("subscriptionRepositoryProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<SubscriptionRepository>> {
      std::shared_ptr<KeyValueStore> plain = co_await c.readAsync(sharedPreferencesProvider);
      auto repository = std::make_shared<SubscriptionRepository>(plain);
      // Loaded before anyone can listen: readers take state() and then connect.
      repository->refresh();
      co_return repository;
    },
    [](SubscriptionRepository& r) { r.dispose(); }};

const AsyncProvider<VlessSubscriptionFetcher> subscriptionFetcherProvider{
    QStringLiteral("subscriptionFetcherProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<VlessSubscriptionFetcher>> {
      std::shared_ptr<AppHttpClientProvider> http = co_await c.readAsync(httpClientProvider);
      // The HTTP implementation is handed out as the general fetcher type.
      co_return std::make_shared<HttpVlessSubscriptionFetcher>(http);
    }};

const Provider<TamrikAnalytics> analyticsProvider{
    QStringLiteral("analyticsProvider"), [](ProviderContainer& c) -> std::shared_ptr<TamrikAnalytics> {
      auto clients = c.read(serviceClientsProvider);
      // Throws when no crash-and-analytics app exists, which also fails the push notifications
      // provider and the controller's analytics callback.
      if (!clients->available) throw AppError(QStringLiteral("No crash-and-analytics app has been created"));
      return holding(new TamrikAnalytics(*clients->analytics), clients);
    }};

// Needs the analytics, so it fails whenever they do; its clean-up step calls dispose.
const AsyncProvider<PushNotificationsService> pushNotificationsServiceProvider{
    QStringLiteral("pushNotificationsServiceProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<PushNotificationsService>> {
      std::shared_ptr<DiagnosticsLogger> logger = co_await c.readAsync(diagnosticsLoggerProvider);
      std::shared_ptr<TamrikAnalytics> analytics = c.read(analyticsProvider);
      auto clients = c.read(serviceClientsProvider);
      co_return holding(new PushNotificationsService(*clients->messaging, *analytics, *logger), logger, analytics,
                        clients);
    },
    [](PushNotificationsService& p) { p.dispose(); }};

const Provider<AppForegroundState> appForegroundStateProvider{
    QStringLiteral("appForegroundStateProvider"),
    [](ProviderContainer&) {
      auto state = std::make_shared<AppForegroundState>();
      // Starts following the application at once; its callbacks stay empty until something calls
      // configure, and its clean-up step calls disposeObserver.
      state->start();
      return state;
    },
    [](AppForegroundState& s) { s.disposeObserver(); }};

const AsyncProvider<RegionHealthReporter> regionHealthReporterProvider{
    QStringLiteral("regionHealthReporterProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<RegionHealthReporter>> {
      // Both results are dropped: the awaits only make the HTTP client and the logger exist first,
      // and a failure of either fails the reporter.
      co_await c.readAsync(httpClientProvider);
      co_await c.readAsync(diagnosticsLoggerProvider);
      co_return std::make_shared<RegionHealthReporter>();
    }};

// Hands out the platform interface's own instance.
const Provider<VpnPlatformInterface> vpnPlatformProvider{
    QStringLiteral("vpnPlatformProvider"), [](ProviderContainer&) { return VpnPlatformInterface::instance(); }};

const AsyncProvider<DesktopProxyRuntime> desktopProxyRuntimeProvider{
    QStringLiteral("desktopProxyRuntimeProvider"),
    [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<DesktopProxyRuntime>> {
      auto runner = c.read(commandRunnerProvider);
      auto paths = c.read(appPathsProvider);
      DesktopRuntimeSettings settings;
      // A logger that fails is skipped and settings.logger keeps its default.
      try {
        settings.logger = co_await c.readAsync(diagnosticsLoggerProvider);
      } catch (...) {
        // Without a diagnostics log there is nowhere to say it: the runtime keeps its clean-up failures silent.
      }
      co_return holding(new DesktopProxyRuntime(*runner, *paths, std::move(settings)), runner);
    }};

// Each callback captures a raw pointer to the container and reads from it only when called, so the
// container must outlive the services returned.
ControllerServices controllerServicesFrom(ProviderContainer& container) {
  ProviderContainer* c = &container;
  ControllerServices s;
  s.preferenceStore = [c] { return c->readAsync(sharedPreferencesProvider); };
  s.secureStore = [c] { return c->read(secureStorageProvider); };
  s.userPreferences = [c] { return c->readAsync(userPreferencesProvider); };
  s.createUserPreferences = [c]() -> QCoro::Task<std::shared_ptr<UserPreferences>> {
    // Over the stores this run already has, so no second copy of the settings
    // file is ever written; UserPreferences::create only when there are none.
    if (c->isBuilt(&sharedPreferencesProvider)) {
      // A failure of the shared stores falls through to a fresh UserPreferences::create.
      try {
        std::shared_ptr<KeyValueStore> plain = co_await c->readAsync(sharedPreferencesProvider);
        co_return std::make_shared<UserPreferences>(plain, c->read(secureStorageProvider));
      } catch (...) {
        // Made afresh below, as when there were none.
      }
    }
    const AppPaths paths = *c->read(appPathsProvider);
    auto created = co_await UserPreferences::create(paths);
    co_return created;
  };
  s.subscriptionRepository = [c] { return c->readAsync(subscriptionRepositoryProvider); };
  s.subscriptionFetcher = [c] { return c->readAsync(subscriptionFetcherProvider); };
  s.regionHealthReporter = [c]() -> QCoro::Task<> { co_await c->readAsync(regionHealthReporterProvider); };
  s.httpClient = [c] { return c->readAsync(httpClientProvider); };
  // The analytics are handed out as their import-analytics view.
  s.analytics = [c] { return std::static_pointer_cast<ImportAnalytics>(c->read(analyticsProvider)); };
  s.pushNotifications = [c]() -> QCoro::Task<std::shared_ptr<PushNotificationSwitch>> {
    std::shared_ptr<PushNotificationSwitch> push = co_await c->readAsync(pushNotificationsServiceProvider);
    co_return push;
  };
  s.vpnService = [c] { return c->read(vpnPlatformProvider); };
  s.desktopRuntime = [c] { return c->readAsync(desktopProxyRuntimeProvider); };
  s.logger = [c]() -> QCoro::Task<std::shared_ptr<Logger>> {
    std::shared_ptr<Logger> logger = co_await c->readAsync(diagnosticsLoggerProvider);
    co_return logger;
  };
  s.crashReporter = [c]() -> QCoro::Task<std::shared_ptr<CrashReporter>> {
    std::shared_ptr<CrashReporter> reporter = co_await c->readAsync(crashReportManagerProvider);
    co_return reporter;
  };
  // One prober for the run: its probe thread then starts once, not per refresh.
  s.pingManager = [prober = std::make_shared<BatchedPingManager>()] { return prober; };
  s.commandRunner = [c] { return c->read(commandRunnerProvider); };
  // No clipboard gives an empty text.
  s.clipboardText = [] {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
  };
  // The desktop entries of this host. When there are none the controller shows
  // its fixed list of Windows programs; their ".exe" names never match a
  // process here, which does no harm.
  s.installedApps = [c]() -> QCoro::Task<QList<AppInfo>> {
    // Names in the app's language once the controller has a state; its own
    // first load (while it is being built) takes the plain names.
    QString language;
    // Checked first so that a call made while the notifier is still being built does not read the
    // very provider under construction.
    if (c->isBuilt(&profileNotifierProvider)) {
      try {
        language = c->read(profileNotifierProvider)->state().profile->languageCode;
      } catch (...) {
        // The plain names then, as during the controller's own first load.
      }
    }
    co_return installedApplications(*c->read(applicationSourcesProvider), language);
  };
  // Changing the launcher icon does nothing here.
  s.applyLauncherIcon = [](const QString&) {};
  return s;
}

const Provider<ProfileNotifier> profileNotifierProvider{
    QStringLiteral("profileNotifierProvider"), [](ProviderContainer& c) {
      // Started as soon as it is built, over callbacks that read this same container.
      auto notifier = std::make_shared<ProfileNotifier>(controllerServicesFrom(c));
      notifier->start();
      return notifier;
    }};

// The auth notifier needs nothing from the container.
const Provider<AuthNotifier> authNotifierProvider{QStringLiteral("authNotifierProvider"),
                                                  [](ProviderContainer&) { return std::make_shared<AuthNotifier>(); }};

}  // namespace tamrik
