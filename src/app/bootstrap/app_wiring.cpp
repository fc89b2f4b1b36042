#include "app/bootstrap/app_wiring.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QQmlEngine>
#include <QTimer>

#include "app/crash/crash_report_manager.h"
#include "app/providers/app_providers.h"
#include "engine/controller/auth_notifier.h"
#include "engine/controller/profile_notifier.h"
#include "engine/runtime/desktop_proxy_runtime.h"

namespace tamrik {

AppRedirectServices redirectServicesFor(std::shared_ptr<ProfileNotifier> profile, std::shared_ptr<AuthNotifier> auth) {
  // The router may outlive neither, but a queued sign-in may run after either is gone.
  QPointer<ProfileNotifier> weakProfile(profile.get());
  QPointer<AuthNotifier> weakAuth(auth.get());
  AppRedirectServices s;
  s.loginWithMagicLink = [weakAuth] {
    if (weakAuth) fireAndForget(weakAuth->loginWithMagicLink());
  };
  s.setPendingImportUrl = [weakProfile](const QString& url) {
    if (weakProfile) fireAndForget(weakProfile->setPendingImportUrl(url));
  };
  s.profileFlags = [weakProfile]() -> std::optional<RouterProfileFlags> {
    if (!weakProfile || !weakProfile->value()) return std::nullopt;
    const ProfileUiState& state = *weakProfile->value();
    return RouterProfileFlags{state.onboardingSeen, state.defaultMapMode};
  };
  s.isAuthenticated = [weakAuth] { return weakAuth && weakAuth->isSignedIn(); };
  return s;
}

QCoro::Task<> forceCoreCleanup(ProviderContainer& providers) {
  if (providers.isDisposed() || !providers.isBuilt(&desktopProxyRuntimeProvider)) co_return;
  std::shared_ptr<DesktopProxyRuntime> runtime;
  try {
    runtime = co_await providers.readAsync(desktopProxyRuntimeProvider);
  } catch (...) {
    co_return;  // it failed to build: there is no core of ours
  }
  if (runtime) co_await runtime->forceCleanup();
}

QCoro::Task<> cleanUpAfterEarlierRun(ProviderContainer& providers) {
  if (providers.isDisposed()) co_return;
  try {
    co_await providers.readAsync(desktopProxyRuntimeProvider);
  } catch (...) {
    // A runtime that cannot be built has no core of ours to clean up after; a connect reports why it fails.
  }
}

namespace {

// A free coroutine, so nothing it reads lives in a lambda that may go first.
QCoro::Task<> syncCrashContext(QPointer<ProfileNotifier> profile, RuntimeContextUpdate update) {
  if (!profile || !profile->services().crashReporter) co_return;
  std::shared_ptr<CrashReporter> reporter = co_await profile->services().crashReporter();
  if (reporter) co_await reporter->setRuntimeContext(update);
}

}  // namespace

bool runToEndWithin(QCoro::Task<> task, std::chrono::milliseconds limit) {
  auto state = std::make_shared<detail::RaceState<void>>();
  auto runner = detail::runInto<void>(std::move(task), state);
  if (!state->done) {
    QEventLoop loop;
    QObject::connect(&state->latch, &detail::Latch::fired, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (state->error) std::rethrow_exception(state->error);
  return state->done;
}

TamrikAppWiring::TamrikAppWiring(ProviderContainer& providers, TrayBackend& tray, WindowBackend& window,
                                 AppWiringOptions options, QObject* parent)
    : QObject(parent), m_providers(providers), m_options(std::move(options)) {
  // The controller first: its first read starts it, before the router handles
  // its first location. Operations that publish wait for its first state, so a
  // routed link during start-up cannot overwrite the stored settings.
  m_profile = providers.read(profileNotifierProvider);
  m_auth = providers.read(authNotifierProvider);
  m_router = std::make_unique<AppRouter>(makeAppRedirect(redirectServicesFor(m_profile, m_auth)),
                                         m_options.defaultRouteName);

  QObject::connect(m_profile.get(), &ProfileNotifier::stateChanged, this, &TamrikAppWiring::applyLanguage);
  applyLanguage();

  m_connection = std::make_unique<ProfileConnectionPort>(*m_profile);
  TrayControllerOptions trayOptions = m_options.tray;
  ProviderContainer* container = &m_providers;
  trayOptions.cleanupAfterFailedQuit = [container] { return forceCoreCleanup(*container); };
  // The crash reporter the controller reports through is the run's one crash manager.
  QPointer<ProfileNotifier> weakProfile(m_profile.get());
  m_appController = std::make_unique<TamrikAppController>(
      tray, window, m_connection.get(),
      [weakProfile](RuntimeContextUpdate update) { return syncCrashContext(weakProfile, std::move(update)); },
      trayOptions);

  if (QCoreApplication* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, &TamrikAppWiring::endCoreNow);
  }
}

TamrikAppWiring::~TamrikAppWiring() = default;

void TamrikAppWiring::start() { m_router->start(); }

void TamrikAppWiring::attachEngine(QQmlEngine* engine) {
  m_engine = engine;
  if (m_engine && !m_appliedLanguage.isEmpty()) m_engine->setUiLanguage(m_appliedLanguage);
}

void TamrikAppWiring::applyLanguage() {
  // Profile::initial's language while there is no state yet.
  const QString code = m_profile->value() ? m_profile->value()->profile->languageCode : QStringLiteral("en");
  m_l10n.setLanguageCode(code);
  const QString language = m_l10n.languageCode();
  // The state changes every second while connected; the locale only with the language.
  if (language == m_appliedLanguage) return;
  m_appliedLanguage = language;
  QLocale::setDefault(AppLocalizations::resolveLocale(language));
  if (m_engine) m_engine->setUiLanguage(language);
}

void TamrikAppWiring::onBootstrapDone() {
  if (m_bootstrapDone) return;
  m_bootstrapDone = true;
  fireAndForget(m_appController->initializeTray());
  // At every start, not only once a connect builds the runtime: a proxy left on a
  // dead port by a killed run would otherwise keep the user offline until then.
  QTimer::singleShot(0, this, [this] { fireAndForget(cleanUpAfterEarlierRun(m_providers)); });
  // Script errors of the pages go to the crash reporter once it exists.
  QPointer<QQmlEngine> engine = m_engine;
  if (!engine) return;
  fireAndForget([](ProviderContainer* c, QPointer<QQmlEngine> e) -> QCoro::Task<> {
    std::shared_ptr<CrashReportManager> crash = co_await c->readAsync(crashReportManagerProvider);
    if (e) crash->watchQmlEngine(e.data());
  }(&m_providers, engine));
}

void TamrikAppWiring::endCoreNow() {
  try {
    runToEndWithin(forceCoreCleanup(m_providers), m_options.shutdownLimit);
  } catch (...) {
    // The run is ending and the time is up: what is left the next start cleans up.
  }
}

}  // namespace tamrik
