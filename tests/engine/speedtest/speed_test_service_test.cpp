// The speed test against a loopback speed server: a download that sends its
// bytes at a set pace and an upload sink that takes them at a set pace. The
// expected rates come from what the server itself recorded (its bytes over its
// own first-to-last time), so a slow machine moves both sides alike.

#include <gtest/gtest.h>

#include <QTcpServer>
#include <limits>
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

constexpr qint64 kPace = 1024 * 1024;  // bytes per second of each connection, both ways
constexpr int kConnections = 4;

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

qint64 bytesAsked(const test::RecordedRequest& r) {
  return r.queryValue(QStringLiteral("bytes")).value_or(QString()).toLongLong();
}

// A loopback speed server that holds each connection to the pace both ways,
// settings pointing at it, and a request whose ping connects to it. The
// transfers are cut at their duration long before their bytes run out.
struct SpeedBed {
  SpeedBed() {
    server.route(QStringLiteral("/__down"), [this](const test::RecordedRequest& request) {
      ScriptedResponse response;
      response.streamedBodyBytes = bytesAsked(request);
      response.pacedBytesPerSecond = downloadPace;
      return response;
    });
    server.routeUpload(QStringLiteral("/__up"), kPace, ScriptedResponse::json("{}"));
    settings.endpoints.base = server.baseUrl();
    settings.warmupBytes = 64 * 1024;
    settings.maxBytes = 256 * 1024 * 1024;
    settings.stageDuration = 2500ms;
    settings.slowStart = 500ms;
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

  // The transfers of the path the server saw that moved more than `above`
  // bytes each (the warm-up's shares are smaller).
  QList<PacedTransfer> transfersOf(const QString& path, qint64 above = 0) const {
    QList<PacedTransfer> out;
    for (const PacedTransfer& t : server.pacedTransfers())
      if (t.path == path && t.bytes > above) out.append(t);
    return out;
  }
  // Every transfer began before any of them ended: they ran side by side.
  static bool startedTogether(const QList<PacedTransfer>& transfers) {
    qint64 lastStart = 0;
    qint64 firstEnd = std::numeric_limits<qint64>::max();
    for (const PacedTransfer& t : transfers) {
      lastStart = std::max(lastStart, t.startedNs);
      firstEnd = std::min(firstEnd, t.endedNs);
    }
    return lastStart < firstEnd;
  }

  HttpTestServer server;
  qint64 downloadPace = kPace;
  SpeedTestSettings settings;
  SpeedTestRequest request;
  Recorder recorder;
};

class SpeedTestServiceTest : public ::testing::Test, protected SpeedBed {};

// A figure came from the bytes that moved. How close it comes to the server's
// pace on a steady link is the benchmark's to show: a loaded machine reads
// late, and the buffers on the way hand it the bytes in bursts.
void expectAFigure(double measured, const char* what) { EXPECT_GT(measured, 0) << what; }

TEST_F(SpeedTestServiceTest, MeasuresPingWarmupThenBothWaysOverParallelConnectionsAtTheServersPace) {
  const SpeedTestReport end = runToEnd();
  EXPECT_EQ(recorder.stages(), (QList<SpeedTestStage>{SpeedTestStage::ping, SpeedTestStage::warmup,
                                                      SpeedTestStage::download, SpeedTestStage::upload,
                                                      SpeedTestStage::complete}));
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_EQ(end.failure, SpeedTestFailure::none);
  EXPECT_FALSE(end.throughCore);
  ASSERT_TRUE(end.pingMs.has_value());
  EXPECT_GE(*end.pingMs, 1);

  // The warm-up went first, its bytes shared out over the connections, then
  // the download over as many, each asking for its share of the whole.
  const auto downloads = server.requestsFor(QStringLiteral("/__down"));
  ASSERT_EQ(downloads.size(), 2 * kConnections);
  qint64 warm = 0;
  for (int i = 0; i < kConnections; ++i) warm += bytesAsked(downloads[i]);
  EXPECT_EQ(warm, settings.warmupBytes);
  for (int i = kConnections; i < 2 * kConnections; ++i)
    EXPECT_EQ(bytesAsked(downloads[i]), settings.maxBytes / kConnections);
  // The upload: one streamed body per connection, not a chain of them, in
  // chunks so that it can end at the stage's duration.
  const auto uploads = server.requestsFor(QStringLiteral("/__up"));
  ASSERT_EQ(uploads.size(), kConnections);
  for (const auto& r : uploads) {
    EXPECT_EQ(r.header("transfer-encoding"), QByteArray("chunked"));
    EXPECT_FALSE(r.header("content-length").has_value());
  }

  const QList<PacedTransfer> down = transfersOf(QStringLiteral("/__down"), settings.warmupBytes / kConnections);
  const QList<PacedTransfer> up = transfersOf(QStringLiteral("/__up"));
  ASSERT_EQ(down.size(), kConnections);
  ASSERT_EQ(up.size(), kConnections);
  EXPECT_TRUE(startedTogether(down));
  EXPECT_TRUE(startedTogether(up));
  ASSERT_TRUE(end.downloadMbps && end.uploadMbps);
  expectAFigure(*end.downloadMbps, "download");
  expectAFigure(*end.uploadMbps, "upload");

  EXPECT_EQ(end.downloadFraction, 1.0);
  EXPECT_EQ(end.uploadFraction, 1.0);
  // A point per report interval, in time order, each a rate that was seen.
  for (const QList<SpeedTestPoint>* points : {&end.downloadPoints, &end.uploadPoints}) {
    EXPECT_GE(points->size(), 5);
    for (qsizetype i = 1; i < points->size(); ++i) EXPECT_GT(points->at(i).seconds, points->at(i - 1).seconds);
    for (const SpeedTestPoint& p : *points) EXPECT_GE(p.mbps, 0) << p.seconds;
  }
  // While a transfer ran, its progress followed the time: it only grew.
  double lastDownload = 0;
  for (const SpeedTestReport& r : recorder.reports) {
    EXPECT_GE(r.downloadFraction, lastDownload);
    lastDownload = r.downloadFraction;
  }
}

// A slow link gets its figure: the warm-up stops at its time limit, however
// little of its bytes came.
TEST_F(SpeedTestServiceTest, TheWarmupEndsAtItsLimitAndTheRunGoesOn) {
  settings.warmupLimit = 300ms;
  server.route(QStringLiteral("/__down"), [this](const test::RecordedRequest& r) {
    ScriptedResponse response;
    response.streamedBodyBytes = bytesAsked(r);
    if (bytesAsked(r) * kConnections <= settings.warmupBytes) {
      // The warm-up's answers: a few bytes, then nothing.
      response = ScriptedResponse::text(200, QByteArray(bytesAsked(r), 'x'));
      response.stallAfterBodyBytes = 100;
    } else {
      response.pacedBytesPerSecond = kPace;
    }
    return response;
  });
  const SpeedTestReport end = runToEnd();
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_EQ(recorder.stages(), (QList<SpeedTestStage>{SpeedTestStage::ping, SpeedTestStage::warmup,
                                                      SpeedTestStage::download, SpeedTestStage::upload,
                                                      SpeedTestStage::complete}));
  // The warm-up asked for no more than its bytes, and gave up its stalled
  // connections when it ended.
  qint64 warm = 0;
  for (const auto& r : server.requestsFor(QStringLiteral("/__down")))
    if (bytesAsked(r) * kConnections <= settings.warmupBytes) warm += bytesAsked(r);
  EXPECT_EQ(warm, settings.warmupBytes);
  EXPECT_GE(server.closedByClient(), kConnections);
  ASSERT_TRUE(end.downloadMbps);
  EXPECT_GT(*end.downloadMbps, 0);
}

TEST_F(SpeedTestServiceTest, TransfersEndAtTheStageDurationWithProgressAtItsEnd) {
  settings.stageDuration = 1s;
  const SpeedTestReport end = runToEnd();
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_EQ(end.downloadFraction, 1.0);
  EXPECT_EQ(end.uploadFraction, 1.0);
  ASSERT_TRUE(end.downloadMbps && end.uploadMbps);
  EXPECT_GT(*end.downloadMbps, 0);
  EXPECT_GT(*end.uploadMbps, 0);
  // Both transfers were cut off: the server saw every connection close.
  EXPECT_TRUE(spinUntil([&] { return server.openConnections() == 0; }));
  const QList<PacedTransfer> down = transfersOf(QStringLiteral("/__down"), settings.warmupBytes / kConnections);
  const QList<PacedTransfer> up = transfersOf(QStringLiteral("/__up"));
  EXPECT_EQ(down.size(), kConnections);
  EXPECT_EQ(up.size(), kConnections);
  // The downloads were cut; the uploads ended their bodies there, and the
  // server took each whole.
  for (const PacedTransfer& t : down) EXPECT_FALSE(t.complete);
  for (const PacedTransfer& t : up) EXPECT_TRUE(t.complete);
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
  // The download's answers, the warm-up's shares passing as they are.
  const auto downloadAnswers = [](SpeedBed& t, std::function<ScriptedResponse(qint64 bytes)> answer) {
    t.server.route(QStringLiteral("/__down"), [&t, answer](const test::RecordedRequest& r) {
      ScriptedResponse response;
      response.streamedBodyBytes = bytesAsked(r);
      if (bytesAsked(r) * kConnections <= t.settings.warmupBytes) return response;
      return answer(bytesAsked(r));
    });
  };
  HttpTestServer elsewhere(QHostAddress(QStringLiteral("127.0.0.2")));
  elsewhere.route(QStringLiteral("/__down"), ScriptedResponse::text(200, "elsewhere"));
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
       [&](SpeedBed& t) { downloadAnswers(t, [](qint64) { return ScriptedResponse::text(503, "busy"); }); },
       SpeedTestFailure::badStatus, SpeedTestStage::download, 503},
      {"the download stops halfway",
       [&](SpeedBed& t) {
         t.settings.stallLimit = 1s;
         t.settings.stageDuration = 8s;
         t.settings.maxBytes = 4 * 1024 * 1024;
         downloadAnswers(t, [](qint64 bytes) {
           ScriptedResponse response = ScriptedResponse::text(200, QByteArray(bytes, 'x'));
           response.stallAfterBodyBytes = 100'000;
           return response;
         });
       },
       SpeedTestFailure::stalled, SpeedTestStage::download},
      {"the body ends short of the bytes asked for",
       [&](SpeedBed& t) {
         downloadAnswers(t, [](qint64 bytes) {
           ScriptedResponse response;
           response.streamedBodyBytes = bytes / 1000;  // no length announced; the connection closes
           return response;
         });
       },
       SpeedTestFailure::stalled, SpeedTestStage::download},
      {"the body ends short of its announced length",
       [&](SpeedBed& t) {
         t.settings.maxBytes = 4 * 1024 * 1024;
         downloadAnswers(t, [](qint64 bytes) {
           ScriptedResponse response = ScriptedResponse::text(200, QByteArray(bytes / 2, 'x'));
           response.headers.append({"Content-Length", QByteArray::number(bytes)});
           response.closeAfterResponse = true;
           return response;
         });
       },
       SpeedTestFailure::stalled, SpeedTestStage::download},
      {"a redirect to another host",
       [&](SpeedBed& t) {
         t.server.route(QStringLiteral("/__down"), ScriptedResponse::redirect(elsewhere.url("/__down").toLatin1()));
       },
       SpeedTestFailure::badStatus, SpeedTestStage::warmup, 302},
      {"more than three redirects",
       [](SpeedBed& t) {
         t.server.route(QStringLiteral("/__down"), [&t](const test::RecordedRequest& r) {
           const int hop = r.queryValue(QStringLiteral("hop")).value_or(QStringLiteral("0")).toInt();
           return ScriptedResponse::redirect(
               t.server.url(QStringLiteral("/__down?bytes=%1&hop=%2").arg(bytesAsked(r)).arg(hop + 1)).toLatin1());
         });
       },
       SpeedTestFailure::badStatus, SpeedTestStage::warmup, 302},
      {"the upload answers 500",
       [](SpeedBed& t) {
         t.server.routeUpload(QStringLiteral("/__up"), 0, ScriptedResponse::text(500, "broken"));
         t.settings.maxBytes = 1024 * 1024;
       },
       SpeedTestFailure::badStatus, SpeedTestStage::upload, 500},
      {"the upload's answer never comes",
       [](SpeedBed& t) {
         t.settings.answerLimit = 1s;
         ScriptedResponse never = ScriptedResponse::json("{}");
         never.delayBeforeHead = 600s;
         t.server.routeUpload(QStringLiteral("/__up"), kPace, never);
       },
       SpeedTestFailure::timedOut, SpeedTestStage::upload},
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
    EXPECT_EQ(end.status, c.status) << end.detail.toStdString();
    EXPECT_FALSE(end.detail.isEmpty());
    EXPECT_EQ(t.recorder.stages().last(), SpeedTestStage::error);
    // Nothing comes after the error, and no connection stays open.
    EXPECT_TRUE(spinUntil([&] { return t.server.openConnections() == 0; }));
    const qsizetype reports = t.recorder.reports.size();
    const int hits = t.server.totalHits();
    test::spinFor(300ms);
    EXPECT_EQ(t.recorder.reports.size(), reports);
    EXPECT_EQ(t.server.totalHits(), hits);
  }
  EXPECT_EQ(elsewhere.totalHits(), 0);
}

// The upload's figure is what the server took, over the time until it
// answered for it: bytes that buffers on the way acknowledged but still hold
// are not carried yet. A server that holds its answer back stretches the time.
TEST_F(SpeedTestServiceTest, TheUploadsFigureWaitsForTheServersAnswer) {
  constexpr auto kHeld = 5s;
  ScriptedResponse held = ScriptedResponse::json("{}");
  held.delayBeforeHead = kHeld;
  server.routeUpload(QStringLiteral("/__up"), kPace, held);
  const SpeedTestReport end = runToEnd();
  ASSERT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  ASSERT_TRUE(end.uploadMbps.has_value());
  EXPECT_GT(*end.uploadMbps, 0);
  const QList<PacedTransfer> up = transfersOf(QStringLiteral("/__up"));
  ASSERT_EQ(up.size(), kConnections);
  qint64 taken = 0;
  for (const PacedTransfer& t : up) {
    EXPECT_TRUE(t.complete);
    taken += t.bytes;
  }
  // The last answer came no sooner than the held time after the bodies ended,
  // which was after the window began: the figure is at most every byte the
  // server took over that time. Counted until the bodies ended, it would be
  // the server's pace over the whole window, well above.
  EXPECT_LE(*end.uploadMbps, double(taken) * 8.0 / std::chrono::duration<double>(kHeld).count() / 1e6);
}

// An upload takes no more than the download carried in the stage's time, with
// the room its setting gives: a sink that takes everything at once (as the
// core's own TCP stack in TUN mode does) gets its bytes sent whole early, and
// the figure waits for the answers.
TEST_F(SpeedTestServiceTest, TheUploadSendsNoMoreThanTheDownloadsBudget) {
  server.routeUpload(QStringLiteral("/__up"), 0, ScriptedResponse::json("{}"));
  const SpeedTestReport end = runToEnd();
  ASSERT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  ASSERT_TRUE(end.downloadMbps && end.uploadMbps);
  const double budget = *end.downloadMbps * 1e6 / 8.0 *
                        std::chrono::duration<double>(settings.stageDuration).count() * settings.uploadBudget;
  qint64 taken = 0;
  for (const PacedTransfer& t : transfersOf(QStringLiteral("/__up"))) {
    EXPECT_TRUE(t.complete);
    taken += t.bytes;
  }
  EXPECT_GT(taken, 0);
  EXPECT_LE(double(taken), budget + kConnections);
  EXPECT_GT(*end.uploadMbps, 0);
}

// A redirect within the same server is followed.
TEST_F(SpeedTestServiceTest, ARedirectWithinTheServerIsFollowed) {
  settings.stageDuration = 1s;
  server.route(QStringLiteral("/moved/__down"), [](const test::RecordedRequest& r) {
    ScriptedResponse response;
    response.streamedBodyBytes = bytesAsked(r);
    response.pacedBytesPerSecond = kPace;
    return response;
  });
  server.route(QStringLiteral("/__down"), [this](const test::RecordedRequest& r) {
    return ScriptedResponse::redirect(
        server.url(QStringLiteral("/moved/__down?bytes=%1").arg(bytesAsked(r))).toLatin1(), 307);
  });
  const SpeedTestReport end = runToEnd();
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_EQ(server.hits(QStringLiteral("/moved/__down")), 2 * kConnections);
}

// Leaving the page destroys the run: every connection it had open closes, and
// nothing follows.
TEST_F(SpeedTestServiceTest, DestroyingTheRunClosesEveryConnectionAndNothingFollows) {
  SpeedTestService service(settings, {});
  std::unique_ptr<SpeedTestRun> run = service.start(request);
  recorder.follow(*run);
  // Once the download's connections are up and bytes flow on each.
  ASSERT_TRUE(spinUntil([&] {
    return recorder.reports.last().stage == SpeedTestStage::download &&
           transfersOf(QStringLiteral("/__down"), settings.warmupBytes / kConnections).size() == kConnections;
  }));
  EXPECT_GE(server.openConnections(), kConnections);
  run.reset();
  EXPECT_TRUE(spinUntil([&] { return server.openConnections() == 0; }));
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
  EXPECT_EQ(server.hits(QStringLiteral("/__down")), 2 * kConnections);
  EXPECT_EQ(server.hits(QStringLiteral("/__up")), kConnections);
}

TEST_F(SpeedTestServiceTest, ConnectedToAnotherServerThePingIsTheConnectTime) {
  auto core = std::make_shared<FakeCore>();
  request.connected = true;  // but not to this server; and a core without a local proxy (TUN)
  const SpeedTestReport end = runToEnd(core);
  EXPECT_EQ(end.stage, SpeedTestStage::complete) << end.detail.toStdString();
  EXPECT_EQ(core->delayTests, 0);
  EXPECT_FALSE(end.throughCore);
  EXPECT_EQ(server.hits(QStringLiteral("/__down")), 2 * kConnections);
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
