// The stand-in core is what every end-to-end test of the runtime runs against, so
// these tests pin the behaviour the runtime relies on: the command line, the
// environment, the inbounds, the controller API and each scripted failure.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include "standin_harness.h"
#include "support/async_test.h"

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace tamrik::test {
namespace {

using namespace std::chrono_literals;

// Reads the Linux procfs stat line for the pid; a pid with no entry fails the open and counts as
// not alive, so a process already reaped by its parent reads as gone.
bool processAlive(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  // A zombie has ended; only its parent's bookkeeping is left.
  const QByteArray text = status.readAll();
  // The stat line reads "pid (comm) state ...", and comm may itself contain ')' or spaces, so the
  // last ')' is the only safe anchor. For "4321 (sing-box) Z 1 ..." the state letter sits two
  // bytes after it, and 'Z' (zombie) reads as not alive.
  const qsizetype close = text.lastIndexOf(')');
  return close > 0 && text.mid(close + 2, 1) != "Z";
}

#ifdef Q_OS_UNIX
// Whether the kernel drops the signal for the process: the mask its status
// shows for ignored signals (bit N-1 for signal N).
bool ignoresSignal(qint64 pid, int signal) {
  // Uses the same procfs source as processAlive; an unreadable status file, or one without a
  // SigIgn line, answers false.
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigIgn:")) continue;
    bool ok = false;
    // SigIgn holds a hex mask after its seven-character label. For SIGTERM (15 on Linux), bit 14
    // is tested, so a mask of 0000000000004000 answers true; a line that fails to parse answers
    // false.
    const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    return ok && (mask >> (signal - 1)) & 1;
  }
  return false;
}
#endif

// Builds a complete SOCKS5 client opening for an IPv4 target, greeting and CONNECT request
// together, so a test can send it in one write followed by the tunnelled bytes.
QByteArray socksConnect(const QByteArray& ipv4, quint16 port) {
  // Greeting: version 5, one method offered, no authentication.
  QByteArray request("\x05\x01\x00", 3);
  // CONNECT request with address type IPv4; the caller passes the four address bytes in network
  // order.
  request += QByteArray("\x05\x01\x00\x01", 4) + ipv4;
  // Port goes big-endian: 8080 (0x1F90) becomes 0x1F then 0x90.
  request.append(char(port >> 8)).append(char(port & 0xff));
  return request;
}

// Fixture for tests that need one started core in proxy mode; the ports are kept so the test body
// can reach the mixed inbound and the controller.
class StandinTest : public ::testing::Test {
 protected:
  // The secret defaults to a per-run value that the tests then send with apiGet; passing an empty
  // one starts a controller the tests query without credentials.
  void startProxyMode(const QString& secret = QStringLiteral("per-run-secret")) {
    mixedPort = freeLoopbackPort();
    apiPort = freeLoopbackPort();
    core.writeConfig(proxyModeConfig(mixedPort, apiPort, secret));
    core.startWithConfig();
    // Nothing is sent to either port before this line appears, so every test that uses the fixture
    // starts from a core that has announced itself.
    ASSERT_TRUE(core.waitForLine(QStringLiteral("sing-box started"))) << core.output().toStdString();
  }

  StandinProcess core;
  quint16 mixedPort = 0;
  quint16 apiPort = 0;
};

// Each wrong command line must be rejected with exit code 1 and a usage text: no arguments, run
// without -c, -c without a path, a subcommand other than run, and an unexpected flag.
TEST_F(StandinTest, AcceptsOnlyRunWithAConfigPath) {
  const QList<QStringList> wrong{{},
                                 {QStringLiteral("run")},
                                 {QStringLiteral("run"), QStringLiteral("-c")},
                                 {QStringLiteral("check"), QStringLiteral("-c"), QStringLiteral("x.json")},
                                 {QStringLiteral("run"), QStringLiteral("-D"), QStringLiteral("x")}};
  for (const QStringList& arguments : wrong) {
    // A fresh process per case, so one case's output cannot satisfy another's check.
    StandinProcess bad;
    bad.start(arguments);
    EXPECT_EQ(bad.waitForExit(), 1) << arguments.join(u' ').toStdString();
    EXPECT_TRUE(bad.output().contains(QStringLiteral("Usage"))) << bad.output().toStdString();
  }
}

TEST_F(StandinTest, RefusesToRunWithoutEitherDeprecationVariable) {
  for (const QString& variable :
       {QStringLiteral("ENABLE_DEPRECATED_LEGACY_DNS_SERVERS"), QStringLiteral("ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER")}) {
    for (const QString& value : {QString(), QStringLiteral("1")}) {
      StandinProcess bad;
      bad.writeConfig(proxyModeConfig(freeLoopbackPort(), freeLoopbackPort(), {}));
      if (value.isEmpty()) bad.removeEnv(variable);
      else bad.setEnv(variable, value);
      bad.startWithConfig();
      EXPECT_EQ(bad.waitForExit(), 1);
      // The FATAL[0000] prefix is checked from the first byte, so any output printed before it
      // fails the test.
      EXPECT_TRUE(bad.output().startsWith(QStringLiteral("FATAL[0000] ")));
      EXPECT_TRUE(bad.output().contains(variable + QStringLiteral("=true"))) << bad.output().toStdString();
    }
  }
}

// A truncated JSON document must fail with the decode message that carries the config path; a path
// that does not exist must fail with the read message instead.
TEST_F(StandinTest, ReportsAnUnreadableConfigLikeTheRealCore) {
  core.writeConfig("{\"inbounds\": [");
  core.startWithConfig();
  EXPECT_EQ(core.waitForExit(), 1);
  EXPECT_TRUE(core.output().startsWith(QStringLiteral("FATAL[0000] decode config at ") + core.configPath() +
                                       QStringLiteral(": ")))
      << core.output().toStdString();

  StandinProcess missing;
  missing.start({QStringLiteral("run"), QStringLiteral("-c"), missing.workDir() + QStringLiteral("/absent.json")});
  EXPECT_EQ(missing.waitForExit(), 1);
  EXPECT_TRUE(missing.output().contains(QStringLiteral("FATAL[0000] read config at "))) << missing.output().toStdString();
}

// The same loopback site is reached three ways: absolute-form HTTP, CONNECT tunnel and SOCKS5; the
// controller's totals must then cover all three.
TEST_F(StandinTest, RelaysLoopbackTrafficThroughEveryProxyFormAndCountsIt) {
  LoopbackHttpServer site("hello through the core");
  startProxyMode();
  const QByteArray target = "127.0.0.1:" + QByteArray::number(site.port());

  // The request carries proxy credentials and a keep-alive header; the relay must accept both and
  // still answer with the site's own status and body.
  const QByteArray viaGet = runTask(exchange(
      mixedPort, "GET http://" + target + "/page HTTP/1.1\r\nHost: " + target +
                     "\r\nProxy-Authorization: Basic dTpw\r\nProxy-Connection: keep-alive\r\n\r\n"));
  EXPECT_EQ(statusOf(viaGet), 200);
  EXPECT_EQ(bodyOf(viaGet), "hello through the core");

  const QByteArray viaConnect = runTask(exchange(
      mixedPort, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The tunnel reply and the site's reply arrive in one stream, so the 200 established line must
  // be directly followed by the site's status line.
  EXPECT_TRUE(viaConnect.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK"));
  EXPECT_TRUE(viaConnect.endsWith("hello through the core"));

  const QByteArray viaSocks = runTask(
      exchange(mixedPort, socksConnect(QByteArray("\x7f\x00\x00\x01", 4), site.port()) + "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Twelve bytes is the least that holds the two-byte method reply and the start of the CONNECT
  // reply; the check guards the left/mid reads below.
  ASSERT_GE(viaSocks.size(), 12);
  EXPECT_EQ(viaSocks.left(2), QByteArray("\x05\x00", 2));  // no authentication
  EXPECT_EQ(viaSocks.mid(2, 2), QByteArray("\x05\x00", 2));  // connected
  EXPECT_TRUE(viaSocks.endsWith("hello through the core"));

  // uploadTotal must be at least every byte the site received; downloadTotal must be at least
  // three copies of the 22-byte body, one per relay, so 66.
  const QByteArray totals = bodyOf(runTask(apiGet(apiPort, "/connections", "per-run-secret")));
  const auto json = QJsonDocument::fromJson(totals).object();
  EXPECT_GE(json.value("uploadTotal").toInteger(), site.bytesReceived());
  EXPECT_GE(json.value("downloadTotal").toInteger(), 3 * qint64(sizeof("hello through the core") - 1));
  EXPECT_TRUE(json.value("connections").isArray());
  EXPECT_TRUE(QFile::exists(QDir(core.workDir()).filePath(QStringLiteral("cache.db"))));
  EXPECT_TRUE(core.output().contains(QStringLiteral("inbound connection to ") + QString::fromLatin1(target)));
}

TEST_F(StandinTest, AnswersProbesItselfAndNeverDialsOutsideLoopback) {
  startProxyMode();
  struct Probe {
    QByteArray request;
    int status;
    QByteArray body;
  };
  const Probe probes[] = {
      {"GET http://cp.cloudflare.com/generate_204 HTTP/1.1\r\nHost: cp.cloudflare.com\r\n\r\n", 204, ""},
      {"GET http://www.msftconnecttest.com/connecttest.txt HTTP/1.1\r\nHost: x\r\n\r\n", 200, "Microsoft Connect Test"},
      {"GET http://neverssl.com/ HTTP/1.1\r\nHost: neverssl.com\r\n\r\n", 200, "<html><body>It works.</body></html>\n"},
      {"CONNECT 1.1.1.1:443 HTTP/1.1\r\nHost: 1.1.1.1:443\r\n\r\n", 502, "outbound unavailable\n"},
      {"CONNECT [::1]:443 HTTP/1.1\r\n\r\n", 502, "outbound unavailable\n"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 400, "this is a proxy server; absolute-form requests only\n"},
  };
  for (const Probe& probe : probes) {
    const QByteArray response = runTask(exchange(mixedPort, probe.request));
    EXPECT_EQ(statusOf(response), probe.status) << probe.request.constData();
    EXPECT_EQ(bodyOf(response), probe.body) << probe.request.constData();
  }
  // SOCKS to a public resolver: "connection not allowed by ruleset".
  const QByteArray socks = runTask(exchange(mixedPort, socksConnect(QByteArray("\x08\x08\x08\x08", 4), 53)));
  // Method reply is version 5 with no authentication, then the CONNECT reply is version 5 with
  // status 2, which SOCKS5 defines as not allowed by ruleset.
  EXPECT_EQ(socks.left(4), QByteArray("\x05\x00\x05\x02", 4));
}

// The controller rejects a missing or wrong secret with 401 before routing, so the 404 for an
// unknown path is only checked with the right secret.
TEST_F(StandinTest, ControllerApiRequiresTheSecretAndServesTotalsTrafficAndDelay) {
  LoopbackHttpServer probeTarget("ok");
  // The traffic stream sends an object every 100 ms, which the three-second read at the end relies
  // on.
  core.setEnv(QStringLiteral("FAKE_SING_BOX_TRAFFIC_INTERVAL_MS"), QStringLiteral("100"));
  startProxyMode();
  EXPECT_EQ(statusOf(runTask(apiGet(apiPort, "/connections"))), 401);
  EXPECT_EQ(statusOf(runTask(apiGet(apiPort, "/connections", "wrong"))), 401);
  EXPECT_EQ(statusOf(runTask(apiGet(apiPort, "/connections", "per-run-secret"))), 200);
  EXPECT_EQ(statusOf(runTask(apiGet(apiPort, "/nothing", "per-run-secret"))), 404);

  const QByteArray probeUrl = "http://127.0.0.1:" + QByteArray::number(probeTarget.port()) + "/generate_204";
  // The probe URL is percent-encoded so its ':', '/' and '?' stay inside the url parameter; a
  // delay of at least 1 ms is required, not a fixed value.
  const QByteArray delay = runTask(apiGet(apiPort, "/proxies/proxy/delay?url=" + probeUrl.toPercentEncoding() +
                                                       "&timeout=2000", "per-run-secret"));
  EXPECT_EQ(statusOf(delay), 200) << delay.constData();
  EXPECT_GE(QJsonDocument::fromJson(bodyOf(delay)).object().value("delay").toInt(), 1);
  EXPECT_EQ(statusOf(runTask(apiGet(apiPort, "/proxies/missing/delay?url=" + probeUrl.toPercentEncoding() + "&timeout=2000",
                                    "per-run-secret"))),
            404);
  // An unknown proxy tag gives 404 and a missing url parameter gives 400, both with the right
  // secret.
  EXPECT_EQ(statusOf(runTask(apiGet(apiPort, "/proxies/proxy/delay?timeout=2000", "per-run-secret"))), 400);

  // /traffic never ends: objects keep arriving and the stream is still open. A
  // reader slower than the stand-in's interval gets a third in the same read.
  const QByteArray stream = runTask(exchange(
      apiPort, "GET /traffic HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer per-run-secret\r\n\r\n",
      [](const QByteArray& got) { return got.count("\"up\"") >= 2; }, 3s));
  // The read stops once two objects have arrived or after three seconds; the absence of the
  // chunked terminator shows the server had not closed the stream.
  EXPECT_GE(stream.count("\"up\""), 2) << stream.constData();
  EXPECT_TRUE(stream.contains("Transfer-Encoding: chunked"));
  EXPECT_FALSE(stream.contains("\r\n0\r\n\r\n"));
}

TEST_F(StandinTest, DelayTestFailsForADeadServer) {
  // A loopback server address that nothing listens on, and the no-outbound mode.
  mixedPort = freeLoopbackPort();
  apiPort = freeLoopbackPort();
  // The proxy server is set to a loopback port nothing listens on, and the controller has no
  // secret, so apiGet is called without one; the delay test must answer 503.
  core.writeConfig(proxyModeConfig(mixedPort, apiPort, {}, QStringLiteral("127.0.0.1"), freeLoopbackPort()));
  core.startWithConfig();
  ASSERT_TRUE(core.waitForLine(QStringLiteral("sing-box started")));
  const QByteArray path = "/proxies/proxy/delay?url=http%3A%2F%2Fcp.cloudflare.com%2Fgenerate_204&timeout=1000";
  EXPECT_EQ(statusOf(runTask(apiGet(apiPort, path))), 503);

  StandinProcess dead;
  const quint16 deadApi = freeLoopbackPort();
  dead.writeConfig(proxyModeConfig(freeLoopbackPort(), deadApi, QStringLiteral("s")));
  // In no-outbound mode the delay test instead times out after the 1000 ms the path asks for and
  // answers 504 with a JSON Timeout message.
  dead.setEnv(QStringLiteral("FAKE_SING_BOX_MODE"), QStringLiteral("no-outbound"));
  dead.startWithConfig();
  ASSERT_TRUE(dead.waitForLine(QStringLiteral("sing-box started")));
  const QByteArray response = runTask(apiGet(deadApi, path, "s"));
  EXPECT_EQ(statusOf(response), 504);
  EXPECT_EQ(bodyOf(response), "{\"message\":\"Timeout\"}");
}

TEST_F(StandinTest, ScriptedControllerAnswers) {
  // Each variable scripts one controller answer: /connections forced to 404, /traffic sent once
  // with a given body at a 50 ms interval, and an empty secret.
  core.setEnv(QStringLiteral("FAKE_SING_BOX_CONNECTIONS_STATUS"), QStringLiteral("404"));
  core.setEnv(QStringLiteral("FAKE_SING_BOX_TRAFFIC"), QStringLiteral("once"));
  // The body is passed through verbatim, including "up" as a string and "down" as a fraction, so a
  // reader can be tested against values it must tolerate.
  core.setEnv(QStringLiteral("FAKE_SING_BOX_TRAFFIC_BODY"), QStringLiteral(R"({"up":"100","down":250.5})"));
  core.setEnv(QStringLiteral("FAKE_SING_BOX_TRAFFIC_INTERVAL_MS"), QStringLiteral("50"));
  startProxyMode({});
  EXPECT_EQ(statusOf(runTask(apiGet(apiPort, "/connections"))), 404);
  const QByteArray traffic = runTask(apiGet(apiPort, "/traffic"));  // ends by itself
  EXPECT_TRUE(traffic.contains("{\"up\":\"100\",\"down\":250.5}\n")) << traffic.constData();
  // With FAKE_SING_BOX_TRAFFIC set to once the chunked stream ends, so the response finishes with
  // the zero-length chunk.
  EXPECT_TRUE(traffic.endsWith("\r\n0\r\n\r\n"));

  StandinProcess stepping;
  const quint16 api = freeLoopbackPort();
  // With steps of 1000 and 10, the test expects two /connections calls to show two steps: 2000
  // down and 20 up.
  stepping.setEnv(QStringLiteral("FAKE_SING_BOX_STATS"), QStringLiteral("1000,10"));
  stepping.writeConfig(proxyModeConfig(freeLoopbackPort(), api, {}));
  stepping.startWithConfig();
  ASSERT_TRUE(stepping.waitForLine(QStringLiteral("sing-box started")));
  // The first read only advances the counters; its answer is discarded.
  runTask(apiGet(api, "/connections"));
  const auto second = QJsonDocument::fromJson(bodyOf(runTask(apiGet(api, "/connections")))).object();
  EXPECT_EQ(second.value("downloadTotal").toInteger(), 2000);
  EXPECT_EQ(second.value("uploadTotal").toInteger(), 20);
}

TEST_F(StandinTest, SocksRefuseModeRejectsTheGreeting) {
  core.setEnv(QStringLiteral("FAKE_SING_BOX_MODE"), QStringLiteral("socks-refuse"));
  startProxyMode();
  // The greeting offers only no-authentication; the reply is version 5 with method 0xFF, which
  // SOCKS5 defines as no acceptable method.
  EXPECT_EQ(runTask(exchange(mixedPort, QByteArray("\x05\x01\x00", 3))), QByteArray("\x05\xff", 2));
}

struct FailureCase {
  const char* name;
  const char* mode;
  const char* failStacks;
  bool tun;
  int exitCode;
  const char* line;  // empty: no output at all
};

class StandinFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StandinFailureTest, FailsLikeTheRealCore) {
  const FailureCase& c = GetParam();
  StandinProcess core;
  const quint16 api = freeLoopbackPort();
  // TUN cases use the system stack and the interface name tamrik-tun, so the failStacks entries
  // "gvisor,system" and "tamrik-tun" each match this document.
  core.writeConfig(c.tun ? tunModeConfig(api, QStringLiteral("system"), QStringLiteral("tamrik-tun"))
                         : proxyModeConfig(freeLoopbackPort(), api, {}));
  core.setEnv(QStringLiteral("FAKE_SING_BOX_MODE"), QString::fromLatin1(c.mode));
  core.setEnv(QStringLiteral("FAKE_SING_BOX_FAIL_STACKS"), QString::fromLatin1(c.failStacks));
  // Exit code 3 is only expected by the exit-immediately case; the other cases still expect 1, so
  // they end with 1 whatever this is set to.
  core.setEnv(QStringLiteral("FAKE_SING_BOX_EXIT_CODE"), QStringLiteral("3"));
  core.startWithConfig();
  EXPECT_EQ(core.waitForExit(), c.exitCode);
  // An empty line field means the process must print nothing at all.
  if (*c.line == '\0') {
    EXPECT_TRUE(core.lines().isEmpty()) << core.output().toStdString();
  } else {
    EXPECT_TRUE(core.lines().contains(QString::fromLatin1(c.line))) << core.output().toStdString();
  }
}

// Each instance is named by its case's name field, so a failing case shows its name in the test
// list.
INSTANTIATE_TEST_SUITE_P(
    Modes, StandinFailureTest,
    ::testing::Values(
        FailureCase{"ExitImmediately", "exit-immediately", "", false, 3, ""},
        FailureCase{"AccessDenied", "access-denied", "", true, 1,
                    "FATAL[0000] start service: start inbound/tun[tun-in]: configure tun interface: Access is denied."},
        FailureCase{"FileNotFound", "file-not-found", "", true, 1,
                    "FATAL[0000] start service: start inbound/tun[tun-in]: configure tun interface: The system cannot "
                    "find the file specified."},
        FailureCase{"FailingStack", "", "gvisor,system", true, 1,
                    "ERROR[0000] inbound/tun[tun-in]: configure tun interface: device busy"},
        FailureCase{"FailingInterfaceName", "", "tamrik-tun", true, 1,
                    "ERROR[0000] inbound/tun[tun-in]: configure tun interface: device busy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandinTun, StacksOutsideTheFailListStart) {
  const quint16 api = freeLoopbackPort();
  StandinProcess core;
  core.setEnv(QStringLiteral("FAKE_SING_BOX_TUN"), QStringLiteral("pretend"));
  // gvisor is not in the fail list, so this start must succeed; the controller is polled for up to
  // five seconds until /connections answers 200.
  core.setEnv(QStringLiteral("FAKE_SING_BOX_FAIL_STACKS"), QStringLiteral("system,(none)"));
  core.writeConfig(tunModeConfig(api, QStringLiteral("gvisor"), QStringLiteral("tamrik-tun")));
  core.startWithConfig();
  ASSERT_TRUE(spinUntil([&] { return statusOf(runTask(apiGet(api, "/connections"))) == 200; }, 5s))
      << core.output().toStdString();
  EXPECT_TRUE(core.running());
  // At level warn the successful start says nothing: no line a runtime could take for an error.
  EXPECT_TRUE(core.lines().isEmpty()) << core.output().toStdString();

  StandinProcess unnamed;
  unnamed.setEnv(QStringLiteral("FAKE_SING_BOX_TUN"), QStringLiteral("pretend"));
  unnamed.setEnv(QStringLiteral("FAKE_SING_BOX_FAIL_STACKS"), QStringLiteral("(none)"));
  // Here the interface name is empty and the fail list holds only "(none)"; the test expects exit
  // code 1, so "(none)" matches a document without an interface name.
  unnamed.writeConfig(tunModeConfig(freeLoopbackPort(), QStringLiteral("gvisor"), {}));
  unnamed.startWithConfig();
  EXPECT_EQ(unnamed.waitForExit(), 1);
}

// Unless a test lets it pretend, the stand-in refuses every TUN document at
// once, on every stack and name, with one line that says why; it opens nothing.
TEST(StandinTun, WithoutPretendingEveryTunDocumentIsRefusedWithOneLine) {
  // Three stacks times two names gives six runs; each must exit 1 and print exactly this one line,
  // and nothing else.
  for (const char* stack : {"system", "gvisor", "mixed"}) {
    for (const QString& name : {QStringLiteral("tamrik-tun"), QString()}) {
      SCOPED_TRACE(std::string(stack) + " " + name.toStdString());
      StandinProcess core;
      core.writeConfig(tunModeConfig(freeLoopbackPort(), QString::fromLatin1(stack), name));
      core.startWithConfig();
      EXPECT_EQ(core.waitForExit(), 1);
      EXPECT_EQ(core.lines(), QStringList{QStringLiteral("stand-in core: TUN needs a real sing-box core")});
    }
  }
  // A proxy document still starts.
  StandinProcess proxy;
  // After all TUN runs, a proxy document must still start and reach a 200 from /connections.
  const quint16 api = freeLoopbackPort();
  proxy.writeConfig(proxyModeConfig(freeLoopbackPort(), api, {}));
  proxy.startWithConfig();
  EXPECT_TRUE(spinUntil([&] { return statusOf(runTask(apiGet(api, "/connections"))) == 200; }, 5s))
      << proxy.output().toStdString();
}

TEST(StandinStrict, RejectsWhatSingBox113Rejects) {
  struct Case {
    QByteArray config;
    QString message;
  };
  // In strict mode each document must fail with exit code 1 and a message naming its fault: legacy
  // sniff fields on an inbound, and reality without uTLS.
  const Case cases[] = {
      {R"({"inbounds":[{"type":"mixed","tag":"m","listen_port":1,"sniff":true}]})",
       QStringLiteral("legacy inbound fields are deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0")},
      {R"({"outbounds":[{"type":"vless","tag":"proxy","tls":{"enabled":true,"reality":{"enabled":true}}}]})",
       QStringLiteral("uTLS is required by reality client")},
  };
  for (const Case& c : cases) {
    StandinProcess core;
    core.setEnv(QStringLiteral("FAKE_SING_BOX_MODE"), QStringLiteral("strict"));
    core.writeConfig(c.config);
    core.startWithConfig();
    EXPECT_EQ(core.waitForExit(), 1);
    EXPECT_TRUE(core.output().contains(c.message)) << core.output().toStdString();
  }
}

TEST(StandinListen, NeverListenStaysUpWithoutPorts) {
  const quint16 mixed = freeLoopbackPort();
  StandinProcess core;
  core.setEnv(QStringLiteral("FAKE_SING_BOX_MODE"), QStringLiteral("never-listen"));
  core.writeConfig(proxyModeConfig(mixed, freeLoopbackPort(), {}));
  core.startWithConfig();
  ASSERT_TRUE(core.waitForLine(QStringLiteral("waiting for the default interface")));
  // Nothing accepts on the mixed port, so the exchange gets no bytes back, while the process keeps
  // running.
  EXPECT_TRUE(runTask(exchange(mixed, "x")).isEmpty());
  EXPECT_TRUE(core.running());
}

TEST(StandinListen, SlowListenOpensLateAndListenThenExitCrashes) {
  const quint16 mixed = freeLoopbackPort();
  StandinProcess core;
  // The mixed port opens 200 ms late and the process ends at 300 ms; the test expects exit code 2
  // and a panic line.
  core.setEnv(QStringLiteral("FAKE_SING_BOX_LISTEN_DELAY_MS"), QStringLiteral("200"));
  core.setEnv(QStringLiteral("FAKE_SING_BOX_EXIT_AFTER_MS"), QStringLiteral("300"));
  core.writeConfig(proxyModeConfig(mixed, freeLoopbackPort(), {}));
  core.startWithConfig();
  ASSERT_TRUE(core.waitForLine(QStringLiteral("sing-box started")));
  EXPECT_EQ(core.waitForExit(), 2);
  EXPECT_TRUE(core.output().contains(QStringLiteral("panic: runtime error")));
  // The tcp server line must come before the panic, so the listener really opened before the
  // crash.
  const qsizetype listened = core.output().indexOf(QStringLiteral("tcp server started"));
  EXPECT_GE(listened, 0);
  EXPECT_LT(listened, core.output().indexOf(QStringLiteral("panic:")));
}

#ifdef Q_OS_UNIX
TEST(StandinSignals, EndsOnSigtermUnlessToldToIgnoreIt) {
  StandinProcess polite;
  polite.writeConfig(proxyModeConfig(freeLoopbackPort(), freeLoopbackPort(), {}));
  polite.startWithConfig();
  ASSERT_TRUE(polite.waitForLine(QStringLiteral("sing-box started")));
  // Without the mode, SIGTERM is not in the ignored mask and terminate must end the core with exit
  // code 0 within two seconds.
  EXPECT_FALSE(ignoresSignal(polite.pid(), SIGTERM));
  polite.process().terminate();
  EXPECT_EQ(polite.waitForExit(2s), 0);

  StandinProcess stubborn;
  stubborn.setEnv(QStringLiteral("FAKE_SING_BOX_MODE"), QStringLiteral("ignore-sigterm"));
  stubborn.writeConfig(proxyModeConfig(freeLoopbackPort(), freeLoopbackPort(), {}));
  stubborn.startWithConfig();
  ASSERT_TRUE(stubborn.waitForLine(QStringLiteral("sing-box started")));
  // The kernel drops the signal, which shows the core stays up at once; waiting
  // for an end that never comes would show it only for as long as the wait.
  EXPECT_TRUE(ignoresSignal(stubborn.pid(), SIGTERM));
  stubborn.process().terminate();
  // Right after terminate the stubborn core is still running; only kill ends it, and the test
  // expects waitForExit to report -1 for that end.
  EXPECT_TRUE(stubborn.running());
  stubborn.process().kill();
  EXPECT_EQ(stubborn.waitForExit(2s), -1);
}

TEST(StandinSignals, SpawnChildLeavesAHelperInTheTree) {
  StandinProcess core;
  core.setEnv(QStringLiteral("FAKE_SING_BOX_MODE"), QStringLiteral("spawn-child"));
  core.writeConfig(proxyModeConfig(freeLoopbackPort(), freeLoopbackPort(), {}));
  core.startWithConfig();
  ASSERT_TRUE(core.waitForLine(QStringLiteral("sing-box started")));
  // The spawn-child mode writes its helper's pid into the working folder; zero or a missing file
  // fails here before any signal is sent.
  const qint64 child = readAll(QDir(core.workDir()).filePath(QStringLiteral("standin-child.pid"))).toLongLong();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(processAlive(child));
  const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(child));
  // The helper runs under the name sing-box, and the core's pid stands in its stat line as the
  // parent-pid field.
  EXPECT_TRUE(stat.contains("(sing-box)"));
  EXPECT_TRUE(stat.contains(" " + QByteArray::number(core.pid()) + " "));  // its parent is the core
  ::kill(static_cast<pid_t>(child), SIGKILL);
  // The helper is killed directly; it is polled for up to two seconds, and processAlive already
  // treats an unreaped zombie as gone.
  EXPECT_TRUE(spinUntil([&] { return !processAlive(child); }, 2s));
}
#endif

// Modes combine with a comma: access-denied supplies the failure, ansi colours its level.
TEST(StandinOutput, AnsiModeColoursTheLevel) {
  StandinProcess core;
  core.setEnv(QStringLiteral("FAKE_SING_BOX_MODE"), QStringLiteral("access-denied,ansi"));
  core.writeConfig(tunModeConfig(freeLoopbackPort(), QStringLiteral("system"), {}));
  core.startWithConfig();
  EXPECT_EQ(core.waitForExit(), 1);
  // The level is wrapped in the ANSI red and reset sequences, and the rest of the line stays
  // plain.
  EXPECT_TRUE(core.output().startsWith(QStringLiteral("\x1b[31mFATAL\x1b[0m[0000] start service:")))
      << core.output().toStdString();
}

}  // namespace
}  // namespace tamrik::test
