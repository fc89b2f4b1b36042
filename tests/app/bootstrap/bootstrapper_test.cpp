/*
 * Drives TamrikBootstrapper through a BootstrapServices whose factories are built by
 * BootstrapFixture. Every fake appends a string to one shared Recorder, so a test can check what
 * ran, in what order and with what arguments. The fixture's `failing` field makes exactly one
 * step's factory throw, `noLogger` makes the log factory throw, and `gateReads` counts calls to
 * the gate factory to show whether the last step was reached. run() builds a new bootstrapper from
 * services() on each call and blocks until bootstrap() completes. The lifecycle tests then move
 * AppForegroundState through paused and resumed with the fake clock, to exercise the listeners
 * that bootstrap left installed.
 */
#include <gtest/gtest.h>

#include "app/bootstrap/tamrik_bootstrapper.h"
#include "app/lifecycle/app_foreground_state.h"
#include "app/update/forced_update_gate.h"
#include "app/update/forced_update_preferences.h"
#include "app/workers/background_task_runner.h"
#include "common/errors.h"
#include "support/fake_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "servers/preferences/user_preferences.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "../qt_printers.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

// One ordered list shared by every fake, so the order of calls across different services can be
// compared in a single expectation.
struct Recorder {
  QStringList calls;
};

struct FakeCrash final : BootstrapCrashReporter {
  Recorder& r;
  explicit FakeCrash(Recorder& recorder) : r(recorder) {}
  QCoro::Task<> setUserProperties(ReportKeys properties) override {
    QStringList keys;
    // Each pair becomes name=value, and a nullopt value becomes an empty string. The pairs keep
    // their given order and are joined with commas, giving strings such as
    // "properties:package_name=io.tamrik.test,version_name=2.0.0,version_code=41".
    for (const auto& p : properties) keys << p.first + "=" + p.second.value_or("");
    r.calls << "properties:" + keys.join(",");
    co_return;
  }
  QCoro::Task<> setUserIdentifier(QString identifier) override {
    // Only whether the identifier is empty is recorded, not its value, so expectations do not
    // depend on how the identifier is built.
    r.calls << QString("identifier:%1").arg(identifier.isEmpty() ? "empty" : "set");
    co_return;
  }
  QCoro::Task<> setRuntimeContext(RuntimeContextUpdate u) override {
    // An absent field is written as "-" and foreground as fg or bg. For example, a status of
    // disconnected, foreground true and state resumed gives "context:disconnected/fg/resumed".
    r.calls << QString("context:%1/%2/%3")
                   .arg(u.vpnStatus.value_or("-"), u.appForeground ? (*u.appForeground ? "fg" : "bg") : "-",
                        u.lifecycleState.value_or("-"));
    co_return;
  }
  QCoro::Task<> flushPendingReports() override {
    r.calls << "flush";
    co_return;
  }
};

struct FakeLog final : BootstrapLog {
  Recorder& r;
  // When set, warn throws before recording anything. This models a warning that cannot be written.
  bool failWrites = false;
  explicit FakeLog(Recorder& recorder) : r(recorder) {}
  QCoro::Task<> warn(QString message, QString tag, QString error) override {
    if (failWrites) throw AppError(QStringLiteral("disk full"));
    // " [error]" is appended only when an error text was passed. Expectations can then show that
    // an error was attached without depending on its wording.
    r.calls << "warn:" + tag + ":" + message + (error.isEmpty() ? "" : " [error]");
    co_return;
  }
};

struct RecordingRunner final : BackgroundTaskRunner {
  Recorder& r;
  // Copied from the fixture when services() is called. When set, initialize throws before
  // recording, and the test expects no "runner.initialize" entry.
  bool fail = false;
  explicit RecordingRunner(Recorder& recorder) : r(recorder) {}
  QCoro::Task<> initialize() override {
    if (fail) throw AppError(QStringLiteral("no runner"));
    r.calls << "runner.initialize";
    co_return;
  }
  QCoro::Task<> registerTasks() override {
    r.calls << "runner.register";
    co_return;
  }
};

struct RecordingScheduler final : BackgroundTaskScheduler {
  Recorder& r;
  explicit RecordingScheduler(Recorder& recorder) : r(recorder) {}
  // The delay argument is ignored; only the reason is recorded, for example
  // "catchUp:resume_after_30m".
  QCoro::Task<> scheduleSubscriptionCatchUp(QString reason, std::chrono::milliseconds) override {
    r.calls << "catchUp:" + reason;
    co_return;
  }
};

struct FixedUpdatePreferences final : ForcedUpdatePreferences {
  QString minVersion;
  // The manifest address is always empty. Only the minimum version varies between cases.
  QString forcedUpdateManifestUrl() const override { return {}; }
  QString forcedUpdateMinVersion() const override { return minVersion; }
};

// One value per bootstrap step that a test can make fail; services() checks it inside the matching
// factory.
enum class Step { firebase, crash, lifecycle, tasks, widgets, update };

struct BootstrapFixture {
  Recorder r;
  // Starts at zero. The resume tests advance it to simulate time spent in the background.
  test::FakeClock clock{0};
  AppForegroundState foreground{clock};
  std::shared_ptr<FakeCrash> crash = std::make_shared<FakeCrash>(r);
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>(r);
  RecordingRunner runner{r};
  RecordingScheduler scheduler{r};
  FixedUpdatePreferences updatePrefs;
  std::shared_ptr<UserPreferences> prefs = std::make_shared<UserPreferences>(
      std::make_shared<InMemoryKeyValueStore>(), std::make_shared<FakeSecureStore>());
  // At most one step fails per fixture. Empty means every factory succeeds.
  std::optional<Step> failing;
  bool noLogger = false;
  // Incremented on entry to the gate factory, before its failure check, so it also counts an
  // attempt that throws.
  int gateReads = 0;

  // Each factory captures this, so the fixture must outlive any bootstrapper built from the
  // result. Most factories read `failing` when they are invoked, but runner.fail is copied here,
  // so `failing` has to be set before services() is called.
  BootstrapServices services() {
    BootstrapServices s;
    s.initializeCrashAnalyticsApp = [this] {
      if (failing == Step::firebase) throw AppError(QStringLiteral("no default app"));
      r.calls << "firebase";
    };
    // Throws before the first suspension, so the failure surfaces when the returned task is
    // awaited.
    s.crashReporter = [this]() -> QCoro::Task<std::shared_ptr<BootstrapCrashReporter>> {
      if (failing == Step::crash) throw AppError(QStringLiteral("crash reporter broken"));
      auto value = crash;  // a local: GCC 12 mishandles co_return of a member
      co_return value;
    };
    // The version, build number and package name here are what the properties line in the first
    // test expects.
    s.packageInfo = [] { return PackageInfo{"2.0.0", "41", "io.tamrik.test"}; };
    s.userPreferences = [this]() -> QCoro::Task<std::shared_ptr<UserPreferences>> {
      auto value = prefs;
      co_return value;
    };
    s.foregroundState = [this]() -> AppForegroundState& {
      if (failing == Step::lifecycle) throw AppError(QStringLiteral("no observer"));
      return foreground;
    };
    s.log = [this]() -> QCoro::Task<std::shared_ptr<BootstrapLog>> {
      if (noLogger) throw AppError(QStringLiteral("no folder"));
      auto value = log;
      co_return value;
    };
    runner.fail = failing == Step::tasks;
    s.taskRunner = [this]() -> BackgroundTaskRunner& { return runner; };
    s.scheduler = [this]() -> BackgroundTaskScheduler& { return scheduler; };
    s.platformIntegrations = [this]() -> QCoro::Task<> {
      if (failing == Step::widgets) throw AppError(QStringLiteral("no widget"));
      r.calls << "widgets";
      co_return;
    };
    s.forcedUpdateGate = [this]() -> QCoro::Task<std::shared_ptr<ForcedUpdateGate>> {
      ++gateReads;
      if (failing == Step::update) throw AppError(QStringLiteral("no gate"));
      r.calls << "gate";
      ForcedUpdateGateOptions options;
      // Uses the same version and build as packageInfo. The gate compares this version against
      // updatePrefs.minVersion.
      options.package = PackageInfo{"2.0.0", "41"};
      options.clock = &clock;
      co_return std::make_shared<ForcedUpdateGate>(NullLogger::instance(), updatePrefs, options);
    };
    return s;
  }

  // A new bootstrapper is made on each call, and runTask waits until bootstrap() has finished.
  TamrikBootstrapResult run() {
    TamrikBootstrapper bootstrapper(services());
    return test::runTask(bootstrapper.bootstrap());
  }
};

}  // namespace

TEST(Bootstrapper, RunsTheStepsInOrder) {
  BootstrapFixture f;
  const auto result = f.run();
  EXPECT_FALSE(result.startupHadErrors);
  EXPECT_FALSE(result.forcedUpdateInfo);
  EXPECT_FALSE(result.forcedUpdateGate);
  // There are two context updates: the first carries the VPN status, and the second leaves it
  // unset and repeats the foreground and lifecycle values.
  EXPECT_EQ(f.r.calls, (QStringList{
                           "firebase",
                           "properties:package_name=io.tamrik.test,version_name=2.0.0,version_code=41",
                           "identifier:set",
                           "context:disconnected/fg/resumed",
                           "context:-/fg/resumed",
                           "runner.initialize",
                           "runner.register",
                           "widgets",
                           "gate",
                       }));
}

TEST(Bootstrapper, EachFailingStepIsLoggedAndTheNextStepRuns) {
  struct Case {
    Step step;
    QString warning;  // empty: the step fails silently
  };
  // The widgets step is expected to fail without any warning. Every other step produces exactly
  // one warning with its own text.
  const Case cases[] = {
      {Step::firebase, "warn:Bootstrap:Firebase initialize skipped [error]"},
      {Step::crash, "warn:Bootstrap:Crash manager init failed [error]"},
      {Step::lifecycle, "warn:Bootstrap:Foreground lifecycle tracking init failed [error]"},
      {Step::tasks, "warn:Bootstrap:Background task scheduler init failed [error]"},
      {Step::widgets, ""},
      {Step::update, "warn:Bootstrap:Forced update check failed [error]"},
  };
  for (const Case& c : cases) {
    BootstrapFixture f;
    f.failing = c.step;
    const auto result = f.run();
    EXPECT_FALSE(result.startupHadErrors) << c.warning.toStdString();
    // Because gateReads is 1 in every case, a failure in any earlier step does not stop the steps
    // after it.
    EXPECT_EQ(f.gateReads, 1) << "the last step still ran";
    const QStringList warnings = f.r.calls.filter("warn:");
    if (c.warning.isEmpty()) {
      EXPECT_TRUE(warnings.isEmpty());
    } else {
      ASSERT_FALSE(warnings.isEmpty());
      EXPECT_EQ(warnings.first(), c.warning);
      // A crash reporter that failed to build fails every later reader too.
      if (c.step == Step::crash) {
        EXPECT_EQ(warnings.size(), 2);
      } else {
        EXPECT_EQ(warnings.size(), 1);
      }
    }
  }
}

// When the logger cannot be built, a failing step writes nothing and is not counted as a start-up
// error, and the later steps still run up to the gate.
TEST(Bootstrapper, WithoutALoggerAFailureLeavesNoTrace) {
  BootstrapFixture f;
  f.noLogger = true;
  f.failing = Step::firebase;
  const auto result = f.run();
  EXPECT_FALSE(result.startupHadErrors);
  EXPECT_TRUE(f.r.calls.filter("warn:").isEmpty());
  EXPECT_TRUE(f.r.calls.contains("gate"));
}

// Here the failure is in writing the warning, not in the step. That error is not swallowed: it
// stops the sequence, so the runner and the gate are never reached and startupHadErrors is set.
TEST(Bootstrapper, AWarningThatCannotBeWrittenEndsTheSteps) {
  BootstrapFixture f;
  f.log->failWrites = true;
  f.failing = Step::firebase;
  const auto result = f.run();
  EXPECT_TRUE(result.startupHadErrors);
  EXPECT_FALSE(result.forcedUpdateInfo);
  EXPECT_EQ(f.gateReads, 0);
  EXPECT_FALSE(f.r.calls.contains("runner.initialize"));
}

TEST(Bootstrapper, OnlyRequiredOrOptionalUpdatesGiveInfoAndGate) {
  struct Case {
    QString minVersion;
    bool expectInfo;
  };
  // The packaged version is 2.0.0. A minimum above it, such as "999" or "2.1", yields both info
  // and a gate. An equal, lower or empty minimum yields neither.
  const Case cases[] = {{"999", true}, {"2.1", true}, {"2.0.0", false}, {"1", false}, {"", false}};
  for (const Case& c : cases) {
    BootstrapFixture f;
    f.updatePrefs.minVersion = c.minVersion;
    const auto result = f.run();
    EXPECT_EQ(result.forcedUpdateInfo.has_value(), c.expectInfo) << c.minVersion.toStdString();
    EXPECT_EQ(result.forcedUpdateGate != nullptr, c.expectInfo) << c.minVersion.toStdString();
  }
}

// The cases sit on both sides of the threshold. 29 min 59 s gives no catch-up, 30 min exactly
// gives one, and 95 min 30 s gives the reason "resume_after_95m", so the minute count in the
// reason drops the leftover seconds.
TEST(Bootstrapper, ResumeAfterThirtyMinutesAsksForACatchUpBeforeTheFlush) {
  struct Case {
    qint64 awayMs;
    QStringList expected;
  };
  const Case cases[] = {
      {29 * 60'000 + 59'000, {"flush"}},
      {30 * 60'000, {"catchUp:resume_after_30m", "flush"}},
      {95 * 60'000 + 30'000, {"catchUp:resume_after_95m", "flush"}},
  };
  for (const Case& c : cases) {
    BootstrapFixture f;
    f.run();
    // The clock is advanced after the pause is recorded, so the time away is measured from this
    // call.
    f.foreground.didChangeAppLifecycleState(AppLifecycleState::paused);
    f.clock.advance(std::chrono::milliseconds(c.awayMs));
    // Lets the asynchronous pause handlers finish before the recorder is cleared, so their calls
    // do not leak into the resume expectations.
    test::spinFor(10ms);
    // From here on, only calls caused by the resume remain.
    f.r.calls.clear();
    f.foreground.didChangeAppLifecycleState(AppLifecycleState::resumed);
    test::spinFor(20ms);
    // One context update from the resumed callback, one from the change listener.
    QStringList calls = f.r.calls;
    EXPECT_EQ(calls.removeAll("context:-/fg/resumed"), 2);
    // After the two context updates are removed, the remaining calls must be the catch-up request,
    // if any, followed by the flush.
    EXPECT_EQ(calls, c.expected) << c.awayMs;
  }
}

TEST(Bootstrapper, AFailingLifecycleCallbackIsLogged) {
  BootstrapFixture f;
  f.run();
  // f is not used after this call; the check below runs on the second fixture g.
  f.foreground.configure({}, {}, {}, {});  // replaced below through a failing crash context
  BootstrapFixture g;
  struct ThrowingCrash final : BootstrapCrashReporter {
    QCoro::Task<> setUserProperties(ReportKeys) override { co_return; }
    QCoro::Task<> setUserIdentifier(QString) override { co_return; }
    int contexts = 0;
    QCoro::Task<> setRuntimeContext(RuntimeContextUpdate) override {
      // The first two context updates come from bootstrap itself and succeed. The third comes from
      // the paused lifecycle callback and throws.
      if (++contexts > 2) throw AppError(QStringLiteral("context lost"));
      co_return;
    }
    QCoro::Task<> flushPendingReports() override { co_return; }
  };
  auto throwing = std::make_shared<ThrowingCrash>();
  BootstrapServices services = g.services();
  // Only the crash reporter is replaced. The log factory still comes from g, so the warning lands
  // in g's recorder.
  services.crashReporter = [throwing]() -> QCoro::Task<std::shared_ptr<BootstrapCrashReporter>> {
    auto value = throwing;
    co_return value;
  };
  TamrikBootstrapper bootstrapper(services);
  test::runTask(bootstrapper.bootstrap());
  g.foreground.didChangeAppLifecycleState(AppLifecycleState::paused);
  // The callback runs asynchronously, so the test polls for up to two seconds instead of checking
  // right away.
  EXPECT_TRUE(test::spinUntil([&] { return g.r.calls.contains("warn:Bootstrap:Lifecycle callback failed [error]"); },
                              2s));
}
