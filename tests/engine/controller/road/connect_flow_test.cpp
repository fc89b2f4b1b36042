// Connect and disconnect end to end: the controller drives the real runtime,
// which starts the stand-in core, behind the stand-in Windows tools, in a
// temporary application folder. Every probe target is a loopback server.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "common/text.h"
#include "engine/controller/road/connect_text.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "platform/windows_tools_standin.h"
#include "road_controller_fixture.h"
#include "support/hangs.h"
#include "support/engine/standin_runtime_bed.h"
#include "support/temp_dir.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
namespace connect_text = controller::connect_text;
using test::runTask;
using test::ScriptedResponse;
using test::spinFor;
using test::spinUntil;

// Live processes whose executable lies under the folder.
int processesUnder(const QString& folder) { return static_cast<int>(test::processesUnder(folder).size()); }

// Holds every command while closed: the Windows tools of a host where putting
// the proxy back takes seconds (registry reads and writes, a PowerShell refresh).
class GatedRunner final : public CommandRunner {
 public:
  explicit GatedRunner(CommandRunner& inner) : m_inner(inner) {}
  // Each command that arrives while closed is counted once in held, then polled every 5 ms until
  // the test opens the gate, and only then passed on; commands that arrive while open go straight
  // through.
  QCoro::Task<CommandResult> run(CommandSpec spec) override {
    if (closed) ++held;
    while (closed) co_await sleepFor(5ms);
    co_return co_await m_inner.run(std::move(spec));
  }
  // Starting long-lived processes is never held, so the core can still be launched while the gate
  // is closed.
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText) override {
    co_return co_await m_inner.start(std::move(spec), errorText);
  }
  // Set by the test; run() checks it again after each pause.
  bool closed = false;
  int held = 0;  // commands that arrived while closed

 private:
  CommandRunner& m_inner;
};

// Each test gets a fresh bed, a subscription server and a harness. start() wires them into a
// controller whose runtime is built over the tools, or over gate when a test sets one beforehand.
class ConnectFlowTest : public ::testing::Test {
 protected:
  // ProxyEnable starts at "0" so tests can check that a stop puts it back; the short ready limit
  // and stats interval keep waits and usage updates quick.
  void SetUp() override {
    ASSERT_TRUE(bed.installed());
    tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0")});
    settings.proxyReadyLimit = 3s;
    settings.statsInterval = 100ms;

    // Two servers on documentation addresses; the connector's latency table gives each of them a
    // ping result.
    subs.route("/sub", ScriptedResponse::text(200, test::vlessLink(test::uuidN(1), "203.0.113.10") + "\n" +
                                                       test::vlessLink(test::uuidN(2), "203.0.113.11")));
    h.connector->latency = {{"203.0.113.10", 40}, {"203.0.113.11", 60}};
  }

  void TearDown() override {
    // The controller is dropped before the runtime is disposed; tests that never built a runtime
    // skip the disposal.
    n.reset();
    if (runtime) runTask(runtime->dispose());
  }

  // A started controller over the runtime, with one subscription imported.
  ProfileNotifier& start(std::function<void(ControllerServices&)> adjust = {}) {
    // The cast gives both branches of the conditional the same reference type.
    runtime = std::make_shared<DesktopProxyRuntime>(gate ? static_cast<CommandRunner&>(*gate) : *tools, paths, settings);
    n = h.startedRoad([&](ControllerServices& s) {
      // Copies the member when called, so the getter hands back whatever runtime the test holds at
      // that moment.
      s.desktopRuntime = [this]() -> QCoro::Task<std::shared_ptr<DesktopProxyRuntime>> {
        std::shared_ptr<DesktopProxyRuntime> r = runtime;
        co_return r;
      };
      // Other command users get the tools directly, never through gate, so only the runtime's own
      // commands can be held.
      s.commandRunner = [this] { return std::static_pointer_cast<CommandRunner>(tools); };
      // A short pause keeps the conflict-stop path quick in tests.
      s.limits.conflictPause = 50ms;
      // Applied last, so a test's adjustments override the settings above.
      if (adjust) adjust(s);
    });
    // Records a state word only when it differs from the last one, so signals that leave the
    // connection state unchanged add nothing. The current word is appended first, so the list
    // starts from the state before any toggle.
    QObject::connect(n.get(), &ProfileNotifier::stateChanged, [this] {
      const QString word = toString(n->state().connectionState);
      if (states.isEmpty() || states.last() != word) states.append(word);
    });
    states.append(toString(n->state().connectionState));
    EXPECT_TRUE(runTask(n->importVlessSourceDetailed(subs.url("/sub"))).success);
    // Waits for the pings to finish so each test starts from a settled server list.
    spinUntil([&] { return !n->state().isRefreshingPings; });
    return *n;
  }

  // Gives the controller's error text, or nullopt on success.
  std::optional<QString> toggle() { return runTask(n->toggleConnection()); }
  bool noCoreLeft() const { return bed.noCoreLeft(); }
  QString proxyEnable() const { return tools->value(QStringLiteral("ProxyEnable"))->data; }
  // Reports arrive asynchronously, so tests wait up to 2 s for the count before checking them.
  void reportsArrive(int count) { spinUntil([&] { return h.reporter->reports.size() >= count; }, 2s); }

  test::StandinRuntimeBed bed;
  // References into bed, which owns the paths, the tools and the runtime settings.
  AppPaths& paths = bed.paths;
  std::shared_ptr<WindowsToolsStandIn>& tools = bed.tools;
  // The runtime's tools go through this when it is set before start().
  std::unique_ptr<GatedRunner> gate;
  DesktopRuntimeSettings& settings = bed.settings;
  test::HttpTestServer subs;
  std::shared_ptr<DesktopProxyRuntime> runtime;
  test::RoadHarness h;
  std::unique_ptr<ProfileNotifier> n;
  QStringList states;
  // Lets getters block on demand; the preference and runtime wait cases use it.
  test::Hangs hangs;
};

// Runs one connect and one disconnect, then checks the state, ProxyEnable, usage, the recorded
// state words and the core log lines.
TEST_F(ConnectFlowTest, ConnectsCountsAndDisconnects) {
  qputenv("FAKE_SING_BOX_STATS", "1000,250");
  auto& c = start();
  const Server chosen = c.state().mapServers.first();
  EXPECT_EQ(toggle(), std::nullopt);
  ProfileUiState s = c.state();
  EXPECT_EQ(s.connectionState, VpnConnectionState::connected);
  EXPECT_EQ(s.connectedServerId, chosen.id);
  EXPECT_EQ(s.currentIp, chosen.ipAddress);
  // The start time is compared with the harness clock here and again after usage has updated, so a
  // usage update must not reset it.
  EXPECT_EQ(s.sessionUsage.startedAtMs, h.clock.nowMs());
  EXPECT_EQ(proxyEnable(), "1");

  // Usage follows the runtime's totals and keeps its start time.
  ASSERT_TRUE(spinUntil([&] { return c.state().sessionUsage.rxBytes >= 2000; }, 5s));
  // The first wait shows that totals are flowing; this one shows that usage equals the runtime's
  // own counts in both directions, with uploads nonzero.
  ASSERT_TRUE(spinUntil([&] {
    const auto u = c.state().sessionUsage;
    const auto t = runtime->currentStats();
    return u.rxBytes == t.downloadBytes && u.txBytes == t.uploadBytes && u.txBytes > 0;
  }, 5s));
  EXPECT_EQ(c.state().sessionUsage.startedAtMs, h.clock.nowMs());
  // Connecting to the connected server again does nothing and logs nothing.
  const int lines = h.logger->core().size();
  EXPECT_EQ(runTask(c.connect(chosen.id)), std::nullopt);
  EXPECT_EQ(h.logger->core().size(), lines);

  EXPECT_EQ(toggle(), std::nullopt);
  s = c.state();
  EXPECT_EQ(s.connectionState, VpnConnectionState::disconnected);
  EXPECT_FALSE(s.connectedServerId);
  EXPECT_EQ(s.sessionUsage, SessionUsage::zero());
  // Disconnecting passes through the connecting word before it reaches disconnected.
  EXPECT_EQ(states, (QStringList{"disconnected", "connecting", "connected", "connecting", "disconnected"}));
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(proxyEnable(), "0");
  // A clean run sends no reports.
  EXPECT_TRUE(h.reporter->reports.isEmpty());

  for (const char* line : {"Connect requested: server=", "Windows runtime start: mode=proxy",
                              "Windows runtime step: loading preferences", "Windows runtime step: credentials ready",
                              "Windows runtime tuning: profile=default, mtu=1450", "Windows runtime step: runtime.start()",
                              "Windows runtime step: runtime started", "Windows runtime connected: mode=proxy",
                              "Disconnect requested", "Disconnected"})
    EXPECT_TRUE(h.logger->hasCore(line)) << line;
  // The server appears by its short id only, never with its credential's whole digest.
  EXPECT_TRUE(h.logger->hasCore(QStringLiteral("Connect requested: server=") + shortServerId(chosen.id) +
                                QStringLiteral(", mode=")));
  for (const auto& line : h.logger->lines) EXPECT_FALSE(line.message.contains(chosen.id)) << line.message.toStdString();
}

TEST_F(ConnectFlowTest, StatsWhileNotConnectedAreDropped) {
  auto& c = start();
  // The runtime announces zero totals at every start, while connecting: no usage yet.
  emit runtime->statsChanged(DesktopRuntimeStats{5, 6});
  EXPECT_EQ(c.state().sessionUsage, SessionUsage::zero());
}

// The controller is built without start(), so no subscription is imported and the server list is
// empty.
TEST_F(ConnectFlowTest, EmptyListAndUnknownServer) {
  runtime = std::make_shared<DesktopProxyRuntime>(*tools, paths, settings);
  n = h.startedRoad();
  EXPECT_EQ(toggle(), connect_text::kNoServer);
  EXPECT_EQ(runTask(n->connect("nope")), connect_text::kServerNotFound);
}

// The process list is scripted: real processes of these names would be seen
// (and stopped) by every other connect running at the same time.
TEST_F(ConnectFlowTest, AConflictingClientIsStoppedAndTheConnectGoesOn) {
  // Only the first tasklist call sees the row, so checks made later in the connect find nothing
  // and the connect can go on.
  tools->injectFault(WindowsToolCall::tasklist,
                     {.exitCode = 0, .stdoutText = "Throne.exe   4242 Console   1   10,000 K\r\n", .times = 1});
  auto& c = start();
  EXPECT_EQ(toggle(), std::nullopt);
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::connected);
  // One taskkill per conflicting name; both are tried.
  EXPECT_EQ(tools->count(WindowsToolCall::taskkill), 2);
  EXPECT_TRUE(h.logger->hasCore("Windows runtime warning: detected conflict with Throne.exe, attempting auto-stop",
                                DiagnosticsLogLevel::warn));
  EXPECT_TRUE(h.logger->hasCore("Windows runtime auto-stop completed for conflicting VPN app(s): success=true"));
}

TEST_F(ConnectFlowTest, AConflictingClientThatCannotBeStoppedFailsTheConnect) {
  // With no times limit the row comes back on every query, and every taskkill is denied.
  tools->injectFault(WindowsToolCall::tasklist,
                     {.exitCode = 0, .stdoutText = "ThroneCore.exe   4242 Console   1   10,000 K\r\n"});
  tools->injectFault(WindowsToolCall::taskkill, {.exitCode = 1, .stdoutText = "ERROR: Access is denied."});
  auto& c = start();
  EXPECT_EQ(toggle(), "Conflicting VPN app detected: ThroneCore.exe. Tamrik cannot run TUN while it is active. Close "
                      "it completely and retry.");
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  reportsArrive(2);
  // The runtime's report comes first, then the controller's; the second report carries the short
  // server id as its first key.
  EXPECT_EQ(h.reporter->reasons(), (QStringList{"windows_connect_failed", "connect_failed"}));
  EXPECT_EQ(h.reporter->reports[0].message, "Failed to start Windows proxy runtime");
  EXPECT_EQ(h.reporter->reports[1].message, "Failed to start VPN connection");
  EXPECT_EQ(h.reporter->reports[0].vpnStatus, "disconnected");
  EXPECT_EQ(h.reporter->reports[1].keys.first().first, "selected_server_id");
  EXPECT_EQ(h.reporter->reports[1].keys.first().second, shortServerId(c.state().mapServers.first().id));
  EXPECT_TRUE(h.logger->hasCore("Windows runtime failed to stop conflicting app ThroneCore.exe (exit=1)"));
  EXPECT_TRUE(noCoreLeft());
}

TEST_F(ConnectFlowTest, RuntimeStartLimitCancelsAndUndoesTheStart) {
  // The core never opens its ports, and the 30 s ready limit outlasts the 1 s start limit, so the
  // start limit is what fails the connect.
  qputenv("FAKE_SING_BOX_MODE", "never-listen");
  settings.proxyReadyLimit = 30s;
  auto& c = start([](ControllerServices& s) { s.limits.runtimeStart = 1s; });
  // The timeout text gives the limit as hours:minutes:seconds with six fractional digits.
  EXPECT_EQ(toggle(), "TimeoutException after 0:00:01.000000: Desktop runtime start timed out");
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(proxyEnable(), "0");
  reportsArrive(2);
  EXPECT_EQ(h.reporter->reasons(), (QStringList{"windows_connect_failed", "connect_failed"}));
}

TEST_F(ConnectFlowTest, OverallLimitCancelsStopsAndNeverPublishesALateSuccess) {
  // The core listens only after 1500 ms, past the 700 ms overall limit; the overall limit's text
  // has no message of its own.
  qputenv("FAKE_SING_BOX_LISTEN_DELAY_MS", "1500");
  auto& c = start([](ControllerServices& s) { s.limits.connectOverall = 700ms; });
  EXPECT_EQ(toggle(), "TimeoutException after 0:00:00.700000: Future not completed");
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(proxyEnable(), "0");
  // Past the moment the core would have come up: still nothing connected.
  spinFor(2s);
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  EXPECT_FALSE(states.contains("connected"));
  EXPECT_TRUE(noCoreLeft());
  reportsArrive(1);
  // Only the controller's report is sent here, with no runtime report before it.
  EXPECT_EQ(h.reporter->reasons(), QStringList{"connect_failed"});
}

// Each case makes one wait before the start hang until hangs releases it, and puts a 300 ms limit
// on that wait. The connect must fail with that limit's text and send both reports.
TEST_F(ConnectFlowTest, WaitsBeforeTheStartHaveTheirLimitsAndTexts) {
  struct Case {
    const char* name;
    std::function<void(ControllerServices&)> adjust;
    QString text;
  };
  // Both the getter for existing preferences and the one that creates them hang, so neither path
  // can supply preferences.
  auto hangFacade = [this](ControllerServices& s) {
    AsyncServiceGetter<UserPreferences> hang = [this]() -> QCoro::Task<std::shared_ptr<UserPreferences>> {
      co_await hangs.wait();
      co_return std::shared_ptr<UserPreferences>{};
    };
    s.userPreferences = hang;
    s.createUserPreferences = hang;
    s.limits.loadPreferences = 300ms;
  };
  auto hangRuntime = [this](ControllerServices& s) {
    s.desktopRuntime = [this]() -> QCoro::Task<std::shared_ptr<DesktopProxyRuntime>> {
      co_await hangs.wait();
      co_return std::shared_ptr<DesktopProxyRuntime>{};
    };
    s.limits.obtainRuntime = 300ms;
  };
  const Case cases[] = {
      {"preferences", hangFacade, "TimeoutException after 0:00:00.300000: Loading user preferences timed out"},
      {"runtime", hangRuntime, "TimeoutException after 0:00:00.300000: Future not completed"},
  };
  for (const Case& c : cases) {
    // Clears the reports of the previous round so each round counts only its own.
    h.reporter->reports.clear();
    runtime = std::make_shared<DesktopProxyRuntime>(gate ? static_cast<CommandRunner&>(*gate) : *tools, paths, settings);
    // Built like start(), but without its command runner, conflict pause or state listener; the
    // case's adjust runs after the runtime getter is set, so a hanging getter replaces it.
    n = h.startedRoad([&](ControllerServices& s) {
      s.desktopRuntime = [this]() -> QCoro::Task<std::shared_ptr<DesktopProxyRuntime>> {
        std::shared_ptr<DesktopProxyRuntime> r = runtime;
        co_return r;
      };
      c.adjust(s);
    });
    ASSERT_TRUE(runTask(n->importVlessSourceDetailed(subs.url("/sub"))).success) << c.name;
    spinUntil([&] { return !n->state().isRefreshingPings; });
    EXPECT_EQ(toggle(), c.text) << c.name;
    EXPECT_EQ(n->state().connectionState, VpnConnectionState::disconnected) << c.name;
    reportsArrive(2);
    EXPECT_EQ(h.reporter->reasons(), (QStringList{"windows_connect_failed", "connect_failed"})) << c.name;
  }
  // The real limits give the product's texts.
  const ControllerLimits real;
  EXPECT_EQ(TimeoutError(real.connectOverall).textForm(), "TimeoutException after 0:01:15.000000: Future not completed");
  EXPECT_EQ(TimeoutError(real.obtainRuntime).textForm(), "TimeoutException after 0:00:08.000000: Future not completed");
  EXPECT_EQ(TimeoutError(real.loadPreferences, connect_text::kPreferencesTimedOut).textForm(),
            "TimeoutException after 0:00:08.000000: Loading user preferences timed out");
  EXPECT_EQ(TimeoutError(real.runtimeStart, connect_text::kRuntimeStartTimedOut).textForm(),
            "TimeoutException after 0:01:00.000000: Desktop runtime start timed out");
}

// The secure store's read of the proxy user never returns; after the 200 ms credentials limit the
// connect uses the configured fallback pair and still connects.
TEST_F(ConnectFlowTest, CredentialsThatDoNotArriveUseTheFallbackSetting) {
  // Checks the default fallback user name before this test overrides it.
  EXPECT_EQ(ControllerSettings{}.fallbackProxyCredentials.username, "qumbat_frisk");
  auto& c = start([](ControllerServices& s) {
    s.limits.loadCredentials = 200ms;
    s.settings.fallbackProxyCredentials = ProxyCredentials{QStringLiteral("fallback_user"), QStringLiteral("fallback_pass")};
  });
  h.secure->setReadBehaviour(prefs_keys::coreProxyUser, FakeSecureStore::Behaviour::hang);
  EXPECT_EQ(toggle(), std::nullopt);
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::connected);
  EXPECT_TRUE(h.logger->hasCore("Windows runtime step: credentials timeout, using local fallback",
                                DiagnosticsLogLevel::warn));
  // Lets the hung read finish before the test ends.
  h.secure->releaseHung();
}

// The core's 300 ms listen delay keeps the first connect running while a second toggle and a
// connect to another server are tried. Both return nullopt, and the log shows a single runtime
// start.
TEST_F(ConnectFlowTest, ASecondToggleWhileConnectingIsIgnored) {
  qputenv("FAKE_SING_BOX_LISTEN_DELAY_MS", "300");
  auto& c = start();
  // Left pending here; its result is taken below, after the other calls.
  auto first = c.toggleConnection();
  EXPECT_EQ(runTask(c.toggleConnection()), std::nullopt);
  EXPECT_EQ(runTask(c.connect(c.state().mapServers.last().id)), std::nullopt);
  EXPECT_EQ(runTask(std::move(first)), std::nullopt);
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::connected);
  EXPECT_EQ(c.state().connectedServerId, c.state().mapServers.first().id);
  int starts = 0;
  for (const QString& line : h.logger->core())
    if (line.startsWith("Windows runtime start: mode=")) ++starts;
  EXPECT_EQ(starts, 1);
}

// Waits until the runtime's start step is logged, then disconnects. The pending connect ends with
// nullopt rather than an error, and after a wait past the 800 ms listen delay, nothing has
// connected.
TEST_F(ConnectFlowTest, DisconnectDuringAConnectCancelsIt) {
  qputenv("FAKE_SING_BOX_LISTEN_DELAY_MS", "800");
  auto& c = start();
  auto connecting = c.toggleConnection();
  spinUntil([&] { return h.logger->hasCore("Windows runtime step: runtime.start()"); }, 5s);
  runTask(c.disconnect());
  EXPECT_EQ(runTask(std::move(connecting)), std::nullopt);
  spinFor(1s);
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  EXPECT_FALSE(states.contains("connected"));
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(proxyEnable(), "0");
}

TEST_F(ConnectFlowTest, AFailedStopIsReportedAndTheStateStillEndsDisconnected) {
  auto& c = start();
  EXPECT_EQ(toggle(), std::nullopt);
  ASSERT_EQ(c.state().connectionState, VpnConnectionState::connected);
  // The runtime folder cannot be made any more: the stop fails after it has
  // restored the proxy and ended the core.
  const QString folder = QDir(paths.appSupportDir).filePath("tamrik_core");
  // Moving the folder aside and putting a file in its place is what makes recreating the folder
  // fail.
  ASSERT_TRUE(QDir().rename(folder, folder + "_moved"));
  test::writeAll(folder, "not a folder");
  EXPECT_EQ(toggle(), std::nullopt);
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  EXPECT_EQ(c.state().sessionUsage, SessionUsage::zero());
  // Exactly one error-level line is logged.
  EXPECT_EQ(h.logger->core(DiagnosticsLogLevel::error), QStringList{"Disconnect failed"});
  reportsArrive(1);
  EXPECT_EQ(h.reporter->reasons(), QStringList{"disconnect_failed"});
  EXPECT_EQ(h.reporter->reports[0].message, "Failed to stop VPN connection");
  // The core that ran from the moved folder has ended.
  EXPECT_EQ(processesUnder(folder + "_moved"), 0);
  EXPECT_EQ(proxyEnable(), "0");
  // Puts the folder back so the bed's cleanup finds it as it was.
  QFile::remove(folder);
  QDir().rename(folder + "_moved", folder);
}

// The core ends by itself while connected, in both modes: the state says
// disconnected (once, with no reconnect after it), the user's proxy is back, the
// usage stops, and the controller tells why with the core's last error line.
TEST_F(ConnectFlowTest, ACoreThatEndsWhileConnectedDisconnectsAndSaysWhy) {
  test::TempDir triggers;
  auto& c = start();
  // The outer optional records that coreStopped arrived; the inner one holds the core's last error
  // line, or none.
  std::optional<std::optional<QString>> told;
  QObject::connect(&c, &ProfileNotifier::coreStopped, [&](const std::optional<QString>& line) { told = line; });
  struct Case {
    ConnectionRunMode mode;
    const char* exitError;  // "": the core leaves no error line
    const char* server;     // the proxy set before the connect
  };
  const Case cases[] = {
      {ConnectionRunMode::proxy, "router: stand-in lost its way", "corp-proxy:8080"},
      {ConnectionRunMode::proxy, "", "corp-proxy:8080"},
      {ConnectionRunMode::tun, "inbound/tun[tun-in]: stand-in lost the device", "127.0.0.1:7890"},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.exitError);
    // Each round gets its own trigger file; the core keeps running until that file appears.
    const QString trigger = triggers.file(QStringLiteral("exit-%1").arg(++round));
    qputenv("FAKE_SING_BOX_MODE", "warn-on-exit");
    qputenv("FAKE_SING_BOX_EXIT_WHEN_FILE", trigger.toUtf8());
    qputenv("FAKE_SING_BOX_EXIT_ERROR", k.exitError);
    qputenv("FAKE_SING_BOX_STATS", "1000,250");
    runTask(c.setConnectionRunMode(k.mode));
    // The user's proxy is enabled with a server before each connect, so the stop must restore
    // these values rather than the SetUp default.
    tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
    tools->setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QString::fromUtf8(k.server)});
    told.reset();
    // Restarts the recorded words from the disconnected state the previous round left.
    states = QStringList{"disconnected"};
    EXPECT_EQ(toggle(), std::nullopt);
    ASSERT_EQ(c.state().connectionState, VpnConnectionState::connected);
    // Usage must be flowing before the core ends, so the check that it returns to zero means
    // something.
    ASSERT_TRUE(spinUntil([&] { return c.state().sessionUsage.rxBytes > 0; }, 10s));

    test::writeAll(trigger, "");
    ASSERT_TRUE(spinUntil([&] { return told.has_value(); }, 20s));
    const ProfileUiState s = c.state();
    EXPECT_EQ(s.connectionState, VpnConnectionState::disconnected);
    EXPECT_FALSE(s.connectedServerId);
    EXPECT_EQ(s.sessionUsage, SessionUsage::zero());
    // A single disconnected word, with no connecting after it, shows that nothing reconnected.
    EXPECT_EQ(states, (QStringList{"disconnected", "connecting", "connected", "disconnected"}));
    // The proxy and the rest of the stop follow the word.
    ASSERT_TRUE(spinUntil([&] { return !runtime->isRunning(); }, 20s));
    EXPECT_EQ(proxyEnable(), "1");
    EXPECT_EQ(tools->value(QStringLiteral("ProxyServer"))->data, QString::fromUtf8(k.server));
    EXPECT_FALSE(runtime->isPollingStats());
    EXPECT_TRUE(noCoreLeft());
    // An empty exitError means the core leaves no error line, so coreStopped carries none.
    if (*k.exitError) {
      ASSERT_TRUE(told->has_value());
      EXPECT_TRUE((*told)->startsWith(QStringLiteral("FATAL["))) << (*told)->toStdString();
      EXPECT_TRUE((*told)->endsWith(QString::fromUtf8(k.exitError))) << (*told)->toStdString();
    } else {
      EXPECT_FALSE(told->has_value());
    }
    EXPECT_TRUE(h.logger->hasCore(QStringLiteral("Core stopped while connected"), DiagnosticsLogLevel::error));
  }
  // Nothing came back up by itself meanwhile.
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  EXPECT_TRUE(noCoreLeft());
}

// Putting the proxy back is slow (held here until the test lets it go): the
// user sees disconnected, and hears why, before it even begins; the proxy comes
// back afterwards.
TEST_F(ConnectFlowTest, ACoreThatEndsWhileConnectedIsShownDisconnectedBeforeTheProxyIsBack) {
  test::TempDir triggers;
  const QString trigger = triggers.file(QStringLiteral("exit"));
  qputenv("FAKE_SING_BOX_EXIT_WHEN_FILE", trigger.toUtf8());
  qputenv("FAKE_SING_BOX_EXIT_ERROR", "router: stand-in lost its way");
  // Set before start() so that the runtime's commands pass through the gate.
  gate = std::make_unique<GatedRunner>(*tools);
  auto& c = start();
  std::optional<std::optional<QString>> told;
  int heldAtWord = -1;
  VpnConnectionState stateAtWord = VpnConnectionState::connected;
  QObject scope;  // the listener ends with this test, whatever it asserts
  QObject::connect(&c, &ProfileNotifier::coreStopped, &scope, [&](const std::optional<QString>& line) {
    told = line;
    heldAtWord = gate->held;
    stateAtWord = c.state().connectionState;
  });
  tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
  tools->setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("corp-proxy:8080")});
  EXPECT_EQ(toggle(), std::nullopt);
  ASSERT_EQ(c.state().connectionState, VpnConnectionState::connected);
  // The value the connect set; it must stay in place until the restore is let through.
  const QString ours = tools->value(QStringLiteral("ProxyServer"))->data;
  ASSERT_NE(ours, QStringLiteral("corp-proxy:8080"));

  gate->closed = true;
  // Reopens the gate when the test ends, even after a failed assertion, so the held restore can
  // finish and teardown does not block.
  struct Reopen {
    GatedRunner& runner;
    ~Reopen() { runner.closed = false; }
  } reopen{*gate};
  test::writeAll(trigger, "");
  ASSERT_TRUE(spinUntil([&] { return told.has_value(); }, 20s));
  // Told, and shown disconnected, before the first command of the restore.
  EXPECT_EQ(heldAtWord, 0);
  EXPECT_EQ(stateAtWord, VpnConnectionState::disconnected);
  ASSERT_TRUE(told->has_value());
  EXPECT_TRUE((*told)->endsWith(QStringLiteral("router: stand-in lost its way"))) << (*told)->toStdString();
  // The restore has begun and is held; our proxy is still set.
  ASSERT_TRUE(spinUntil([&] { return gate->held > 0; }, 20s));
  EXPECT_EQ(tools->value(QStringLiteral("ProxyServer"))->data, ours);
  // The runtime still counts as running while its restore is held.
  EXPECT_TRUE(runtime->isRunning());

  gate->closed = false;
  ASSERT_TRUE(spinUntil([&] { return !runtime->isRunning(); }, 20s));
  EXPECT_EQ(proxyEnable(), "1");
  EXPECT_EQ(tools->value(QStringLiteral("ProxyServer"))->data, QStringLiteral("corp-proxy:8080"));
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(states, (QStringList{"disconnected", "connecting", "connected", "disconnected"}));
}

// A core that runs but never opens its ports: the connect fails saying so, and
// the runtime ends the core.
TEST_F(ConnectFlowTest, ACoreThatNeverListensFailsTheConnectSayingSo) {
  qputenv("FAKE_SING_BOX_MODE", "never-listen");
  // This 1 s ready limit is the one the error text names.
  settings.proxyReadyLimit = 1s;
  auto& c = start();
  EXPECT_EQ(toggle(), "sing-box core did not open its ports within 1 s");
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(proxyEnable(), "0");
}

// Servers the core cannot run, as their links arrive in a subscription: the
// importer lists them, and connecting (in either mode) fails at once with the
// refusal's text, without starting any core. The vision variant for UDP 443
// connects.
TEST_F(ConnectFlowTest, ServersTheCoreCannotRunAreRefusedWithTheirReason) {
  const QString uuid = test::uuidN(5);
  const struct {
    const char* note;
    QString link;
    std::optional<QString> text;  // none: connects
  } cases[] = {
      {"vision for udp 443", "vless://" + uuid + "@203.0.113.20:443?encryption=none&security=tls&sni=a.example"
                                                 "&flow=xtls-rprx-vision-udp443&type=tcp#V",
       std::nullopt},
      {"unknown flow", "vless://" + uuid + "@203.0.113.21:443?encryption=none&security=tls&sni=a.example"
                                           "&flow=xtls-rprx-evil&type=tcp#F",
       QStringLiteral("Invalid VPN configuration: VLESS flow xtls-rprx-evil is not supported")},
      {"unknown method", "ss://" + encodeBase64("no-such-cipher:secret") + "@203.0.113.22:8388#S",
       QStringLiteral("Invalid VPN configuration: Shadowsocks method no-such-cipher is not supported")},
      {"nul in sni", "vless://" + uuid + "@203.0.113.23:443?encryption=none&security=tls&sni=a%00b.example&type=tcp#N",
       QStringLiteral("Invalid VPN configuration: SNI (sni) holds a control character")},
      {"nul in path", "vless://" + uuid + "@203.0.113.24:443?encryption=none&security=tls&sni=a.example&type=ws"
                                          "&path=%2Fa%00b#P",
       QStringLiteral("Invalid VPN configuration: Path (path) holds a control character")},
  };
  // Each round replaces the list with one link and tries it in both run modes.
  auto& c = start();
  int round = 0;
  for (const auto& k : cases) {
    for (const ConnectionRunMode mode : {ConnectionRunMode::proxy, ConnectionRunMode::tun}) {
      SCOPED_TRACE(std::string(k.note) + (mode == ConnectionRunMode::tun ? " tun" : " proxy"));
      // A new route per round keeps each import's answer separate.
      const QString route = QStringLiteral("/refused-%1").arg(++round);
      subs.route(route, ScriptedResponse::text(200, k.link.toUtf8()));
      // ImportMode::replace leaves only this link's server in the list, so mapServers.first() is
      // that server.
      ASSERT_TRUE(runTask(c.importVlessSourceDetailed(subs.url(route), ImportMode::replace)).success);
      ASSERT_EQ(c.state().mapServers.size(), 1);  // the list shows it
      runTask(c.setConnectionRunMode(mode));
      const Server server = c.state().mapServers.first();
      const std::optional<QString> result = runTask(c.connect(server.id));
      EXPECT_EQ(result, k.text);
      if (k.text) {
        EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
        // Refused before any core ran: the start-error file has the one attempt.
        const QString file = QString::fromUtf8(test::readAll(bed.runtimeFile(QStringLiteral("last_start_error.txt"))));
        EXPECT_TRUE(file.contains(QStringLiteral("\nerror=Exception: ") + *k.text + u'\n')) << file.toStdString();
      } else {
        EXPECT_EQ(c.state().connectionState, VpnConnectionState::connected);
        const auto config = parseJson(test::readAll(bed.runtimeFile(QStringLiteral("sing-box-config.json"))));
        ASSERT_TRUE(config.has_value());
        // The accepted variant goes into the core's config under the flow name without its udp443
        // suffix.
        EXPECT_EQ((*config)["outbounds"][0]["flow"], "xtls-rprx-vision");
        // Disconnecting ends the core before the next round, so the noCoreLeft check below holds.
        runTask(c.disconnect());
      }
      EXPECT_TRUE(noCoreLeft());
    }
  }
}

// A core that ends at once fails the connect as soon as it has ended (the waits
// for it would outlast this test's limit), with the core's own error line.
TEST_F(ConnectFlowTest, ACoreThatEndsAtOnceFailsTheConnectWithItsErrorLine) {
  // The core exits straight away after printing the given error line. Both waits are set to 120 s,
  // so a pass shows the connect failed on the core's exit rather than on a limit.
  qputenv("FAKE_SING_BOX_MODE", "exit-immediately,warn-on-exit");
  qputenv("FAKE_SING_BOX_EXIT_ERROR", "start service: initialize outbound[0]: stand-in refuses");
  settings.proxyReadyLimit = 120s;
  settings.exitCodeWait = 120s;
  auto& c = start();
  EXPECT_EQ(toggle(),
            "Failed to start sing-box core: FATAL[0000] start service: initialize outbound[0]: stand-in refuses");
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::disconnected);
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(proxyEnable(), "0");
}

TEST_F(ConnectFlowTest, ChangesDuringASlowStartSurviveTheConnectedPublication) {
  // The 400 ms listen delay leaves time to change settings while the start is in progress.
  qputenv("FAKE_SING_BOX_LISTEN_DELAY_MS", "400");
  auto& c = start();
  auto connecting = c.toggleConnection();
  spinUntil([&] { return h.logger->hasCore("Windows runtime step: runtime.start()"); }, 5s);
  // Settings changed mid-start must still be in the state after connected is published, not
  // overwritten by a copy taken before the change.
  runTask(c.setMuxEnabled(true));
  runTask(c.setMapMode(true));
  EXPECT_EQ(runTask(std::move(connecting)), std::nullopt);
  EXPECT_EQ(c.state().connectionState, VpnConnectionState::connected);
  EXPECT_TRUE(c.state().profile->muxEnabled);
  EXPECT_TRUE(c.state().defaultMapMode);
  EXPECT_FALSE(c.state().isRefreshingPings);
}

}  // namespace
}  // namespace tamrik
