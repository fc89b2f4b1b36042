// The page's view model over a real speed-test service and a loopback speed
// server: what Run asks for, the texts of each stage, and the end of a run
// with the page.

#include <gtest/gtest.h>

#include "engine/speedtest/speed_test_service.h"
#include "support/async_test.h"
#include "support/http_test_server.h"
#include "ui/speedtest/speed_test_view_model.h"
#include "ui/support/fake_controller_port.h"

using namespace std::chrono_literals;
using tamrik::ProfileUiState;
using tamrik::Server;
using tamrik::SpeedTestCore;
using tamrik::SpeedTestService;
using tamrik::SpeedTestSettings;
using tamrik::VlessMeta;
using tamrik::VpnConnectionState;
using tamrik::test::FakeControllerPort;
using tamrik::test::HttpTestServer;
using tamrik::test::ScriptedResponse;
using tamrik::test::spinUntil;
using tamrik::ui::SpeedTestViewModel;

namespace {

// Notes what a run asked of the core.
class RecordingCore final : public SpeedTestCore {
 public:
  // Counters that tests read after a run to see which core paths the service used.
  int proxyAsks = 0;
  int delayTests = 0;
  // Always reports no proxy; a connected run still completes after asking.
  QCoro::Task<std::optional<Proxy>> localProxy() override {
    ++proxyAsks;
    co_return std::nullopt;
  }
  // A fixed 12 ms, so a ping taken from the core shows as "12".
  QCoro::Task<int> delayTest(std::chrono::milliseconds) override {
    ++delayTests;
    co_return 12;
  }
};

// Builds a loopback server, a real SpeedTestService over RecordingCore, and the model. The service
// settings need the server's base URL, so the routes and URL come before the service.
struct SpeedPage {
  HttpTestServer server;
  std::shared_ptr<RecordingCore> core = std::make_shared<RecordingCore>();
  std::unique_ptr<SpeedTestService> service;
  FakeControllerPort port;
  std::unique_ptr<SpeedTestViewModel> vm;
  // Download pace in bytes per second. The /__down route reads it on each request, so a test can
  // slow transfers after construction.
  qint64 pace = 512 * 1024;

  explicit SpeedPage(ProfileUiState state = {}, SpeedTestSettings settings = {}) {
    // Streams as many bytes as the request's bytes query asks for, or 0 when the query is missing.
    server.route(QStringLiteral("/__down"), [this](const tamrik::test::RecordedRequest& r) {
      ScriptedResponse response;
      response.streamedBodyBytes = r.queryValue(QStringLiteral("bytes")).value_or(QString()).toLongLong();
      response.pacedBytesPerSecond = pace;
      return response;
    });
    server.routeUpload(QStringLiteral("/__up"), 512 * 1024, ScriptedResponse::json("{}"));
    settings.endpoints.base = server.baseUrl();
    // A small warm-up and byte cap keep each run short.
    settings.warmupBytes = 32 * 1024;
    settings.maxBytes = 384 * 1024;
    service = std::make_unique<SpeedTestService>(settings, core);
    // A state without servers gets server "a" at this loopback port, matching setServerId below.
    if (state.mapServers.isEmpty()) state = tamrik::test::stateWith({serverAt(server.port())});
    port.publish(state);
    vm = std::make_unique<SpeedTestViewModel>();
    vm->setPort(&port);
    vm->setServerId(QStringLiteral("a"));
    vm->setService(service.get());
  }

  static Server serverAt(quint16 port) {
    Server server = tamrik::test::makeServer("a", "Loopback 1", "DE", "Frankfurt");
    server.ipAddress = QStringLiteral("127.0.0.1");
    VlessMeta meta;
    meta.host = QStringLiteral("127.0.0.1");
    meta.port = port;
    server.vless = meta;
    return server;
  }
};

// A second run press while running is ignored. The stages seen must be the five, in order, and a
// disconnected run touches neither core path.
TEST(SpeedTestRun, RunShowsEachStageTestingWhileItRunsAndTheFiguresAtTheEnd) {
  SpeedPage page;
  QStringList stages;
  // progressed fires repeatedly within a stage, so only a changed stage line is recorded.
  QObject::connect(page.vm.get(), &SpeedTestViewModel::progressed, [&] {
    if (stages.isEmpty() || stages.last() != page.vm->stageLine()) stages << page.vm->stageLine();
  });
  page.vm->run();
  EXPECT_TRUE(page.vm->running());
  EXPECT_EQ(page.vm->runLabel(), "Testing...");
  EXPECT_FALSE(page.vm->runEnabled());
  EXPECT_EQ(page.vm->stageLine(), "Stage: Ping");
  page.vm->run();  // a second press while it runs changes nothing
  ASSERT_TRUE(spinUntil([&] { return !page.vm->running(); }));
  EXPECT_EQ(stages, (QStringList{"Stage: Ping", "Stage: Warm-up", "Stage: Download", "Stage: Upload", "Stage: Complete"}));
  EXPECT_GE(page.server.hits(QStringLiteral("/__up")), 1);
  EXPECT_EQ(page.vm->runLabel(), "Run Speed Test");
  EXPECT_TRUE(page.vm->runEnabled());
  EXPECT_NE(page.vm->pingValue(), "-");
  EXPECT_NE(page.vm->downloadValue(), "-");
  EXPECT_NE(page.vm->uploadValue(), "-");
  EXPECT_EQ(SpeedTestViewModel::percentText(page.vm->downloadFraction()), "100%");
  EXPECT_EQ(SpeedTestViewModel::percentText(page.vm->uploadFraction()), "100%");
  EXPECT_TRUE(page.vm->hasPoints());
  EXPECT_FALSE(page.vm->downloadPoints().isEmpty());
  EXPECT_FALSE(page.vm->uploadPoints().isEmpty());
  EXPECT_GE(page.vm->chartTop(), page.vm->report().downloadPoints.first().mbps);
  EXPECT_EQ(page.vm->reasonLine(), "");
  // Not connected: neither the core's proxy nor its delay test.
  EXPECT_EQ(page.core->proxyAsks, 0);
  EXPECT_EQ(page.core->delayTests, 0);
}

// Connected: through the core's proxy; connected to this very server: the
// core's delay test is the ping.
TEST(SpeedTestRun, TheConnectionDecidesTheRouteAndThePing) {
  // Only a connected state asks the core for its proxy. The delay test serves as the ping only
  // when the connected server is the one tested ("a"), five calls here.
  struct Case {
    VpnConnectionState state;
    std::optional<QString> connectedId;
    int proxyAsks;
    int delayTests;
  };
  const Case cases[] = {
      {VpnConnectionState::disconnected, std::nullopt, 0, 0},
      {VpnConnectionState::connecting, QStringLiteral("a"), 0, 0},
      {VpnConnectionState::connected, QStringLiteral("a"), 1, 5},
      {VpnConnectionState::connected, QStringLiteral("b"), 1, 0},
  };
  for (const Case& c : cases) {
    // A separate listener per row gives the tested server a live port to ping.
    HttpTestServer probe;  // the ping's port
    ProfileUiState state = tamrik::test::stateWith({SpeedPage::serverAt(probe.port())});
    state = state.copyWith({.connectionState = c.state, .connectedServerId = c.connectedId});
    SpeedPage page(state);
    page.vm->run();
    ASSERT_TRUE(spinUntil([&] { return !page.vm->running(); }));
    EXPECT_EQ(page.vm->stageLine(), "Stage: Complete") << page.vm->reasonLine().toStdString();
    EXPECT_EQ(page.core->proxyAsks, c.proxyAsks) << int(c.state);
    EXPECT_EQ(page.core->delayTests, c.delayTests) << int(c.state);
    if (c.delayTests > 0) {
      EXPECT_EQ(page.vm->pingValue(), "12");
    }
  }
}

// A 503 on upload ends the run at Error. The download figure stays, while the upload shows "-".
TEST(SpeedTestRun, AnErrorEndsTheRunWithItsReasonInOneLine) {
  SpeedPage page;
  page.server.routeUpload(QStringLiteral("/__up"), 0, ScriptedResponse::text(503, "busy"));
  page.vm->run();
  ASSERT_TRUE(spinUntil([&] { return !page.vm->running(); }));
  EXPECT_EQ(page.vm->stageLine(), "Stage: Error");
  EXPECT_EQ(page.vm->reasonLine(), "Upload: the speed-test server answered with status 503");
  EXPECT_NE(page.vm->downloadValue(), "-");  // what was measured stays
  EXPECT_EQ(page.vm->uploadValue(), "-");
  EXPECT_TRUE(page.vm->runEnabled());
}

// Destroying the model and cancelling mid-download must both close the client's connection, and
// neither may let the upload start.
TEST(SpeedTestRun, TheRunEndsWithTheViewModelOrOnCancel) {
  for (const bool destroy : {true, false}) {
    SpeedPage page;
    // At 64 KB/s the download lasts long enough to be interrupted.
    page.pace = 64 * 1024;  // long enough to be caught in the middle
    page.vm->run();
    // Once the download's connection is up and bytes flow.
    ASSERT_TRUE(spinUntil([&] {
      // The download stage, plus at least a second paced transfer that has sent bytes, marks the
      // download itself as flowing.
      const auto transfers = page.server.pacedTransfers();
      return page.vm->report().stage == tamrik::SpeedTestStage::download && transfers.size() >= 2 &&
             transfers.last().bytes > 0;
    }));
    // A baseline, so the check below needs a new close.
    const int closed = page.server.closedByClient();
    if (destroy) {
      page.vm.reset();
    } else {
      page.vm->cancel();
      EXPECT_FALSE(page.vm->running());
      EXPECT_TRUE(page.vm->runEnabled());
    }
    EXPECT_TRUE(spinUntil([&] { return page.server.closedByClient() > closed; })) << destroy;
    // Waits a little longer so that a late upload would still register a hit.
    tamrik::test::spinFor(300ms);
    EXPECT_EQ(page.server.hits(QStringLiteral("/__up")), 0) << destroy;
  }
}

}  // namespace
