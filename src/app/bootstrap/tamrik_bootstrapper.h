#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "app/bootstrap/bootstrap_result.h"
#include "app/update/package_info.h"
#include "common/async.h"
#include "common/reporting.h"

namespace tamrik {

class AppForegroundState;
class BackgroundTaskRunner;
class BackgroundTaskScheduler;
class ForcedUpdateGate;
class UserPreferences;

// What start-up needs from the crash reporter.
class BootstrapCrashReporter {
 public:
  virtual ~BootstrapCrashReporter() = default;
  virtual QCoro::Task<> setUserProperties(ReportKeys properties) = 0;
  virtual QCoro::Task<> setUserIdentifier(QString identifier) = 0;
  virtual QCoro::Task<> setRuntimeContext(RuntimeContextUpdate update) = 0;
  virtual QCoro::Task<> flushPendingReports() = 0;
};

// Where start-up writes its warnings; the task fails when the line could not be written.
class BootstrapLog {
 public:
  virtual ~BootstrapLog() = default;
  virtual QCoro::Task<> warn(QString message, QString tag, QString error) = 0;
};

// The services start-up reads, each built once by its owner and shared; a getter
// that throws is a service that failed to build.
struct BootstrapServices {
  std::function<void()> initializeCrashAnalyticsApp;
  std::function<QCoro::Task<std::shared_ptr<BootstrapCrashReporter>>()> crashReporter;
  std::function<PackageInfo()> packageInfo;
  std::function<QCoro::Task<std::shared_ptr<UserPreferences>>()> userPreferences;
  std::function<AppForegroundState&()> foregroundState;
  std::function<QCoro::Task<std::shared_ptr<BootstrapLog>>()> log;
  std::function<BackgroundTaskRunner&()> taskRunner;
  std::function<BackgroundTaskScheduler&()> scheduler;
  // The status widget and the quick tile.
  std::function<QCoro::Task<>()> platformIntegrations;
  std::function<QCoro::Task<std::shared_ptr<ForcedUpdateGate>>()> forcedUpdateGate;
};

// Runs the start-up steps in order before the main view shows. Each step
// catches its own failure, logs it as a warning from "Bootstrap", and the next
// step runs.
class TamrikBootstrapper {
 public:
  static inline const QString kLogTag = QStringLiteral("Bootstrap");
  // A whole-minutes time away from which coming back asks for a subscription catch-up.
  static constexpr qint64 kCatchUpAfterMinutes = 30;

  explicit TamrikBootstrapper(BootstrapServices services) : m_services(std::move(services)) {}

  QCoro::Task<TamrikBootstrapResult> bootstrap();

 private:
  struct ForcedUpdateCheckOutcome {
    std::optional<ForcedUpdateInfo> info;
    std::shared_ptr<ForcedUpdateGate> gate;
  };

  QCoro::Task<> initializeFirebaseSafe();
  QCoro::Task<> initializeDiagnosticsAndCrashSafe();
  QCoro::Task<> initializeLifecycleTrackingSafe();
  QCoro::Task<> initializePushNotificationsSafe();
  QCoro::Task<> initializeBackgroundTasksSafe();
  QCoro::Task<> initializePlatformIntegrationsSafe();
  QCoro::Task<ForcedUpdateCheckOutcome> checkForcedUpdateSafe();

  QCoro::Task<> initializeDiagnosticsAndCrash();
  QCoro::Task<> initializeLifecycleTracking();
  QCoro::Task<> initializeBackgroundTasks();
  QCoro::Task<ForcedUpdateCheckOutcome> checkForcedUpdate();

  // Writes the warning; a failure to write it escapes (and ends start-up's steps).
  QCoro::Task<> logBootstrapWarning(std::exception_ptr error, QString message);
  QCoro::Task<std::shared_ptr<BootstrapLog>> tryReadLogger();

  BootstrapServices m_services;
};

}  // namespace tamrik
