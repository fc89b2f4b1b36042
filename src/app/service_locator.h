#pragma once

#include "common/provider_container.h"
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/bootstrap/tamrik_bootstrapper.h"
#include "common/async.h"
#include "platform/app_paths.h"

namespace tamrik {

class AppForegroundState;
class CrashReportManager;
class DiagnosticsLogger;
class ForcedUpdateGate;
class TamrikBootstrapAppModel;
class UserPreferences;
class BackgroundTaskRunner;
class BackgroundTaskScheduler;
class CommandRunner;

// The application-wide services, each built on first use and kept for the run.
class AppServices {
 public:
  explicit AppServices(AppPaths paths);
  ~AppServices();

  // The run's named providers; the services below are read through them, so
  // the controller and the start-up share one instance of each.
  ProviderContainer& providers() { return *m_providers; }

  const AppPaths& paths() const { return m_paths; }

  // The crash-and-analytics service's default app; without it the analytics
  // client cannot be had.
  void initializeCrashAnalyticsApp();
  bool hasCrashAnalyticsApp() const { return m_hasDefaultApp; }

  // Each is its provider's one instance (built on first read; a failure reaches
  // every reader).
  QCoro::Task<std::shared_ptr<UserPreferences>> userPreferences();
  QCoro::Task<std::shared_ptr<DiagnosticsLogger>> diagnosticsLogger();
  QCoro::Task<std::shared_ptr<CrashReportManager>> crashReportManager();
  QCoro::Task<std::shared_ptr<ForcedUpdateGate>> forcedUpdateGate();
  AppForegroundState& foregroundState();
  BackgroundTaskRunner& taskRunner();
  BackgroundTaskScheduler& scheduler();
  // Child processes without a shell; the Windows tools are answered by the
  // host's stand-in where the host is not Windows.
  CommandRunner& commandRunner();

  // What the bootstrapper reads, wired to the services above.
  BootstrapServices bootstrapServices();

 private:
  AppPaths m_paths;
  // Declared first so that it outlives the services built from it.
  std::unique_ptr<ProviderContainer> m_providers;
  bool m_hasDefaultApp = false;
  std::shared_ptr<AppForegroundState> m_foreground;
  std::unique_ptr<BackgroundTaskRunner> m_runner;
  std::unique_ptr<BackgroundTaskScheduler> m_scheduler;
  std::shared_ptr<CommandRunner> m_commandRunner;
};

// The platform hook run once at start; nothing to do on the desktop.
class PlatformBootstrapService {
 public:
  virtual ~PlatformBootstrapService() = default;
  virtual QCoro::Task<> initialize() { co_return; }
};

// The start-up objects of the run. init() registers each once (what is already
// registered stays), runs the platform hook and only then counts as done.
class ServiceLocator {
 public:
  static inline const char* const kNotInitializedMessage =
      "ServiceLocator.init() must be called before requesting app widget.";

  // Throws what the platform hook threw; the flag then stays unset.
  static QCoro::Task<> init(AppPaths paths = AppPaths::fromSystem());
  static bool isInitialized();

  static void registerContainer(std::shared_ptr<AppServices> container);
  static void registerPlatformBootstrapService(std::shared_ptr<PlatformBootstrapService> service);
  static std::shared_ptr<AppServices> container();
  static std::shared_ptr<PlatformBootstrapService> platformBootstrapService();
  static std::shared_ptr<TamrikBootstrapper> bootstrapper();

  // The start-up view's model; std::logic_error before a successful init().
  static TamrikBootstrapAppModel& app();

  // Forgets everything (tests).
  static void reset();
};

}  // namespace tamrik
