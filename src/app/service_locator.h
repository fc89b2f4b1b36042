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
class StandInCrashService;
class TamrikBootstrapAppModel;
class UserPreferences;
class BackgroundTaskRunner;
class BackgroundTaskScheduler;
class CommandRunner;

// One service built on first read, once; every reader gets the same instance,
// and a failure to build reaches every reader (nothing retries).
template <typename T>
class LazyService {
 public:
  using Factory = std::function<QCoro::Task<std::shared_ptr<T>>()>;
  explicit LazyService(Factory factory) : m_factory(std::move(factory)) {}

  QCoro::Task<std::shared_ptr<T>> read() {
    auto state = m_state;
    if (!state->started) {
      state->started = true;
      fireAndForget(build(state, m_factory));
    }
    if (!state->done) co_await qCoro(&state->latch, &detail::Latch::fired);
    if (state->error) std::rethrow_exception(state->error);
    std::shared_ptr<T> value = state->value;
    co_return value;
  }
  // The built value, or none while unbuilt or failed.
  std::shared_ptr<T> peek() const { return m_state->value; }

 private:
  struct State {
    bool started = false;
    bool done = false;
    std::shared_ptr<T> value;
    std::exception_ptr error;
    detail::Latch latch;
  };
  static QCoro::Task<> build(std::shared_ptr<State> state, Factory factory) {
    try {
      std::shared_ptr<T> built = co_await factory();
      state->value = built;
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done = true;
    emit state->latch.fired();
  }

  Factory m_factory;
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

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

  QCoro::Task<std::shared_ptr<UserPreferences>> userPreferences() { return m_preferences.read(); }
  QCoro::Task<std::shared_ptr<DiagnosticsLogger>> diagnosticsLogger() { return m_logger.read(); }
  QCoro::Task<std::shared_ptr<CrashReportManager>> crashReportManager() { return m_crash.read(); }
  QCoro::Task<std::shared_ptr<ForcedUpdateGate>> forcedUpdateGate() { return m_gate.read(); }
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
  std::unique_ptr<StandInCrashService> m_crashService;
  LazyService<UserPreferences> m_preferences;
  LazyService<DiagnosticsLogger> m_logger;
  LazyService<CrashReportManager> m_crash;
  LazyService<ForcedUpdateGate> m_gate;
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
