#include <gtest/gtest.h>

#include <QQuickItem>

#include "app/router/app_route_paths.h"
#include "app/router/app_router.h"
#include "support/async_test.h"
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
  FakeControllerPort port;
  AppRouter router;
  std::unique_ptr<PageHarness> page;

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
  const Case cases[] = {
      {"known-en", "de-1", "en", restingFrame(title, known, "Ping"), true},
      {"unknown-en", "gone", "en", restingFrame("Unknown server", "Server not found", "Ping"), false},
      {"known-ru", "de-1", "ru", restingFrame(title, known, "Пинг"), true},
      {"unknown-ru", "gone", "ru", restingFrame("Unknown server", "Server not found", "Пинг"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.render);
    SpeedTestView view(tamrik::test::withLanguage(tamrik::test::stateWith({frankfurt()}), c.language), c.id);
    ASSERT_NE(view.page->window(), nullptr) << view.page->errors().toStdString();
    view.page->setLanguage(c.language);
    view.page->settle();
    EXPECT_EQ(view.frame(), c.frame);
    EXPECT_EQ(view.page->text("speedRun"), "Run Speed Test");
    EXPECT_EQ(view.page->item("speedRun")->isEnabled(), c.run);
    EXPECT_EQ(view.page->item("speedProgressDownloadBar")->width(), 0.0);
    EXPECT_EQ(tamrik::test::cutLabels(view.page->window()->contentItem()), QStringList());
    // The throughput card takes what the other cards leave, down to the button.
    const QQuickItem* card = view.page->item("speedThroughputCard");
    const QQuickItem* run = view.page->item("speedRun");
    EXPECT_GT(card->height(), 150);
    EXPECT_NEAR(card->mapToScene(QPointF(0, card->height())).y() + 10, run->mapToScene(QPointF(0, 0)).y(), 0.5);
    EXPECT_LE(run->mapToScene(QPointF(0, run->height())).y(), view.page->window()->height());
    EXPECT_FALSE(view.page->grab(QStringLiteral("speedtest-%1.png").arg(QString::fromLatin1(c.render))).isEmpty());

    // Run measures nothing: the frame stays as it was and the controller is not asked.
    view.page->click("speedRun");
    EXPECT_EQ(view.frame(), c.frame);
    EXPECT_EQ(view.port.importCalls, QStringList());
    EXPECT_EQ(view.port.toggleCalls, 0);
  }
}

TEST(SpeedTestPage, AServerAnImportRemovesTurnsUnknownAndRunGoesOff) {
  SpeedTestView view(tamrik::test::stateWith({frankfurt()}), "de-1");
  ASSERT_TRUE(view.page->item("speedRun")->isEnabled());
  view.port.publish(tamrik::test::stateWith({tamrik::test::makeServer("nl-1", "Amsterdam 1", "NL", "Amsterdam")}));
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return view.page->text("speedServerTitle") == "Unknown server"; }, 2s));
  EXPECT_EQ(view.page->text("speedServerLine"), "Server not found");
  EXPECT_FALSE(view.page->item("speedRun")->isEnabled());
}

TEST(SpeedTestPage, WhileTheControllerStartsItShowsTheSharedLoadingPageAndThenAFailure) {
  FakeControllerPort port;
  port.published = false;
  AppRouter router;
  PageHarness page("screens", QStringLiteral("SpeedTestScreen { anchors.fill: parent; serverId: \"de-1\" }"), &port,
                   QSize{900, 640}, {{"router", &router}});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  EXPECT_TRUE(page.item("speedTestLoading")->isVisible());
  EXPECT_FALSE(page.item("speedServerCard")->isVisible());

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
  const QString encoded = location.mid(QStringLiteral("/speedtest/").size());
  for (const QChar raw : QStringLiteral("[]:/ ?#")) EXPECT_FALSE(encoded.contains(raw)) << location.toStdString();
  const QVariantMap entry = router.rootEntries().last().toMap();
  EXPECT_EQ(entry.value("name").toString(), "speedtest");
  const QString arrived = entry.value("params").toMap().value("serverId").toString();
  EXPECT_EQ(arrived, kAwkwardId);

  PageHarness page("screens", QStringLiteral("SpeedTestScreen { anchors.fill: parent }"), &port, QSize{900, 640},
                   {{"router", &router}});
  page.find("speedTestScreen")->setProperty("serverId", arrived);
  page.settle();
  EXPECT_EQ(page.text("speedServerTitle"), frankfurt(kAwkwardId).displayNameSingleFlag());
  EXPECT_TRUE(page.item("speedRun")->isEnabled());
  page.click("speedTestBack");
  EXPECT_EQ(router.location(), "/settings");
}

}  // namespace
