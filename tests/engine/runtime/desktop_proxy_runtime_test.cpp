// End to end: the runtime against the stand-in core and the stand-in Windows tools,
// in a temporary application folder. Every probe target is a loopback server.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <unistd.h>

#include "common/async.h"
#include "common/errors.h"
#include "engine/controller/road/road_controller_fixture.h"
#include "engine/proxy/windows_system_proxy.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "engine/speedtest/speed_test_service.h"
#include "platform/windows_tools_standin.h"
#include "servers/network/core_proxy_auth.h"
#include "support/async_test.h"
#include "support/engine/standin_runtime_bed.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using test::processesUnder;
using test::runTask;
using test::spinUntil;

int socketCount(qint64 pid) {
  int count = 0;
  QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
  for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)) {
    char buffer[128] = {};
    const QByteArray path = fds.filePath(fd).toLocal8Bit();
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof(buffer) - 1);
    if (n > 0 && QByteArray(buffer, static_cast<int>(n)).startsWith("socket:")) ++count;
  }
  return count;
}

VpnConfig sampleConfig(const QString& host = QStringLiteral("203.0.113.10"), int port = 443) {
  VpnConfig config;
  config.server.id = QStringLiteral("server-1");
  config.server.name = QStringLiteral("Test");
  config.server.ipAddress = host;
  config.server.countryCode = QStringLiteral("NL");
  config.server.vless.userId = QStringLiteral("11111111-2222-3333-4444-555555555555");
  config.server.vless.host = host;
  config.server.vless.port = port;
  config.server.vless.protocol = QStringLiteral("vless");
  config.server.vless.security = QStringLiteral("none");
  config.server.vless.network = QStringLiteral("tcp");
  return config;
}

QString errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
  return {};
}

// Passes everything on and notes, for every core it starts, the TUN interface name
// and stack of the configuration it was started with.
class RecordingRunner final : public CommandRunner {
 public:
  explicit RecordingRunner(CommandRunner& inner) : m_inner(inner) {}
  QCoro::Task<CommandResult> run(CommandSpec spec) override { co_return co_await m_inner.run(std::move(spec)); }
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText) override {
    if (spec.arguments.size() == 3) {
      const auto config = parseJson(test::readAll(spec.arguments[2]));
      for (const auto& inbound : config ? (*config)["inbounds"] : Json::array()) {
        if (inbound.value("type", "") != "tun") continue;
        attempts.append(QString::fromStdString(inbound.value("interface_name", "")) + u'/' +
                        QString::fromStdString(inbound.value("stack", "")));
        addresses.insert(dumpJson(inbound["address"]));
      }
    }
    std::unique_ptr<ChildProcess> child = co_await m_inner.start(std::move(spec), errorText);
    if (child) children.append(child.get());
    // The core's output is held until the runtime listens, so a line it printed
    // before this reaches the runtime in its first wait.
    for (int i = 0; handOverWhen && child && !handOverWhen() && i < 4000; ++i) co_await sleepFor(5ms);
    co_return child;
  }
  QStringList attempts;
  QSet<QString> addresses;
  QList<QPointer<ChildProcess>> children;  // every core started, while it lasts
  // The core is handed to the runtime only once this holds (or a hang's limit).
  std::function<bool()> handOverWhen;

 private:
  CommandRunner& m_inner;
};

class DesktopRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bed.installed());
    probes.route(QStringLiteral("/connecttest.txt"), test::ScriptedResponse::text(200, "Microsoft Connect Test"));
    settings.targets.urls = {probes.url(QStringLiteral("/generate_204")), probes.url(QStringLiteral("/connecttest.txt"))};
    // Short: a core that exits at once is reported when its port wait ends.
    settings.proxyReadyLimit = 2s;
    settings.tunReadyLimit = 1s;
  }

  void TearDown() override {
    if (runtime) runTask(runtime->dispose());
  }

  DesktopProxyRuntime& make() {
    runtime = std::make_unique<DesktopProxyRuntime>(*runner, paths, settings, clock);
    QObject::connect(runtime.get(), &DesktopProxyRuntime::statsChanged,
                     [this](const DesktopRuntimeStats& stats) { events.append(stats); });
    return *runtime;
  }

  // The runtimes made from here on have their core starts recorded; the recorder
  // outlives them.
  RecordingRunner& recordStarts() {
    recorder = std::make_unique<RecordingRunner>(*tools);
    runner = recorder.get();
    return *recorder;
  }

  QString runtimeFile(const QString& name) const { return bed.runtimeFile(name); }
  QString startErrorFile() const { return QString::fromUtf8(test::readAll(runtimeFile(QStringLiteral("last_start_error.txt")))); }
  std::optional<WindowsRegistryValue> reg(const QString& name) const { return tools->value(name); }
  bool noCoreLeft() const { return bed.noCoreLeft(); }

  test::StandinRuntimeBed bed;
  AppPaths& paths = bed.paths;
  WindowsToolsStandIn* tools = bed.tools.get();
  CommandRunner* runner = bed.tools.get();
  test::HttpTestServer& probes = bed.probes;
  DesktopRuntimeSettings& settings = bed.settings;
  SystemClock& clock = SystemClock::instance();
  std::unique_ptr<RecordingRunner> recorder;
  std::unique_ptr<DesktopProxyRuntime> runtime;
  QList<DesktopRuntimeStats> events;
};

TEST_F(DesktopRuntimeTest, ProxyModeRunsRelaysCountsAndStopsClean) {
  tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
  tools->setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("corp-proxy:8080")});
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));

  const int port = settings.proxyPortFirst;
  EXPECT_EQ(CoreProxyAuth::coreSocksPort(), port);
  EXPECT_TRUE(rt.isRunning());
  EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("1"));
  EXPECT_EQ(reg(QStringLiteral("ProxyServer"))->data, WindowsSystemProxy::managedProxyServer(port));
  ASSERT_FALSE(events.isEmpty());
  EXPECT_EQ(events.first(), DesktopRuntimeStats{});
  // The configuration holds the server's credentials: owner-only.
  const auto permissions = QFile(runtimeFile(QStringLiteral("sing-box-config.json"))).permissions();
  EXPECT_TRUE(permissions.testFlag(QFileDevice::ReadOwner));
  EXPECT_EQ(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                           QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
            QFileDevice::Permissions());

  // Real bytes through the mixed inbound to a loopback site.
  test::HttpTestServer site;
  const QByteArray body(200'000, 'x');
  site.route(QStringLiteral("/big"), test::ScriptedResponse::text(200, body));
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(port)));
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(site.url(QStringLiteral("/big")))));
  ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }, 5s));
  EXPECT_EQ(reply->readAll().size(), body.size());
  reply->deleteLater();
  EXPECT_TRUE(spinUntil([&] { return !events.isEmpty() && events.last().downloadBytes >= body.size(); }, 2s))
      << (events.isEmpty() ? 0 : events.last().downloadBytes);
  EXPECT_GT(events.last().uploadBytes, 0);

  const qint64 pid = rt.corePid();
  ASSERT_GT(pid, 0);
  runTask(rt.stop());
  EXPECT_FALSE(rt.isRunning());
  EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)) &&
               !processesUnder(runtimeFile(QString())).isEmpty());
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("1"));
  EXPECT_EQ(reg(QStringLiteral("ProxyServer"))->data, QStringLiteral("corp-proxy:8080"));
  EXPECT_EQ(CoreProxyAuth::coreSocksPort(), 10808);
  EXPECT_EQ(rt.mode(), DesktopRuntimeMode::proxy);
}

// Each start looks for stray cores of its folder once when no core ran before
// it (the stop it begins with has just looked), and again after ending a core it
// replaces; the stop looks once more.
TEST_F(DesktopRuntimeTest, AStartLooksForStrayCoresOnceUnlessItEndedACoreFirst) {
  // A connect first asks whether other VPN clients run, as its conflict check does.
  CommandSpec conflicts;
  conflicts.program = QStringLiteral("tasklist");
  conflicts.arguments = {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq other-vpn.exe"), QStringLiteral("/NH")};
  conflicts.timeout = 5s;
  runTask(tools->run(conflicts));
  ASSERT_EQ(tools->processReadings(), 1);
  auto& rt = make();
  const auto strayQueries = [&] { return tools->count(WindowsToolCall::strayCoreQuery); };
  const int atCreation = strayQueries();  // the clean-up after an earlier run
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  EXPECT_EQ(strayQueries(), atCreation + 1);
  // No stray core was there: that one reading of the host's processes served all.
  EXPECT_EQ(tools->processReadings(), 1);
  const qint64 first = rt.corePid();
  ASSERT_GT(first, 0);
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  EXPECT_EQ(strayQueries(), atCreation + 3);
  EXPECT_NE(rt.corePid(), first);
  EXPECT_TRUE(rt.isRunning());
  runTask(rt.stop());
  EXPECT_EQ(strayQueries(), atCreation + 4);
  EXPECT_TRUE(noCoreLeft());
}

// A configuration left world-readable by an earlier run, and held open by some
// other reader: the new one is a file of its own, owner-only from its first byte,
// so that reader never sees the new credentials.
TEST_F(DesktopRuntimeTest, TheConfigurationIsANewOwnerOnlyFileNeverTheOldOneRewritten) {
  const QString config = runtimeFile(QStringLiteral("sing-box-config.json"));
  ASSERT_TRUE(QDir().mkpath(runtimeFile(QString())));
  test::writeAll(config, "old");
  ASSERT_TRUE(QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
  QFile reader(config);
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  ASSERT_TRUE(rt.isRunning());

  EXPECT_EQ(reader.readAll(), QByteArray("old"));
  EXPECT_TRUE(test::readAll(config).contains("\"outbounds\""));
  EXPECT_EQ(QFile(config).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                           QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
            QFileDevice::Permissions());
}

TEST_F(DesktopRuntimeTest, AllLocalProxyPortsTakenGivesTheFixedText) {
  // The whole range the runtime searches, from this test's own block.
  std::vector<std::unique_ptr<QTcpServer>> holders;
  for (int port = settings.proxyPortFirst; port < settings.proxyPortFirst + 41; ++port) {
    auto holder = std::make_unique<QTcpServer>();
    holder->listen(QHostAddress::LocalHost, static_cast<quint16>(port));  // one already taken counts as well
    holders.push_back(std::move(holder));
  }
  auto& rt = make();
  EXPECT_EQ(errorOf([&] { runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy)); }),
            QStringLiteral("No free local port found for desktop core. Close other proxy apps and try again."));
  EXPECT_FALSE(QFile::exists(runtimeFile(QStringLiteral("sing-box-config.json"))));
}

TEST_F(DesktopRuntimeTest, ApiPortFallsBackToTheSecondRange) {
  std::vector<std::unique_ptr<QTcpServer>> holders;
  for (int port = settings.apiPortFirst; port < settings.apiPortFirst + 41; ++port) {
    holders.push_back(std::make_unique<QTcpServer>());
    holders.back()->listen(QHostAddress::LocalHost, static_cast<quint16>(port));
  }
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  EXPECT_GE(rt.apiPort(), settings.apiPortFallbackFirst);
  EXPECT_LT(rt.apiPort(), settings.apiPortFallbackFirst + 41);
}

TEST_F(DesktopRuntimeTest, CoreExitingAtOnceFailsWithItsExitCode) {
  qputenv("FAKE_SING_BOX_MODE", "exit-immediately");
  qputenv("FAKE_SING_BOX_EXIT_CODE", "3");
  auto& rt = make();
  EXPECT_EQ(errorOf([&] { runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy)); }),
            QStringLiteral("Failed to start sing-box core: core exited with code 3"));
  const QString file = startErrorFile();
  EXPECT_TRUE(file.contains(QStringLiteral("\nmode=proxy\ntun_stack=system\ntun_interface=tamrik-tun\n"
                                           "error=Exception: Failed to start sing-box core: core exited with code 3\n"
                                           "reason=Exception: Failed to start sing-box core: core exited with code 3\n"
                                           "recent_logs:\n(empty)\n")))
      << file.toStdString();
  EXPECT_TRUE(noCoreLeft());
}

// A core that ends during its start ends the attempt at once (the waits for it
// would outlast this test's own limit), and the failure names the core's last
// error-level line, never a warning printed after it; without one, the exit code.
TEST_F(DesktopRuntimeTest, CoreEndingDuringTheStartFailsAtOnceWithItsErrorLine) {
  settings.proxyReadyLimit = 120s;
  settings.exitCodeWait = 120s;
  struct Case {
    const char* exitError;  // nullptr: none set
    const char* expected;
  };
  const Case cases[] = {
      {"start service: initialize outbound[0]: stand-in told to fail",
       "Failed to start sing-box core: FATAL[0000] start service: initialize outbound[0]: stand-in told to fail"},
      {nullptr, "Failed to start sing-box core: core exited with code 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    qputenv("FAKE_SING_BOX_MODE", "exit-immediately,warn-on-exit");
    qputenv("FAKE_SING_BOX_EXIT_CODE", "3");
    if (c.exitError) {
      qputenv("FAKE_SING_BOX_EXIT_ERROR", c.exitError);
    } else {
      qunsetenv("FAKE_SING_BOX_EXIT_ERROR");
    }
    auto& rt = make();
    EXPECT_EQ(errorOf([&] { runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy)); }),
              QString::fromUtf8(c.expected));
    EXPECT_TRUE(startErrorFile().contains(QStringLiteral("WARN[0000] legacy DNS servers is deprecated")));
    EXPECT_TRUE(noCoreLeft());
    runTask(rt.dispose());
    runtime.reset();
  }
}

// Every stack and interface name gets its turn: the first attempts' cores end at
// once, and the attempt that works comes long before any wait would have ended.
TEST_F(DesktopRuntimeTest, TunAttemptsWhoseCoresEndGiveWayAtOnceToALaterOneThatConnects) {
  qputenv("FAKE_SING_BOX_FAIL_STACKS", "(none),system");
  settings.tunReadyLimit = 120s;
  RecordingRunner& recorder = recordStarts();
  make();
  runTask(runtime->start(sampleConfig(), DesktopRuntimeMode::tun));
  EXPECT_TRUE(runtime->isRunning());
  EXPECT_EQ(recorder.attempts, (QStringList{QStringLiteral("/system"), QStringLiteral("/gvisor"), QStringLiteral("/mixed"),
                                           QStringLiteral("tamrik-tun/system"), QStringLiteral("tamrik-tun/gvisor")}));
}

// The core ends by itself while it serves: the runtime stops (the user's proxy
// back, polling ended, nothing left running) and says so once, with the core's
// last error line when it left one; a warning after it does not count.
TEST_F(DesktopRuntimeTest, CoreEndingWhileRunningStopsEverythingAndSaysWhy) {
  test::TempDir triggers;
  struct Case {
    DesktopRuntimeMode mode;
    const char* exitError;  // nullptr: none set (the core panics)
    const char* line;       // the reported line's end; "" for none
  };
  const Case cases[] = {
      {DesktopRuntimeMode::proxy, "router: stand-in lost its way", "router: stand-in lost its way"},
      {DesktopRuntimeMode::proxy, nullptr, "panic: runtime error: invalid memory address or nil pointer dereference"},
      {DesktopRuntimeMode::proxy, "", ""},
      {DesktopRuntimeMode::tun, "inbound/tun[tun-in]: stand-in lost the device", "stand-in lost the device"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const QString trigger = triggers.file(QStringLiteral("exit-%1").arg(++round));
    qputenv("FAKE_SING_BOX_MODE", "warn-on-exit");
    qputenv("FAKE_SING_BOX_EXIT_WHEN_FILE", trigger.toUtf8());
    if (c.exitError) {
      qputenv("FAKE_SING_BOX_EXIT_ERROR", c.exitError);
    } else {
      qunsetenv("FAKE_SING_BOX_EXIT_ERROR");
    }
    // The user's proxy; in TUN mode another program's loopback one, switched off meanwhile.
    const bool tun = c.mode == DesktopRuntimeMode::tun;
    const QString server = tun ? QStringLiteral("127.0.0.1:7890") : QStringLiteral("corp-proxy:8080");
    tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
    tools->setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), server});
    auto& rt = make();
    QStringList reported;
    QStringList proxyAtWord;
    bool pollingAtWord = false;
    const auto proxyNow = [&] {
      return QStringList{reg(QStringLiteral("ProxyEnable")).value_or(WindowsRegistryValue{}).data,
                         reg(QStringLiteral("ProxyServer")).value_or(WindowsRegistryValue{}).data};
    };
    QObject::connect(&rt, &DesktopProxyRuntime::coreStopped, [&](const QString& line) {
      reported.append(line);
      proxyAtWord = proxyNow();
      pollingAtWord = rt.isPollingStats();
    });
    runTask(rt.start(sampleConfig(), c.mode));
    ASSERT_TRUE(rt.isPollingStats());
    EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, tun ? QStringLiteral("0") : QStringLiteral("1"));
    const QStringList ours = proxyNow();

    test::writeAll(trigger, "");
    ASSERT_TRUE(spinUntil([&] { return !reported.isEmpty(); }, 20s));
    // The word comes first, before the proxy is put back (which takes seconds on
    // Windows) and before the polling ends; both follow.
    EXPECT_EQ(proxyAtWord, ours);
    EXPECT_TRUE(pollingAtWord);
    ASSERT_TRUE(spinUntil([&] { return !rt.isRunning(); }, 20s));
    EXPECT_FALSE(rt.isPollingStats());
    EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("1"));
    EXPECT_EQ(reg(QStringLiteral("ProxyServer"))->data, server);
    EXPECT_TRUE(noCoreLeft());
    ASSERT_EQ(reported.size(), 1);
    const QString line = QString::fromUtf8(c.line);
    EXPECT_TRUE(line.isEmpty() ? reported.first().isEmpty() : reported.first().endsWith(line))
        << reported.first().toStdString();
    EXPECT_FALSE(reported.first().contains(QStringLiteral("deprecated")));

    // A stop of our own afterwards (and of a healthy core) reports nothing.
    runTask(rt.stop());
    EXPECT_EQ(reported.size(), 1);
    runTask(rt.dispose());
    runtime.reset();
  }
}

// The core's end while it serves starts the clean-up inside the delivery of its
// own end: the core's objects (the child and its QProcess) must last until that
// delivery has returned, and go afterwards.
TEST_F(DesktopRuntimeTest, ACoreEndingWhileConnectedOutlivesItsOwnEndSignal) {
  test::TempDir triggers;
  const QString trigger = triggers.file(QStringLiteral("exit"));
  qputenv("FAKE_SING_BOX_MODE", "warn-on-exit");
  qputenv("FAKE_SING_BOX_EXIT_WHEN_FILE", trigger.toUtf8());
  qunsetenv("FAKE_SING_BOX_EXIT_ERROR");
  RecordingRunner& recorder = recordStarts();
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  ASSERT_EQ(recorder.children.size(), 1);
  const QPointer<ChildProcess> core = recorder.children.first();
  ASSERT_TRUE(core);
  const QPointer<QProcess> process = core->findChild<QProcess*>();
  ASSERT_TRUE(process);
  // Connected after the runtime: runs after its clean-up started, in the same delivery.
  bool delivered = false;
  bool aliveAfterTheCleanUpStarted = false;
  QObject::connect(process, &QProcess::finished, [&] {
    delivered = true;
    aliveAfterTheCleanUpStarted = core && process;
  });
  test::writeAll(trigger, "");
  ASSERT_TRUE(spinUntil([&] { return !rt.isRunning(); }, 20s));
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(aliveAfterTheCleanUpStarted);
  EXPECT_TRUE(spinUntil([&] { return !core && !process; }));
  EXPECT_TRUE(noCoreLeft());
  qunsetenv("FAKE_SING_BOX_MODE");
  qunsetenv("FAKE_SING_BOX_EXIT_WHEN_FILE");
}

TEST_F(DesktopRuntimeTest, AccessDeniedInTunModeEndsAfterOneAttempt) {
  qputenv("FAKE_SING_BOX_MODE", "access-denied,ansi");
  auto& rt = make();
  const QString error = errorOf([&] { runTask(rt.start(sampleConfig(), DesktopRuntimeMode::tun)); });
  EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to start sing-box core: FATAL[0000] start service: start inbound/tun[")))
      << error.toStdString();
  EXPECT_TRUE(error.endsWith(QStringLiteral("configure tun interface: Access is denied."))) << error.toStdString();
  EXPECT_FALSE(error.contains(QStringLiteral("Exception:")));
  EXPECT_FALSE(error.contains(u'\x1b'));
  const QString file = startErrorFile();
  const QString line = error.mid(QStringLiteral("Failed to start sing-box core: ").size());
  // The first attempt: no interface name, the "system" stack.
  EXPECT_TRUE(file.contains(QStringLiteral("\nmode=tun\ntun_stack=system\ntun_interface=\n"))) << file.toStdString();
  EXPECT_TRUE(file.contains(QStringLiteral("\nreason=") + line + u'\n')) << file.toStdString();
  EXPECT_TRUE(file.contains(QStringLiteral("\nrecent_logs:\n  ") + line + u'\n')) << file.toStdString();
  EXPECT_TRUE(noCoreLeft());
}

TEST_F(DesktopRuntimeTest, ElevationRefusalFailsBeforeAnything) {
  settings.elevationProbe = []() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; };
  auto& rt = make();
  EXPECT_EQ(errorOf([&] { runTask(rt.start(sampleConfig(), DesktopRuntimeMode::tun)); }),
            QStringLiteral("TUN mode requires administrator rights on Windows. Run Tamrik as Administrator and try again."));
  EXPECT_TRUE(events.isEmpty());
}

TEST_F(DesktopRuntimeTest, FailingFirstTunStackSucceedsOnTheNext) {
  qputenv("FAKE_SING_BOX_FAIL_STACKS", "system");
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::tun));
  EXPECT_TRUE(rt.isRunning());
  EXPECT_EQ(rt.mode(), DesktopRuntimeMode::tun);
  EXPECT_EQ(CoreProxyAuth::coreSocksPort(), 10808);
  const QString file = startErrorFile();
  EXPECT_TRUE(file.contains(QStringLiteral("\ntun_stack=system\ntun_interface=\n"))) << file.toStdString();
  EXPECT_TRUE(file.contains(QStringLiteral("device busy")));
  const auto config = parseJson(test::readAll(runtimeFile(QStringLiteral("sing-box-config.json"))));
  ASSERT_TRUE(config.has_value());
  bool gvisor = false;
  for (const auto& inbound : (*config)["inbounds"]) {
    if (inbound.value("type", "") == "tun") gvisor = inbound.value("stack", "") == "gvisor" && !inbound.contains("interface_name");
  }
  EXPECT_TRUE(gvisor) << dumpJson((*config)["inbounds"]).toStdString();
}

// In TUN mode the document the core runs leaves the connections to the
// process's speed-test host out of the own processes' direct rule.
TEST_F(DesktopRuntimeTest, TunDocumentLeavesTheSpeedTestsHostOutOfTheOwnProcessRule) {
  const SpeedTestEndpoints before = SpeedTestEndpoints::defaults();
  SpeedTestEndpoints::setDefaults({QStringLiteral("https://Speed.Example:8443/base")});
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::tun));
  SpeedTestEndpoints::setDefaults(before);
  ASSERT_TRUE(rt.isRunning());
  const auto config = parseJson(test::readAll(runtimeFile(QStringLiteral("sing-box-config.json"))));
  ASSERT_TRUE(config.has_value());
  Json own;
  for (const auto& rule : (*config)["route"]["rules"]) {
    if (rule.value("type", "") == "logical") own = rule;
  }
  ASSERT_TRUE(own.is_object()) << dumpJson((*config)["route"]).toStdString();
  EXPECT_EQ(own["outbound"], "direct");
  EXPECT_EQ(own["rules"][1]["domain"], Json::array({"speed.example"}));
  EXPECT_EQ(own["rules"][1]["invert"], true);
}

TEST_F(DesktopRuntimeTest, NonFatalTunFailuresTryTwelveCombinationsInOrder) {
  qputenv("FAKE_SING_BOX_FAIL_STACKS", "system,gvisor,mixed");
  settings.tunReadyLimit = 100ms;
  RecordingRunner& recorder = recordStarts();
  make();
  const QString error = errorOf([&] { runTask(runtime->start(sampleConfig(), DesktopRuntimeMode::tun)); });
  const QString busy = QStringLiteral("FATAL[0000] start service: start inbound/tun[");
  EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to start sing-box core: ") + busy)) << error.toStdString();
  // The core's line once, not repeated after the attempt's text that names it.
  EXPECT_TRUE(error.endsWith(QStringLiteral("configure tun interface: device busy"))) << error.toStdString();
  EXPECT_EQ(error.count(QStringLiteral("device busy")), 1) << error.toStdString();
  ASSERT_EQ(recorder.attempts.size(), 12) << recorder.attempts.join(u' ').toStdString();
  // The API port's name as this host's kernel takes it (at most 15 bytes on Linux).
  const QString api = tunInterfaceNames(settings.apiPortFirst, 0, hostCorePlatform())[2];
  EXPECT_TRUE(api.startsWith(QStringLiteral("tamrik-tun-")));
  EXPECT_TRUE(QString::number(settings.apiPortFirst).endsWith(api.mid(11))) << api.toStdString();
  EXPECT_EQ(recorder.attempts.mid(0, 7),
            (QStringList{QStringLiteral("/system"), QStringLiteral("/gvisor"), QStringLiteral("/mixed"),
                         QStringLiteral("tamrik-tun/system"), QStringLiteral("tamrik-tun/gvisor"),
                         QStringLiteral("tamrik-tun/mixed"), api + QStringLiteral("/system")}));
  EXPECT_TRUE(recorder.attempts.last().startsWith(QStringLiteral("tamrik-tun-")));
  EXPECT_TRUE(recorder.attempts.last().endsWith(QStringLiteral("/mixed")));
  EXPECT_EQ(recorder.addresses.size(), 12);  // every attempt its own prefixes
#ifdef Q_OS_LINUX
  for (const QString& attempt : recorder.attempts) {
    EXPECT_LE(attempt.section(u'/', 0, 0).toUtf8().size(), 15) << attempt.toStdString();
  }
#endif
}

TEST_F(DesktopRuntimeTest, BlockedTunOutboundFailsTheAttemptAndTheNextOneRuns) {
  RecordingRunner& recorder = recordStarts();
  // The probes fail while the first attempt's core runs, and pass from the second on.
  probes.route(QStringLiteral("/generate_204"), [&recorder](const test::RecordedRequest&) {
    return test::ScriptedResponse::text(recorder.attempts.size() >= 2 ? 204 : 503, "");
  });
  settings.targets.urls = {probes.url(QStringLiteral("/generate_204"))};
  const test::LoopbackPortBlock unanswered(1);
  ASSERT_NE(unanswered.base(), 0);
  settings.targets.rawTargets = {{QStringLiteral("127.0.0.1"), static_cast<quint16>(unanswered.base())}};
  settings.tunOutboundLimit = 700ms;
  make();
  runTask(runtime->start(sampleConfig(), DesktopRuntimeMode::tun));
  EXPECT_TRUE(runtime->isRunning());
  EXPECT_EQ(recorder.attempts, (QStringList{QStringLiteral("/system"), QStringLiteral("/gvisor")}));
  const QString file = startErrorFile();
  EXPECT_TRUE(file.contains(QStringLiteral("\ntun_stack=system\n"))) << file.toStdString();
  EXPECT_TRUE(file.contains(QStringLiteral("\nerror=Exception: TUN outbound check failed. Core is running, but outbound "
                                           "traffic is blocked.\n")))
      << file.toStdString();
  runTask(runtime->dispose());
  runtime.reset();
}

TEST_F(DesktopRuntimeTest, TunAttemptsStopAtTheStartDeadline) {
  // A core that runs but never listens: the first attempt's wait for it is cut
  // short by the deadline, so the deadline has passed when the next attempt would
  // begin, however slow the host.
  qputenv("FAKE_SING_BOX_MODE", "never-listen");
  settings.tunReadyLimit = 30s;
  settings.startDeadline = 1200ms;
  RecordingRunner& recorder = recordStarts();
  auto& rt = make();
  EXPECT_EQ(errorOf([&] { runTask(rt.start(sampleConfig(), DesktopRuntimeMode::tun)); }),
            QStringLiteral("sing-box startup timed out"));
  EXPECT_EQ(recorder.attempts, QStringList{QStringLiteral("/system")});
  EXPECT_TRUE(noCoreLeft());
}

// A core that runs but never opens its ports did not exit: the failure says what
// happened, with the core's last error line when it printed one, and the
// start-error file says the same. The runtime ends the core.
TEST_F(DesktopRuntimeTest, ACoreThatNeverListensFailsWithWhatHappened) {
  settings.proxyReadyLimit = 1s;
  const QString text = QStringLiteral("sing-box core did not open its ports within 1 s");
  for (const char* waitError : {static_cast<const char*>(nullptr), "dns: stand-in cannot reach the resolver"}) {
    SCOPED_TRACE(waitError ? waitError : "no error line");
    qputenv("FAKE_SING_BOX_MODE", "never-listen");
    const QString said = runtimeFile(QStringLiteral("standin-waiting"));
    QFile::remove(said);
    RecordingRunner& recorder = recordStarts();
    if (waitError) {
      qputenv("FAKE_SING_BOX_WAIT_ERROR", waitError);
      recorder.handOverWhen = [said] { return QFile::exists(said); };
    } else {
      qunsetenv("FAKE_SING_BOX_WAIT_ERROR");
    }
    auto& rt = make();
    const QString error = errorOf([&] { runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy)); });
    const QString file = startErrorFile();
    EXPECT_TRUE(file.contains(QStringLiteral("\nerror=Exception: ") + error + u'\n')) << file.toStdString();
    if (waitError) {
      // "ERROR[0000] ..." as the core prints it.
      EXPECT_TRUE(error.startsWith(text + QStringLiteral(": ERROR["))) << error.toStdString();
      EXPECT_TRUE(error.endsWith(QStringLiteral("] ") + QString::fromUtf8(waitError))) << error.toStdString();
      const QString line = error.mid(text.size() + 2);
      EXPECT_TRUE(file.contains(QStringLiteral("\nreason=") + line + u'\n')) << file.toStdString();
    } else {
      EXPECT_EQ(error, text);
      EXPECT_TRUE(file.contains(QStringLiteral("\nreason=Exception: ") + error + u'\n')) << file.toStdString();
    }
    EXPECT_TRUE(noCoreLeft());
    runTask(rt.dispose());
    runtime.reset();
  }
}

TEST_F(DesktopRuntimeTest, DeadServerFailsTheCoresOwnOutboundTest) {
  qputenv("FAKE_SING_BOX_MODE", "no-outbound");
  tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0")});
  auto& rt = make();
  EXPECT_EQ(errorOf([&] { runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy)); }),
            runtime_text::kServerCheckFailed);
  EXPECT_TRUE(startErrorFile().contains(QStringLiteral("\nerror=Exception: ") + runtime_text::kServerCheckFailed));
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("0"));
  EXPECT_FALSE(reg(QStringLiteral("ProxyServer")).has_value());
}

TEST_F(DesktopRuntimeTest, CoreIgnoringSigtermAndItsChildAreStillEnded) {
  qputenv("FAKE_SING_BOX_MODE", "ignore-sigterm,spawn-child");
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  ASSERT_TRUE(spinUntil([&] { return processesUnder(runtimeFile(QString())).size() == 2; }, 3s));
  runTask(rt.stop());
  EXPECT_TRUE(noCoreLeft()) << processesUnder(runtimeFile(QString())).size();
}

TEST_F(DesktopRuntimeTest, TrafficFallbackReadsOneObjectPerPollWithoutLeaking) {
  qputenv("FAKE_SING_BOX_CONNECTIONS_STATUS", "404");
  qputenv("FAKE_SING_BOX_TRAFFIC_INTERVAL_MS", "20");
  qputenv("FAKE_SING_BOX_TRAFFIC_BODY", R"({"up":"100","down":250.5})");
  settings.statsInterval = 100ms;
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  const qint64 pid = rt.corePid();
  const qsizetype before = events.size();
  ASSERT_TRUE(spinUntil([&] { return events.size() >= before + 2; }, 5s));
  const int sockets = socketCount(pid);
  QList<int> counts;
  for (int poll = 0; poll < 10; ++poll) {
    const qsizetype seen = events.size();
    ASSERT_TRUE(spinUntil([&] { return events.size() > seen; }, 5s));
    counts.append(socketCount(pid));
  }
  for (int count : counts) EXPECT_LE(count, sockets + 2) << "socket count before: " << sockets;
  for (qsizetype i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i].downloadBytes, events[i - 1].downloadBytes);
    EXPECT_GE(events[i].uploadBytes, events[i - 1].uploadBytes);
  }
  EXPECT_GT(events.last().downloadBytes, events.last().uploadBytes);
}

TEST_F(DesktopRuntimeTest, ConnectionsTotalsShowUpInTheNextEvent) {
  qputenv("FAKE_SING_BOX_CONNECTIONS_BODY", R"({"downloadTotal":1048576,"uploadTotal":2048,"connections":[]})");
  settings.statsInterval = 100ms;
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  ASSERT_TRUE(spinUntil([&] { return events.size() >= 2; }, 3s));
  EXPECT_EQ(events.last(), (DesktopRuntimeStats{1048576, 2048}));
}

TEST_F(DesktopRuntimeTest, TrafficRatesAddUpOverTheSampledInterval) {
  struct Case {
    std::chrono::milliseconds sinceStart;
    DesktopRuntimeStats expected;
  };
  // 1000 ms at 100 up and 250.5 down: +100 and +251; a first sample 5 s late counts 2 s.
  const Case cases[] = {{1000ms, {251, 100}}, {5000ms, {501, 200}}};
  for (const Case& c : cases) {
    qputenv("FAKE_SING_BOX_CONNECTIONS_STATUS", "404");
    qputenv("FAKE_SING_BOX_TRAFFIC", "once");
    qputenv("FAKE_SING_BOX_TRAFFIC_INTERVAL_MS", "10");
    qputenv("FAKE_SING_BOX_TRAFFIC_BODY", R"({"up":"100","down":250.5})");
    settings.statsInterval = 1h;  // only the first, immediate poll
    test::FakeClock fake;
    DesktopProxyRuntime rt(*runner, paths, settings, fake);
    QList<DesktopRuntimeStats> seen;
    QObject::connect(&rt, &DesktopProxyRuntime::statsChanged, [&](const DesktopRuntimeStats& stats) {
      if (seen.isEmpty()) fake.advance(c.sinceStart);  // the zero event of the start
      seen.append(stats);
    });
    runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= 2; }, 3s));
    EXPECT_EQ(seen.first(), DesktopRuntimeStats{});
    EXPECT_EQ(seen[1], c.expected) << seen[1].downloadBytes << "/" << seen[1].uploadBytes;
    runTask(rt.dispose());
  }
}

TEST_F(DesktopRuntimeTest, StartCancelledByItsDeadlineLeavesNothingBehind) {
  // The probes hang, so the start is still checking when its caller gives up, with
  // the system proxy already pointed at the core.
  probes.route(QStringLiteral("/generate_204"), [](const test::RecordedRequest&) {
    test::ScriptedResponse response = test::ScriptedResponse::text(204, "");
    response.delayBeforeHead = 10s;
    return response;
  });
  settings.targets.urls = {probes.url(QStringLiteral("/generate_204"))};
  tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0")});
  auto& rt = make();
  bool timedOut = false;
  try {
    runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy, 1500ms));
  } catch (const TimeoutError&) {
    timedOut = true;
  }
  EXPECT_TRUE(timedOut);
  EXPECT_FALSE(rt.isRunning());
  EXPECT_TRUE(noCoreLeft());
  EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("0"));
  EXPECT_FALSE(reg(QStringLiteral("ProxyServer")).has_value());
  EXPECT_EQ(CoreProxyAuth::coreSocksPort(), 10808);
}

TEST_F(DesktopRuntimeTest, StopDuringStartCancelsItAndRunsAfterIt) {
  probes.route(QStringLiteral("/generate_204"), [](const test::RecordedRequest&) {
    test::ScriptedResponse response = test::ScriptedResponse::text(204, "");
    response.delayBeforeHead = 10s;
    return response;
  });
  settings.targets.urls = {probes.url(QStringLiteral("/generate_204"))};
  auto& rt = make();
  QString startError;
  bool startDone = false;
  fireAndForget([](DesktopProxyRuntime& r, QString& error, bool& done) -> QCoro::Task<> {
    try {
      auto config = sampleConfig();
      co_await r.start(std::move(config), DesktopRuntimeMode::proxy);
    } catch (const AppError& e) {
      error = e.message();
    }
    done = true;
  }(rt, startError, startDone));
  ASSERT_TRUE(spinUntil([&] { return reg(QStringLiteral("ProxyServer")).has_value(); }, 10s));
  runTask(rt.stop());
  EXPECT_TRUE(startDone);  // stop ran after the start had ended
  EXPECT_EQ(startError, runtime_text::kStartCancelled);
  EXPECT_TRUE(noCoreLeft());
  EXPECT_FALSE(reg(QStringLiteral("ProxyServer")).has_value());
}

// A run that ended without its stop (killed) left our proxy and its record: the
// next runtime puts the user's values back as it is created.
TEST_F(DesktopRuntimeTest, AKilledRunsProxyIsPutBackWhenTheRuntimeIsCreated) {
  tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
  tools->setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("corp-proxy:8080")});
  runTask(make().start(sampleConfig(), DesktopRuntimeMode::proxy));
  ASSERT_EQ(reg(QStringLiteral("ProxyServer"))->data, WindowsSystemProxy::managedProxyServer(settings.proxyPortFirst));
  runtime.reset();  // gone without a stop; its core ends with it

  make();
  EXPECT_TRUE(spinUntil([&] { return reg(QStringLiteral("ProxyServer"))->data == u"corp-proxy:8080"; }, 10s));
  EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("1"));
}

// Another program's loopback proxy, live on its port, in the forms such programs
// write (ours among them, with another port): neither the clean-up as the runtime
// is created nor a stop touches it, and a start in proxy mode gives it back.
TEST_F(DesktopRuntimeTest, AForeignLoopbackProxyWithAListenerSurvivesAStart) {
  QTcpServer foreign;
  ASSERT_TRUE(foreign.listen(QHostAddress::LocalHost, 0));
  const QString port = QString::number(foreign.serverPort());
  const QStringList forms{QStringLiteral("127.0.0.1:") + port,
                          WindowsSystemProxy::managedProxyServer(foreign.serverPort()),
                          QStringLiteral("socks=127.0.0.1:") + port};
  for (const QString& server : forms) {
    SCOPED_TRACE(server.toStdString());
    tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
    tools->setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), server});
    auto& rt = make();
    runTask(rt.stop());  // after the creation clean-up, which goes first
    EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("1"));
    EXPECT_EQ(reg(QStringLiteral("ProxyServer"))->data, server);

    runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
    EXPECT_EQ(reg(QStringLiteral("ProxyServer"))->data, WindowsSystemProxy::managedProxyServer(settings.proxyPortFirst));
    runTask(rt.stop());
    EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("1"));
    EXPECT_EQ(reg(QStringLiteral("ProxyServer"))->data, server);
    runTask(rt.dispose());
    runtime.reset();
  }
}

TEST_F(DesktopRuntimeTest, StopCleansUpEvenWithoutARuntimeFolder) {
  tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0")});
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  ASSERT_TRUE(reg(QStringLiteral("ProxyServer")).has_value());
  QDir(runtimeFile(QString())).removeRecursively();
  test::writeAll(runtimeFile(QString()).chopped(1), "a file where the folder belongs");
  EXPECT_FALSE(errorOf([&] { runTask(rt.stop()); }).isEmpty());
  EXPECT_FALSE(reg(QStringLiteral("ProxyServer")).has_value());
  EXPECT_EQ(reg(QStringLiteral("ProxyEnable"))->data, QStringLiteral("0"));
  EXPECT_TRUE(noCoreLeft());
}

// A stop whose proxy restore fails switches the managed proxy off instead, and
// says in the log what it passed over; where switching off fails too (the stop
// tries once more at its end), that is said as well, and the core still ends.
TEST_F(DesktopRuntimeTest, AStopSaysWhichCleanUpStepsFailedAndStillEndsTheCore) {
  struct Case {
    const char* name;
    const char* refusedValue;  // every write of it refused; once only for ProxyServer
    bool disableFails;
    QStringList logged;
  };
  const Case cases[] = {
      {"restore fails", "ProxyServer", false, {QStringLiteral("Restoring the system proxy failed")}},
      {"restore and switching off fail", "ProxyEnable", true,
       {QStringLiteral("Restoring the system proxy failed"), QStringLiteral("Switching the managed proxy off failed"),
        QStringLiteral("Switching the managed proxy off failed")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto logger = std::make_shared<test::RecordingLogger>();
    settings.logger = logger;
    tools->setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("proxy.corp:8080")});
    auto& rt = make();
    runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
    tools->injectFault(WindowsToolCall::regAdd, {.exitCode = 1, .times = c.disableFails ? -1 : 1},
                       QString::fromLatin1(c.refusedValue));
    runTask(rt.stop());
    tools->clearFaults();
    QStringList logged;
    for (const auto& line : logger->lines) {
      EXPECT_EQ(line.source, QStringLiteral("DesktopProxyRuntime"));
      EXPECT_TRUE(line.error && line.error->contains(QString::fromLatin1(c.refusedValue))) << qPrintable(line.message);
      logged.append(line.message);
    }
    EXPECT_EQ(logged, c.logged);
    if (!c.disableFails) {
      EXPECT_FALSE(reg(QStringLiteral("ProxyServer")).has_value());
    }
    EXPECT_TRUE(noCoreLeft());
    runTask(rt.dispose());
    runtime.reset();
  }
}

TEST_F(DesktopRuntimeTest, DisposeStopsAndSilencesTheStream) {
  auto& rt = make();
  runTask(rt.start(sampleConfig(), DesktopRuntimeMode::proxy));
  runTask(rt.dispose());
  const qsizetype seen = events.size();
  test::spinFor(300ms);
  EXPECT_EQ(events.size(), seen);
  EXPECT_TRUE(rt.isDisposed());
  EXPECT_TRUE(noCoreLeft());
}

}  // namespace
}  // namespace tamrik
