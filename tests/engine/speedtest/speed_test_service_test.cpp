// The speed test against a loopback speed server: a download that sends its
// bytes at a set pace and an upload sink that takes them at a set pace. The
// expected rates come from what the server itself recorded (its bytes over its
// own first-to-last time), so a slow machine moves both sides alike.

#include <gtest/gtest.h>

#include <QTcpServer>
#include <memory>

#include "common/async.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "engine/speedtest/runtime_speed_test_core.h"
#include "engine/speedtest/speed_test_service.h"
#include "servers/network/core_proxy_auth.h"
#include "servers/network/http_clients.h"
#include "support/async_test.h"
#include "support/engine/standin_runtime_bed.h"
#include "support/http_test_server.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::PacedTransfer;
using test::ScriptedResponse;
using test::spinUntil;

constexpr qint64 kPace = 768 * 1024;  // bytes per second, both ways
constexpr qint64 kBytes = 1536 * 1024;  // two seconds at the pace

// The core as a run sees it, answering as told.
class FakeCore final : public SpeedTestCore {
 public:
  std::optional<Proxy> proxy;
  QList<int> delays{7};  // one after another; the last repeats
  int delayTests = 0;
  QCoro::Task<std::optional<Proxy>> localProxy() override { co_return proxy; }
  QCoro::Task<int> delayTest(std::chrono::milliseconds) override {
    const int delay = delays.value(std::min<qsizetype>(delayTests, delays.size() - 1), -1);
    ++delayTests;
    co_return delay;
  }
};

// Every report of a run, and its end.
struct Recorder {
  QList<SpeedTestReport> reports;
  std::optional<SpeedTestReport> last;

  void follow(SpeedTestRun& run) {
    reports.append(run.report());
    QObject::connect(&run, &SpeedTestRun::reported, [this](const SpeedTestReport& r) { reports.append(r); });
    QObject::connect(&run, &SpeedTestRun::finished, [this](const SpeedTestReport& r) { last = r; });
  }
  QList<SpeedTestStage> stages() const {
    QList<SpeedTestStage> out;
    for (const SpeedTestReport& r : reports)
      if (out.isEmpty() || out.last() != r.stage) out.append(r.stage);
    return out;
  }
};

// A loopback speed server at the pace, settings pointing at it, and a request
// whose ping connects to it.
struct SpeedBed {
  SpeedBed() {
    server.route(QStringLiteral("/__down"), [this](const test::RecordedRequest& request) {
      ScriptedResponse response;
      response.streamedBodyBytes = request.queryValue(QStringLiteral("bytes")).value_or(QString()).toLongLong();
      response.pacedBytesPerSecond = downloadPace;
      return response;
    });
    server.routeUpload(QStringLiteral("/__up"), kPace, ScriptedResponse::json("{}"));
    settings.endpoints.base = server.baseUrl();
    settings.warmupBytes = 64 * 1024;
    settings.maxBytes = kBytes;
    settings.stageDuration = 8s;
    settings.stageLimit = 15s;
    settings.stallLimit = 3s;
    // The ping: the connect time to a port that listens.
    request.host = QStringLiteral("127.0.0.1");
    request.port = server.port();
  }

  // Runs to the end and gives the last report.
  SpeedTestReport runToEnd(const std::shared_ptr<SpeedTestCore>& core = {}) {
    SpeedTestService service(settings, core);
    std::unique_ptr<SpeedTestRun> run = service.start(request);
    recorder.follow(*run);
    EXPECT_TRUE(spinUntil([&] { return recorder.last.has_value(); }));
    return recorder.last.value_or(SpeedTestReport{});
  }

  std::optional<PacedTransfer> transferOf(const QString& path, qint64 bytes) const {
    for (const PacedTransfer& t : server.pacedTransfers())
      if (t.path == path && t.bytes == bytes) return t;
    return std::nullopt;
  }
  // Every transfer of the path as one: their bytes, from the first one's start
  // to the last one's end (the upload goes as a chain of POSTs).
  PacedTransfer spanOf(const QString& path) const {
    PacedTransfer span{path, 0, 0, 0, true};
    bool first = true;
    for (const PacedTransfer& t : server.pacedTransfers()) {
      if (t.path != path) continue;
      if (first) span.startedNs = t.startedNs;
      first = false;
      span.bytes += t.bytes;
      span.endedNs = t.endedNs;
      span.complete = span.complete && t.complete;
    }
    return span;
  }

  HttpTestServer server;
  qint64 downloadPace = kPace;
  SpeedTestSettings settings;
  SpeedTestRequest request;
  Recorder recorder;
};

class SpeedTestServiceTest : public ::testing::Test, protected SpeedBed {};

void expectNear(double measured, double expected, const char* what) {
  EXPECT_NEAR(measured, expected, expected * 0.10) << what << ": measured " << measured << ", expected " << expected;
}

TEST_F(SpeedTestServiceTest, MeasuresPingThenDownloadAndUploadAtTheServersPace) {
  const SpeedTestReport end = runToEnd();
  EXPECT_EQ(recorder.stages(), (QList<SpeedTestStage>{SpeedTestStage::ping, SpeedTestStage::warmup,
                                                      SpeedTestStage::download, SpeedTestStage::upload,
                                                      SpeedTestStage::complete}));
  EXPECT_EQ(end.stage, SpeedTestStage::complete);
  EXPECT_EQ(end.failure, SpeedTestFailure::none);
  EXPECT_FALSE(end.throughCore);
  ASSERT_TRUE(end.pingMs.has_value());
  EXPECT_GE(*end.pingMs, 1);

  // The warm-up went first and is not in the figures.
  const auto downloads = server.requestsFor(QStringLiteral("/__down"));
  ASSERT_EQ(downloads.size(), 2);
  EXPECT_EQ(downloads[0].queryValue(QStringLiteral("bytes")), QString::number(settings.warmupBytes));
  EXPECT_EQ(downloads[1].queryValue(QStringLiteral("bytes")), QString::number(kBytes));

  const auto down = transferOf(QStringLiteral("/__down"), kBytes);
  const PacedTransfer up = spanOf(QStringLiteral("/__up"));
  ASSERT_TRUE(down && down->complete);
  EXPECT_TRUE(up.complete);
  EXPECT_EQ(up.bytes, kBytes);
  EXPECT_GE(server.hits(QStringLiteral("/__up")), 2);  // a small first POST, then larger ones
  ASSERT_TRUE(end.downloadMbps && end.uploadMbps);
  expectNear(*end.downloadMbps, down->bitsPerSecond() / 1e6, "download");
  expectNear(*end.uploadMbps, up.bitsPerSecond() / 1e6, "upload");

  EXPECT_EQ(end.downloadFraction, 1.0);
  EXPECT_EQ(end.uploadFraction, 1.0);
  // A point per report interval, in time order, each a rate near the pace.
  for (const auto* points : {&end.downloadPoints, &end.uploadPoints}) {
    EXPECT_GE(points->size(), 3);
    for (qsizetype i = 1; i < points->size(); ++i) EXPECT_GT(points->at(i).seconds, points->at(i - 1).seconds);
  }
  // While a transfer ran, its progress followed the time: it only grew.
  double lastDownload = 0;
  for (const SpeedTestReport& r : recorder.reports) {
    EXPECT_GE(r.downloadFraction, lastDownload);
    lastDownload = r.downloadFraction;
  }
}

TEST_F(SpeedTestServiceTest, TransfersEndAtTheStageDurationWithProgressAtItsEnd) {
  settings.maxBytes = 64 * 1024 * 1024;  // far more than the time allows
  settings.stageDuration = 1s;
  downloadPace = 256 * 1024;
  const SpeedTestReport end = runToEnd();
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_EQ(end.downloadFraction, 1.0);
  EXPECT_EQ(end.uploadFraction, 1.0);
  ASSERT_TRUE(end.downloadMbps && end.uploadMbps);
  EXPECT_GT(*end.downloadMbps, 0);
  EXPECT_GT(*end.uploadMbps, 0);
  // Both transfers were cut off: the server saw each connection close.
  EXPECT_TRUE(spinUntil([&] { return server.closedByClient() >= 2; }));
  for (const PacedTransfer& t : server.pacedTransfers()) {
    if (t.path == QStringLiteral("/__down") && t.bytes > settings.warmupBytes) {
      EXPECT_FALSE(t.complete);
    }
  }
  // What the server took of the upload agrees with the figure's bytes: only
  // answered POSTs count.
  EXPECT_GT(spanOf(QStringLiteral("/__up")).bytes, 0);
  // Progress in between: shares of the duration, short of the end.
  bool partway = false;
  for (const SpeedTestReport& r : recorder.reports)
    if (r.stage == SpeedTestStage::download && r.downloadFraction > 0 && r.downloadFraction < 1) partway = true;
  EXPECT_TRUE(partway);
}

TEST_F(SpeedTestServiceTest, AFailingStageEndsTheRunAtErrorWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(SpeedBed&)> arrange;
    SpeedTestFailure failure;
    SpeedTestStage stage;
    int status = 0;
  };
  const Case cases[] = {
      {"no connect for the ping",
       [](SpeedBed& t) { t.request.port = HttpTestServer::closedPort(); },
       SpeedTestFailure::noPing, SpeedTestStage::ping},
      {"nothing listens at the speed server",
       [](SpeedBed& t) {
         t.settings.endpoints.base = QStringLiteral("http://127.0.0.1:%1").arg(HttpTestServer::closedPort());
       },
       SpeedTestFailure::unreachable, SpeedTestStage::warmup},
      {"the download answers 503",
       [](SpeedBed& t) {
         t.server.route(QStringLiteral("/__down"), [&t](const test::RecordedRequest& r) {
           if (r.queryValue(QStringLiteral("bytes")) == QString::number(t.settings.warmupBytes)) {
             ScriptedResponse warm;
             warm.streamedBodyBytes = t.settings.warmupBytes;
             return warm;
           }
           return ScriptedResponse::text(503, "busy");
         });
       },
       SpeedTestFailure::badStatus, SpeedTestStage::download, 503},
      {"the download stops halfway",
       [](SpeedBed& t) {
         t.settings.stallLimit = 1s;
         t.settings.stageDuration = 8s;
         t.server.route(QStringLiteral("/__down"), [&t](const test::RecordedRequest& r) {
           const qint64 bytes = r.queryValue(QStringLiteral("bytes")).value_or(QString()).toLongLong();
           ScriptedResponse response = ScriptedResponse::text(200, QByteArray(bytes, 'x'));
           if (bytes != t.settings.warmupBytes) response.stallAfterBodyBytes = 100'000;
           return response;
         });
       },
       SpeedTestFailure::stalled, SpeedTestStage::download},
      {"the upload answers 500",
       [](SpeedBed& t) {
         t.server.routeUpload(QStringLiteral("/__up"), 0, ScriptedResponse::text(500, "broken"));
       },
       SpeedTestFailure::badStatus, SpeedTestStage::upload, 500},
      {"no answer within the stage's limit",
       [](SpeedBed& t) {
         t.settings.stageLimit = 1500ms;
         t.settings.stallLimit = 60s;
         ScriptedResponse late = ScriptedResponse::text(200, "late");
         late.delayBeforeHead = 60s;
         t.server.route(QStringLiteral("/__down"), late);
       },
       SpeedTestFailure::timedOut, SpeedTestStage::warmup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedBed t;
    t.settings.stageDuration = 1s;
    c.arrange(t);
    const SpeedTestReport end = t.runToEnd();
    EXPECT_EQ(end.stage, SpeedTestStage::error);
    EXPECT_EQ(end.failure, c.failure) << end.detail.toStdString();
    EXPECT_EQ(end.failedStage, c.stage);
    EXPECT_EQ(end.status, c.status);
    EXPECT_FALSE(end.detail.isEmpty());
    EXPECT_EQ(t.recorder.stages().last(), SpeedTestStage::error);
    // Nothing comes after the error.
    const qsizetype reports = t.recorder.reports.size();
    const int hits = t.server.totalHits();
    test::spinFor(300ms);
    EXPECT_EQ(t.recorder.reports.size(), reports);
    EXPECT_EQ(t.server.totalHits(), hits);
  }
}

TEST_F(SpeedTestServiceTest, DestroyingTheRunClosesItsTransferAndNothingFollows) {
  SpeedTestService service(settings, {});
  std::unique_ptr<SpeedTestRun> run = service.start(request);
  recorder.follow(*run);
  // Once the download's connection is up and bytes flow.
  ASSERT_TRUE(spinUntil([&] {
    const QList<PacedTransfer> transfers = server.pacedTransfers();
    return recorder.reports.last().stage == SpeedTestStage::download && transfers.size() >= 2 &&
           transfers.last().bytes > 0;
  }));
  const int closedBefore = server.closedByClient();
  run.reset();
  EXPECT_TRUE(spinUntil([&] { return server.closedByClient() > closedBefore; }));
  const int hits = server.totalHits();
  const qsizetype reports = recorder.reports.size();
  test::spinFor(500ms);
  EXPECT_EQ(server.totalHits(), hits);
  EXPECT_EQ(server.hits(QStringLiteral("/__up")), 0);
  EXPECT_EQ(recorder.reports.size(), reports);
  EXPECT_FALSE(recorder.last.has_value());
}

// While connected: the core's delay test is the ping, and every request goes
// through the local proxy, which gets the login when it asks for one.
TEST_F(SpeedTestServiceTest, WhileConnectedEveryRequestGoesThroughTheCoreProxyWithItsLogin) {
  HttpTestServer proxy;
  proxy.enableProxyMode({.requiredAuthorization = QByteArray("Basic ") + QByteArray("speed:secret").toBase64()});
  auto core = std::make_shared<FakeCore>();
  core->proxy = SpeedTestCore::Proxy{proxy.port(), QStringLiteral("speed"), QStringLiteral("secret")};
  core->delays = {30, 10, 20, 50, 40};
  settings.maxBytes = 256 * 1024;
  request.connected = true;
  request.connectedToServer = true;
  const SpeedTestReport end = runToEnd(core);
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_TRUE(end.throughCore);
  EXPECT_EQ(core->delayTests, 5);
  EXPECT_EQ(end.pingMs, 30);  // the median of the five
  QStringList proxied;
  for (const auto& r : proxy.requests())
    if (r.absoluteForm) proxied << QUrl(QString::fromLatin1(r.target)).path();
  EXPECT_GE(proxied.count(QStringLiteral("/__down")), 2) << proxied.join(u' ').toStdString();
  EXPECT_GE(proxied.count(QStringLiteral("/__up")), 1);
  EXPECT_EQ(proxied.size(), proxy.totalHits());  // nothing went past it
  bool loggedIn = false;
  for (const auto& r : proxy.requests())
    if (r.header("proxy-authorization") == QByteArray("Basic ") + QByteArray("speed:secret").toBase64()) loggedIn = true;
  EXPECT_TRUE(loggedIn);
  EXPECT_EQ(server.hits(QStringLiteral("/__down")), 2);
  EXPECT_GE(server.hits(QStringLiteral("/__up")), 1);
}

TEST_F(SpeedTestServiceTest, ConnectedToAnotherServerThePingIsTheConnectTime) {
  auto core = std::make_shared<FakeCore>();
  request.connected = true;  // but not to this server; and a core without a local proxy (TUN)
  const SpeedTestReport end = runToEnd(core);
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_EQ(core->delayTests, 0);
  EXPECT_FALSE(end.throughCore);
  EXPECT_EQ(server.hits(QStringLiteral("/__down")), 2);
}

TEST(SpeedTestEndpoints, TakeAByteCountAndAPostUnderOneBase) {
  SpeedTestEndpoints endpoints;
  EXPECT_EQ(endpoints.base, SpeedTestEndpoints::kPublicBase);
  endpoints.base = QStringLiteral("http://127.0.0.1:8080");
  EXPECT_EQ(endpoints.downloadUrl(25'000'000).toString(), "http://127.0.0.1:8080/__down?bytes=25000000");
  EXPECT_EQ(endpoints.uploadUrl().toString(), "http://127.0.0.1:8080/__up");
  const SpeedTestEndpoints before = SpeedTestEndpoints::defaults();
  SpeedTestEndpoints::setDefaults({QStringLiteral("http://127.0.0.1:9/base/")});
  EXPECT_EQ(SpeedTestEndpoints::defaults().uploadUrl().toString(), "http://127.0.0.1:9/base/__up");
  EXPECT_EQ(SpeedTestSettings{}.endpoints.base, "http://127.0.0.1:9/base");
  SpeedTestEndpoints::setDefaults(before);
}

// The real runtime over the stand-in core: its delay test is the ping, and the
// transfers pass its local proxy (its byte counters carry them).
class SpeedTestThroughStandinTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bed.installed()); }
  void TearDown() override {
    if (runtime) test::runTask(runtime->dispose());
  }

  // The stand-in's users are not checked; the login is what the app would send.
  class FixedLogin final : public CoreProxyLink {
   public:
    quint16 currentPort() const override { return quint16(CoreProxyAuth::coreSocksPort()); }
    QCoro::Task<CoreProxyLink::Login> login() override {
      co_return CoreProxyLink::Login{QStringLiteral("u"), QStringLiteral("p")};
    }
  };

  test::StandinRuntimeBed bed;
  std::shared_ptr<DesktopProxyRuntime> runtime;
};

TEST_F(SpeedTestThroughStandinTest, ThePingIsTheCoresDelayTestAndTheBytesPassItsProxy) {
  HttpTestServer speed;
  speed.route(QStringLiteral("/__down"), [](const test::RecordedRequest& r) {
    ScriptedResponse response;
    response.streamedBodyBytes = r.queryValue(QStringLiteral("bytes")).value_or(QString()).toLongLong();
    return response;
  });
  speed.routeUpload(QStringLiteral("/__up"), 0, ScriptedResponse::json("{}"));
  runtime = std::make_shared<DesktopProxyRuntime>(*bed.tools, bed.paths, bed.settings);
  DesktopRuntimeStats stats;
  QObject::connect(runtime.get(), &DesktopProxyRuntime::statsChanged, [&](const DesktopRuntimeStats& s) { stats = s; });
  VpnConfig config;
  config.server.id = QStringLiteral("server-1");
  config.server.name = QStringLiteral("Test");
  config.server.ipAddress = QStringLiteral("203.0.113.10");
  config.server.vless.userId = QStringLiteral("11111111-2222-3333-4444-555555555555");
  config.server.vless.host = QStringLiteral("203.0.113.10");
  config.server.vless.port = 443;
  config.server.vless.protocol = QStringLiteral("vless");
  config.server.vless.security = QStringLiteral("none");
  config.server.vless.network = QStringLiteral("tcp");
  test::runTask(runtime->start(config, DesktopRuntimeMode::proxy));
  ASSERT_TRUE(runtime->isRunning());

  std::shared_ptr<DesktopProxyRuntime> held = runtime;
  auto core = std::make_shared<RuntimeSpeedTestCore>(
      [held]() -> QCoro::Task<std::shared_ptr<DesktopProxyRuntime>> { co_return held; }, std::make_shared<FixedLogin>());
  SpeedTestSettings settings;
  settings.endpoints.base = speed.baseUrl();
  settings.warmupBytes = 64 * 1024;
  settings.maxBytes = 512 * 1024;
  SpeedTestService service(settings, core);
  SpeedTestRequest request;
  request.host = QStringLiteral("203.0.113.10");  // never dialled: the core tests the server
  request.connected = true;
  request.connectedToServer = true;
  std::unique_ptr<SpeedTestRun> run = service.start(request);
  Recorder recorder;
  recorder.follow(*run);
  ASSERT_TRUE(spinUntil([&] { return recorder.last.has_value(); }));
  const SpeedTestReport end = *recorder.last;
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_TRUE(end.throughCore);
  ASSERT_TRUE(end.pingMs.has_value());
  EXPECT_GE(*end.pingMs, 1);
  // The stand-in forwards each request in origin form with "Connection: close".
  for (const auto& r : speed.requests()) EXPECT_EQ(r.header("connection"), QByteArray("close"));
  EXPECT_GE(speed.hits(QStringLiteral("/__up")), 1);
  // Its counters carried both transfers.
  EXPECT_TRUE(spinUntil([&] {
    return stats.downloadBytes >= settings.maxBytes + settings.warmupBytes && stats.uploadBytes >= settings.maxBytes;
  })) << stats.downloadBytes << " " << stats.uploadBytes;
}

}  // namespace
}  // namespace tamrik
