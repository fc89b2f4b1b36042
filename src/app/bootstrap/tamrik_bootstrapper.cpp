/*
 * Runs the desktop start-up as a fixed chain of coroutine steps, each wrapped by a "Safe" method
 * that catches the step's exception, writes it as a warning and lets the next step run. Every
 * service comes from a BootstrapServices getter, and the crash reporter and preferences are
 * awaited again in each step that uses them. Lifecycle tracking leaves callbacks on the foreground
 * state for the rest of the run: they keep the crash reporter's runtime context current, flush its
 * pending reports and can schedule a subscription catch-up. Only the forced-update check adds data
 * to the result, and a warning that cannot be written escapes to bootstrap, which then returns the
 * partial result.
 */
#include "app/bootstrap/tamrik_bootstrapper.h"

#include "app/lifecycle/app_foreground_state.h"
#include "app/update/forced_update_gate.h"
#include "app/workers/background_task_runner.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik {

namespace {

// Sets only the foreground flag and the lifecycle name; every other field of the update stays
// empty.
RuntimeContextUpdate context(std::optional<bool> foreground, QString lifecycle) {
  RuntimeContextUpdate update;
  update.appForeground = foreground;
  update.lifecycleState = std::move(lifecycle);
  return update;
}

}  // namespace

// The order matters: the crash reporter is set up before lifecycle tracking, which sends it
// context and flushes it, and the forced-update check runs last so that it never holds back the
// steps before it.
QCoro::Task<TamrikBootstrapResult> TamrikBootstrapper::bootstrap() {
  TamrikBootstrapResult result;
  try {
    co_await initializeFirebaseSafe();
    co_await initializeDiagnosticsAndCrashSafe();
    co_await initializeLifecycleTrackingSafe();
    co_await initializePushNotificationsSafe();
    co_await initializeBackgroundTasksSafe();
    co_await initializePlatformIntegrationsSafe();
    ForcedUpdateCheckOutcome outcome = co_await checkForcedUpdateSafe();
    result.forcedUpdateInfo = outcome.info;
    result.forcedUpdateGate = outcome.gate;
  } catch (...) {
    // Only a warning that could not be written gets here; the remaining steps
    // are skipped and the view shows the partial start-up banner.
    result = TamrikBootstrapResult{true, std::nullopt, nullptr};
  }
  co_return result;
}

// A missing initializer is thrown as an AppError so that it is logged the same way as a real
// failure. The exception is kept and awaited on only after the catch block, because a coroutine
// cannot co_await inside a handler; each Safe method below follows the same pattern.
QCoro::Task<> TamrikBootstrapper::initializeFirebaseSafe() {
  std::exception_ptr failure;
  try {
    if (!m_services.initializeCrashAnalyticsApp) throw AppError(QStringLiteral("No crash-and-analytics service"));
    m_services.initializeCrashAnalyticsApp();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString message = QStringLiteral("Firebase initialize skipped");
    co_await logBootstrapWarning(failure, message);
  }
}

// With no packageInfo getter, PackageInfo::current() is used. The user name in the proxy
// credentials becomes both the reporter's user identifier and the context's user id.
QCoro::Task<> TamrikBootstrapper::initializeDiagnosticsAndCrash() {
  std::shared_ptr<BootstrapCrashReporter> crash = co_await m_services.crashReporter();
  const PackageInfo package = m_services.packageInfo ? m_services.packageInfo() : PackageInfo::current();
  std::shared_ptr<UserPreferences> prefs = co_await m_services.userPreferences();
  const ProxyCredentials credentials = co_await prefs->getCoreProxyCredentials();
  ReportKeys properties = {{QStringLiteral("package_name"), package.packageName},
                           {QStringLiteral("version_name"), package.versionName},
                           {QStringLiteral("version_code"), package.buildNumber}};
  co_await crash->setUserProperties(properties);
  co_await crash->setUserIdentifier(credentials.username);
  // The first context assumes a foreground, resumed app with the VPN disconnected until the
  // connection reports otherwise.
  RuntimeContextUpdate update = context(true, QStringLiteral("resumed"));
  update.vpnStatus = QStringLiteral("disconnected");
  update.userId = credentials.username;
  co_await crash->setRuntimeContext(update);
}

QCoro::Task<> TamrikBootstrapper::initializeDiagnosticsAndCrashSafe() {
  std::exception_ptr failure;
  try {
    co_await initializeDiagnosticsAndCrash();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString message = QStringLiteral("Crash manager init failed");
    co_await logBootstrapWarning(failure, message);
  }
}

// The current foreground state is saved and reported at once, so the marker and the crash context
// are correct before the first change arrives.
QCoro::Task<> TamrikBootstrapper::initializeLifecycleTracking() {
  AppForegroundState& foreground = m_services.foregroundState();
  std::shared_ptr<UserPreferences> prefs = co_await m_services.userPreferences();
  std::shared_ptr<BootstrapCrashReporter> crash = co_await m_services.crashReporter();
  const bool isForeground = foreground.isForeground();
  co_await prefs->saveAppForegroundMarker(isForeground);
  RuntimeContextUpdate current = context(isForeground, toString(foreground.state()));
  co_await crash->setRuntimeContext(std::move(current));

  // Without a scheduler getter the pointer stays null and the resume callback never asks for a
  // catch-up.
  BackgroundTaskScheduler* scheduler = m_services.scheduler ? &m_services.scheduler() : nullptr;
  // The callbacks hold what they use for the rest of the run.
  auto services = std::make_shared<BootstrapServices>(m_services);
  foreground.configure(
      [crash]() -> QCoro::Task<> {
        RuntimeContextUpdate detached = context(false, QStringLiteral("detached"));
        co_await crash->setRuntimeContext(std::move(detached));
        co_await crash->flushPendingReports();
      },
      [services](std::exception_ptr error, std::optional<QString>) -> QCoro::Task<> {
        // A temporary bootstrapper over the shared copy of the services reuses logBootstrapWarning
        // after this object is gone. A warning that cannot be written still escapes from this
        // callback.
        TamrikBootstrapper logger(*services);
        const QString message = QStringLiteral("Lifecycle callback failed");
        co_await logger.logBootstrapWarning(error, message);
      },
      [crash]() -> QCoro::Task<> {
        RuntimeContextUpdate paused = context(false, QStringLiteral("paused"));
        co_await crash->setRuntimeContext(std::move(paused));
      },
      [crash, scheduler](std::chrono::milliseconds away) -> QCoro::Task<> {
        RuntimeContextUpdate resumed = context(true, QStringLiteral("resumed"));
        co_await crash->setRuntimeContext(std::move(resumed));
        // Integer division drops the partial minute: an absence of 45 minutes (2,700,000 ms) gives
        // 45, which is at least 30, and schedules "resume_after_45m"; 29 minutes 59 seconds gives
        // 29, so no catch-up is scheduled.
        const qint64 minutes = away.count() / 60000;
        if (minutes >= kCatchUpAfterMinutes && scheduler) {
          const QString reason = QStringLiteral("resume_after_%1m").arg(minutes);
          co_await scheduler->scheduleSubscriptionCatchUp(reason);
        }
        co_await crash->flushPendingReports();
      });
  // The foreground object is the connection's context, so the connection ends when that object is
  // destroyed. Each change starts two tasks that nobody awaits.
  QObject::connect(&foreground, &AppForegroundState::changed, &foreground, [prefs, crash, state = &foreground] {
    fireAndForget(prefs->saveAppForegroundMarker(state->isForeground()));
    fireAndForget(crash->setRuntimeContext(context(state->isForeground(), toString(state->state()))));
  });
}

QCoro::Task<> TamrikBootstrapper::initializeLifecycleTrackingSafe() {
  std::exception_ptr failure;
  try {
    co_await initializeLifecycleTracking();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString message = QStringLiteral("Foreground lifecycle tracking init failed");
    co_await logBootstrapWarning(failure, message);
  }
}

QCoro::Task<> TamrikBootstrapper::initializePushNotificationsSafe() {
  // No push channel on the desktop.
  co_return;
}

// The runner is initialised before its tasks are registered; if initialize throws, no tasks are
// registered.
QCoro::Task<> TamrikBootstrapper::initializeBackgroundTasks() {
  BackgroundTaskRunner& runner = m_services.taskRunner();
  co_await runner.initialize();
  co_await runner.registerTasks();
}

QCoro::Task<> TamrikBootstrapper::initializeBackgroundTasksSafe() {
  std::exception_ptr failure;
  try {
    co_await initializeBackgroundTasks();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString message = QStringLiteral("Background task scheduler init failed");
    co_await logBootstrapWarning(failure, message);
  }
}

// A missing getter skips the step, and a failure here is swallowed without any warning, unlike the
// other steps.
QCoro::Task<> TamrikBootstrapper::initializePlatformIntegrationsSafe() {
  try {
    if (m_services.platformIntegrations) co_await m_services.platformIntegrations();
  } catch (...) {
    // The widget and the tile have no native side here; nothing to report.
  }
}

// Any status other than required or optional leaves the outcome empty, so the result keeps neither
// update info nor the gate.
QCoro::Task<TamrikBootstrapper::ForcedUpdateCheckOutcome> TamrikBootstrapper::checkForcedUpdate() {
  std::shared_ptr<ForcedUpdateGate> gate = co_await m_services.forcedUpdateGate();
  const ForcedUpdateCheckResult result = co_await gate->check();
  ForcedUpdateCheckOutcome outcome;
  if (result.status == ForcedUpdateCheckStatus::required || result.status == ForcedUpdateCheckStatus::optional) {
    outcome.info = result.info;
    outcome.gate = gate;
  }
  co_return outcome;
}

QCoro::Task<TamrikBootstrapper::ForcedUpdateCheckOutcome> TamrikBootstrapper::checkForcedUpdateSafe() {
  std::exception_ptr failure;
  ForcedUpdateCheckOutcome outcome;
  try {
    outcome = co_await checkForcedUpdate();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString message = QStringLiteral("Forced update check failed");
    co_await logBootstrapWarning(failure, message);
    // After a failure the result carries no update info and no gate.
    outcome = {};
  }
  co_return outcome;
}

// Returns null when no log getter exists or when the getter throws; in both cases the warning is
// dropped.
QCoro::Task<std::shared_ptr<BootstrapLog>> TamrikBootstrapper::tryReadLogger() {
  std::shared_ptr<BootstrapLog> log;
  try {
    if (m_services.log) log = co_await m_services.log();
  } catch (...) {
    // Without a log the start goes on and says nothing of its steps.
    log.reset();
  }
  co_return log;
}

QCoro::Task<> TamrikBootstrapper::logBootstrapWarning(std::exception_ptr error, QString message) {
  std::shared_ptr<BootstrapLog> log = co_await tryReadLogger();
  if (!log) co_return;  // no log: the warning is dropped
  // The exception is turned into text here, so the log receives the message and the error text as
  // separate fields under the Bootstrap tag.
  const QString errorText = ErrorInfo::fromException(error).describe();
  const QString tag = kLogTag;
  co_await log->warn(message, tag, errorText);
}

}  // namespace tamrik
