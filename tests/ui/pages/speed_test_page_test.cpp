/*
 * Drives the QML speed-test screen through PageHarness over a FakeControllerPort and an AppRouter
 * that has gone to "/settings" and pushed the speed-test path for a server id. SpeedTestView
 * builds the page without a speed-test service, so its tests check the resting frame for a known
 * and an unknown server in two languages, the layout, and that Run does nothing. SpeedRunView adds
 * a real SpeedTestService aimed at a loopback HttpTestServer that paces both transfers, so a run
 * can finish or be cut short by leaving. The last two tests build the harness by hand to check the
 * loading and failure states and the hub's navigation through an encoded location. Every fixture
 * publishes state before the harness loads and sets serverId on the screen before settling.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "app/router/app_route_paths.h"
#include "app/router/app_router.h"
#include "engine/speedtest/speed_test_service.h"
#include "support/async_test.h"
#include "support/http_test_server.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

using namespace std::chrono_literals;
using tamrik::AppRoutePaths;
using tamrik::AppRouter;
using tamrik::Server;
using tamrik::VlessMeta;
using tamrik::test::FakeControllerPort;
using tamrik::test::PageHarness;

namespace {

// An id as servers carry it: the host as given, with characters a path cannot
// hold as they are.
const QString kAwkwardId = QStringLiteral("vless-[2001:db8::1]:443/a b?c#d%41");

// The known server. Its VLESS host is what the page shows after the city ("Frankfurt -
// de1.example.net"). The id is a parameter so the same server can be stored under an awkward id or
// a loopback id.
Server frankfurt(const QString& id = QStringLiteral("de-1")) {
  Server server = tamrik::test::makeServer(id, QStringLiteral("Frankfurt 1"), QStringLiteral("DE"),
                                           QStringLiteral("Frankfurt"));
  server.ipAddress = QStringLiteral("203.0.113.10");
  VlessMeta meta;
  meta.host = QStringLiteral("de1.example.net");
  server.vless = meta;
  return server;
}

// The speed-test page for one id over a fake controller, pushed above the hub.
struct SpeedTestView {
  // Members are destroyed in reverse order, so page goes first, before the router and port whose
  // addresses it was given.
  FakeControllerPort port;
  AppRouter router;
  std::unique_ptr<PageHarness> page;

  // Order matters: state is published before the harness loads, so the screen reads it when it is
  // created. The router goes to the hub and then pushes the speed-test path, so back and leave
  // have somewhere to return to.
  SpeedTestView(const tamrik::ProfileUiState& state, const QString& serverId) {
    port.publish(state);
    router.start();
    router.go(QStringLiteral("/settings"));
    router.push(AppRoutePaths::speedtest(serverId));
    page = std::make_unique<PageHarness>("screens", QStringLiteral("SpeedTestScreen { anchors.fill: parent }"), &port,
                                         QSize{900, 640}, QMap<QString, QObject*>{{"router", &router}});
    if (QObject* screen = page->find("speedTestScreen")) screen->setProperty("serverId", serverId);
    page->settle();
  }
  // Every text of the resting frame, as the page shows them.
  QStringList frame() const {
    // The names are read in the same order restingFrame lists its texts. Comparing whole lists
    // then shows exactly which entry differs.
    QStringList texts;
    for (const char* name : {"speedTestTitle", "speedServerTitle", "speedServerLine", "speedMetricPingLabel",
                             "speedMetricPingValue", "speedMetricDownloadValue", "speedMetricUploadValue",
                             "speedProgressTitle", "speedProgressDownloadLabel", "speedProgressDownloadPercent",
                             "speedProgressUploadPercent", "speedStage", "speedThroughputTitle", "speedChartHint"}) {
      texts << page->text(QString::fromLatin1(name));
    }
    return texts;
  }
};

// The page's texts at rest, top to bottom, for a server title and line.
QStringList restingFrame(const QString& title, const QString& line, const QString& ping) {
  // The placeholders "- ms" and "- Mbps" and the two "0%" rows are what the page shows before any
  // run. Only the title, the server line and the ping label change between cases.
  return {"Speed Test", title, line, ping, "- ms", "- Mbps", "- Mbps", "Progress", "Download", "0%", "0%",
          "Stage: Idle", "Real-time Throughput", "Run test to see graph"};
}

TEST(SpeedTestPage, ShowsAKnownOrAnUnknownServerInEnglishAndRussianWithNothingCut) {
  const QString title = frankfurt().displayNameSingleFlag();
  const QString known = QStringLiteral("Frankfurt - de1.example.net");
  // Russian has its own word only for the ping; the rest stays English.
  struct Case {
    const char* render;
    QString id;
    QString language;
    QStringList frame;
    bool run;
  };
  // "gone" is not among the published servers, so those cases expect the unknown-server texts and
  // a disabled Run.
  const Case cases[] = {
      {"known-en", "de-1", "en", restingFrame(title, known, "Ping"), true},
      {"unknown-en", "gone", "en", restingFrame("Unknown server", "Server not found", "Ping"), false},
      {"known-ru", "de-1", "ru", restingFrame(title, known, "Пинг"), true},
      {"unknown-ru", "gone", "ru", restingFrame("Unknown server", "Server not found", "Пинг"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.render);
    // The language goes both into the published state and, just below, into the harness, so both
    // sources agree.
    SpeedTestView view(tamrik::test::withLanguage(tamrik::test::stateWith({frankfurt()}), c.language), c.id);
    ASSERT_NE(view.page->window(), nullptr) << view.page->errors().toStdString();
    view.page->setLanguage(c.language);
    view.page->settle();
    EXPECT_EQ(view.frame(), c.frame);
    EXPECT_EQ(view.page->text("speedRun"), "Run Speed Test");
    EXPECT_EQ(view.page->item("speedRun")->isEnabled(), c.run);
    EXPECT_EQ(view.page->item("speedProgressDownloadBar")->width(), 0.0);
    // cutLabels lists labels whose text does not fit. An empty list means every label shows in
    // full.
    EXPECT_EQ(tamrik::test::cutLabels(view.page->window()->contentItem()), QStringList());
    // The throughput card takes what the other cards leave, down to the button.
    const QQuickItem* card = view.page->item("speedThroughputCard");
    const QQuickItem* run = view.page->item("speedRun");
    EXPECT_GT(card->height(), 150);
    // The card's bottom plus 10 must land within half a pixel of Run's top, which pins a 10-pixel
    // gap between them.
    EXPECT_NEAR(card->mapToScene(QPointF(0, card->height())).y() + 10, run->mapToScene(QPointF(0, 0)).y(), 0.5);
    EXPECT_LE(run->mapToScene(QPointF(0, run->height())).y(), view.page->window()->height());
    // Each case saves its own screenshot; a non-empty result shows the window rendered.
    EXPECT_FALSE(view.page->grab(QStringLiteral("speedtest-%1.png").arg(QString::fromLatin1(c.render))).isEmpty());

    // Without a speed-test service Run measures nothing: the frame stays as it
    // was and the controller is not asked.
    view.page->click("speedRun");
    EXPECT_EQ(view.frame(), c.frame);
    EXPECT_EQ(view.port.importCalls, QStringList());
    EXPECT_EQ(view.port.toggleCalls, 0);
  }
}

// The page over a real speed-test service and a loopback speed server.
struct SpeedRunView {
  // Declared first so it is destroyed last, after the page and the service that hold connections
  // to it.
  tamrik::test::HttpTestServer speed;
  std::unique_ptr<tamrik::SpeedTestService> service;
  FakeControllerPort port;
  AppRouter router;
  std::unique_ptr<PageHarness> page;

  // pace is in bytes per second for both directions. The download route streams as many bytes as
  // the "bytes" query asks for. A missing query becomes an empty string, and toLongLong turns that
  // into 0.
  explicit SpeedRunView(qint64 pace) {
    speed.route(QStringLiteral("/__down"), [pace](const tamrik::test::RecordedRequest& r) {
      tamrik::test::ScriptedResponse response;
      response.streamedBodyBytes = r.queryValue(QStringLiteral("bytes")).value_or(QString()).toLongLong();
      response.pacedBytesPerSecond = pace;
      return response;
    });
    speed.routeUpload(QStringLiteral("/__up"), pace, tamrik::test::ScriptedResponse::json("{}"));
    tamrik::SpeedTestSettings settings;
    settings.endpoints.base = speed.baseUrl();
    // A 32 KiB warm-up and a 640 KiB cap keep a run short. At the finished test's pace of 640
    // KiB/s, a full-size transfer takes about one second per direction.
    settings.warmupBytes = 32 * 1024;
    settings.maxBytes = 640 * 1024;
    // Created before the harness, because its pointer is handed to the page as "speedTest" below.
    service = std::make_unique<tamrik::SpeedTestService>(settings, nullptr);
    Server server = frankfurt(QStringLiteral("lo-1"));
    VlessMeta meta;
    // The server's VLESS host and port point at the loopback speed server.
    meta.host = QStringLiteral("127.0.0.1");
    meta.port = speed.port();
    server.vless = meta;
    port.publish(tamrik::test::stateWith({server}));
    router.start();
    router.go(QStringLiteral("/settings"));
    router.push(AppRoutePaths::speedtest(server.id));
    page = std::make_unique<PageHarness>("screens", QStringLiteral("SpeedTestScreen { anchors.fill: parent }"), &port,
                                         QSize{900, 640},
                                         QMap<QString, QObject*>{{"router", &router}, {"speedTest", service.get()}});
    if (QObject* screen = page->find("speedTestScreen")) screen->setProperty("serverId", server.id);
    page->settle();
  }
};

// From the keyboard: Tab reaches Run and shows its ring, Return starts it; the
// button says "Testing..." and stays off until the end, then the figures, full
// bars and the chart of both transfers.
TEST(SpeedTestPage, AFinishedRunShowsTheFiguresTheBarsAndTheChart) {
  // At 640 KiB/s the 640 KiB cap gives about a one-second transfer each way, which fits the
  // polling limits.
  SpeedRunView view(640 * 1024);
  ASSERT_NE(view.page->window(), nullptr) << view.page->errors().toStdString();
  QQuickItem* run = view.page->item("speedRun");
  ASSERT_NE(run, nullptr);
  EXPECT_FALSE(view.page->item("speedRunFocusRing")->isVisible());
  // On a display the window takes keys once it is active (offscreen it always is).
  view.page->window()->requestActivate();
  EXPECT_TRUE(QTest::qWaitForWindowActive(view.page->window(), tamrik::test::kHangLimitMs));
  // Up to 20 Tab presses, settling 5 after each, until Run holds active focus. The bound keeps a
  // broken focus chain from hanging, and the assertion after the loop reports it.
  for (int i = 0; i < 20 && !run->hasActiveFocus(); ++i) {
    QTest::keyClick(view.page->window(), Qt::Key_Tab);
    view.page->settle(5);
  }
  ASSERT_TRUE(run->hasActiveFocus());
  EXPECT_TRUE(view.page->item("speedRunFocusRing")->isVisible());
  QTest::keyClick(view.page->window(), Qt::Key_Return);
  // spinUntil keeps the event loop running while it polls, so the label can change once the run
  // starts.
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return view.page->text("speedRun") == "Testing..."; }));
  EXPECT_FALSE(run->isEnabled());
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return view.page->text("speedStage") == "Stage: Complete"; }));
  view.page->settle();
  EXPECT_EQ(view.page->text("speedRun"), "Run Speed Test");
  EXPECT_TRUE(run->isEnabled());
  // A leading '-' only appears in the placeholders, so none of these values starting with '-'
  // means each was measured.
  for (const char* name : {"speedMetricPingValue", "speedMetricDownloadValue", "speedMetricUploadValue"}) {
    const QString value = view.page->text(QString::fromLatin1(name));
    EXPECT_FALSE(value.startsWith(u'-')) << name << " " << value.toStdString();
  }
  EXPECT_TRUE(view.page->text("speedMetricDownloadValue").endsWith(" Mbps"));
  for (const char* row : {"speedProgressDownload", "speedProgressUpload"}) {
    const QString name = QString::fromLatin1(row);
    EXPECT_EQ(view.page->text(name + "Percent"), "100%");
    // At 100% each bar must fill its track exactly.
    EXPECT_DOUBLE_EQ(view.page->item(name + "Bar")->width(), view.page->item(name + "Track")->width());
  }
  EXPECT_TRUE(view.page->item("speedChartCanvas")->isVisible());
  EXPECT_FALSE(view.page->item("speedChartHint")->isVisible());
  EXPECT_FALSE(view.page->item("speedReason")->isVisible());
  EXPECT_EQ(tamrik::test::cutLabels(view.page->window()->contentItem()), QStringList());
  EXPECT_FALSE(view.page->grab(QStringLiteral("speedtest-finished.png")).isEmpty());
}

// Leaving the page in the middle of a transfer ends it: the server sees the
// connection close, and nothing more is asked of it.
TEST(SpeedTestPage, LeavingThePageEndsTheRun) {
  // At 64 KiB/s the 640 KiB cap takes about ten seconds, so leaving reliably falls in the middle
  // of the download.
  SpeedRunView view(64 * 1024);
  ASSERT_NE(view.page->window(), nullptr) << view.page->errors().toStdString();
  view.page->click("speedRun");
  // Once the download's connection is up and bytes flow.
  ASSERT_TRUE(tamrik::test::spinUntil([&] {
    const auto transfers = view.speed.pacedTransfers();
    return view.page->text("speedStage") == "Stage: Download" && transfers.size() >= 2 && transfers.last().bytes > 0;
  }));
  // The count before leaving, so only a close caused by leaving can satisfy the check below.
  const int closed = view.speed.closedByClient();
  // Calls the screen's QML leave method directly. The router must then be back at the hub.
  QMetaObject::invokeMethod(view.page->find("speedTestScreen"), "leave");
  EXPECT_EQ(view.router.location(), "/settings");
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return view.speed.closedByClient() > closed; }));
  // A grace period: if the run survived leaving, it would reach the upload route within this time.
  tamrik::test::spinFor(300ms);
  EXPECT_EQ(view.speed.hits(QStringLiteral("/__up")), 0);
}

TEST(SpeedTestPage, AServerAnImportRemovesTurnsUnknownAndRunGoesOff) {
  SpeedTestView view(tamrik::test::stateWith({frankfurt()}), "de-1");
  ASSERT_TRUE(view.page->item("speedRun")->isEnabled());
  // The new state lacks "de-1", so the page must notice the update and drop the server.
  view.port.publish(tamrik::test::stateWith({tamrik::test::makeServer("nl-1", "Amsterdam 1", "NL", "Amsterdam")}));
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return view.page->text("speedServerTitle") == "Unknown server"; }, 2s));
  EXPECT_EQ(view.page->text("speedServerLine"), "Server not found");
  EXPECT_FALSE(view.page->item("speedRun")->isEnabled());
}

TEST(SpeedTestPage, WhileTheControllerStartsItShowsTheSharedLoadingPageAndThenAFailure) {
  FakeControllerPort port;
  // With nothing published, the screen stays on the shared loading view.
  port.published = false;
  AppRouter router;
  // serverId is set in the QML text here, and the router is never started; only the loading and
  // error states are under test.
  PageHarness page("screens", QStringLiteral("SpeedTestScreen { anchors.fill: parent; serverId: \"de-1\" }"), &port,
                   QSize{900, 640}, {{"router", &router}});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  EXPECT_TRUE(page.item("speedTestLoading")->isVisible());
  EXPECT_FALSE(page.item("speedServerCard")->isVisible());

  // The error text is the failure message prefixed with "Speed test failed: ".
  port.fail(QStringLiteral("repository broken"));
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return page.item("speedTestError")->isVisible(); }, 2s));
  EXPECT_EQ(page.text("speedTestError"), "Speed test failed: repository broken");
  EXPECT_FALSE(page.item("speedTestLoading")->isVisible());
  EXPECT_FALSE(page.item("speedServerCard")->isVisible());
}

// The hub opens the page of the chosen server through the router's path
// builder: the id travels percent-encoded in the location and arrives at the
// page as it was, so the page finds the server; back returns to the hub.
TEST(SpeedTestPage, TheHubOpensTheServerThroughAnEncodedLocationAndBackReturns) {
  FakeControllerPort port;
  // Two servers; the awkward id, also passed as the second argument, is the one the hub's speed
  // entry is expected to open.
  port.publish(tamrik::test::stateWith({frankfurt(QStringLiteral("nl-2")), frankfurt(kAwkwardId)}, kAwkwardId));
  AppRouter router;
  router.start();
  router.go(QStringLiteral("/settings"));
  PageHarness hub("screens", QStringLiteral("SettingsScreen { anchors.fill: parent }"), &port, QSize{1180, 1320},
                  {{"router", &router}});
  ASSERT_NE(hub.window(), nullptr) << hub.errors().toStdString();
  hub.click("settingsNavSpeed");

  const QString location = router.location();
  EXPECT_EQ(location, AppRoutePaths::speedtest(kAwkwardId));
  // Strips the route prefix, leaving only the encoded id, so none of its raw path characters may
  // remain.
  const QString encoded = location.mid(QStringLiteral("/speedtest/").size());
  for (const QChar raw : QStringLiteral("[]:/ ?#")) EXPECT_FALSE(encoded.contains(raw)) << location.toStdString();
  // The router's last root entry carries the route name and the decoded params, as a page would
  // receive them.
  const QVariantMap entry = router.rootEntries().last().toMap();
  EXPECT_EQ(entry.value("name").toString(), "speedtest");
  const QString arrived = entry.value("params").toMap().value("serverId").toString();
  EXPECT_EQ(arrived, kAwkwardId);

  PageHarness page("screens", QStringLiteral("SpeedTestScreen { anchors.fill: parent }"), &port, QSize{900, 640},
                   {{"router", &router}});
  // Hands the page the decoded id, as the router delivers it.
  page.find("speedTestScreen")->setProperty("serverId", arrived);
  page.settle();
  EXPECT_EQ(page.text("speedServerTitle"), frankfurt(kAwkwardId).displayNameSingleFlag());
  EXPECT_TRUE(page.item("speedRun")->isEnabled());
  page.click("speedTestBack");
  EXPECT_EQ(router.location(), "/settings");
}

}  // namespace
