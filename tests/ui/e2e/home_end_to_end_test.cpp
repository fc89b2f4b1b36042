// The home page end to end: the real controller, runtime and router behind the
// real pages. A subscription is pasted into the import sheet and downloaded from
// a loopback server, the connect button starts the stand-in core behind the
// stand-in Windows tools, the rail shows its traffic, and a second tap
// disconnects. Every address contacted is on 127.0.0.1. Run it on a virtual X
// display with scripts/e2e-home.sh; under ctest it runs offscreen.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>

#include "app/bootstrap/bootstrap_app_model.h"
#include "app/l10n/app_localizations_model.h"
#include "app/router/app_router.h"
#include "engine/controller/road/road_controller_fixture.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "platform/windows_tools_standin.h"
#include "platform/write_refusals.h"
#include "servers/import/vless_import.h"
#include "support/engine/standin_runtime_bed.h"
#include "ui/controller/profile_adapter.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"
#include "ui/servers/server_group_model.h"
#include "ui/support/page_harness.h"

namespace tamrik {
namespace {

using tamrik::test::findIn;

using namespace std::chrono_literals;
using test::runTask;
using test::ScriptedResponse;
using test::spinFor;
using test::spinUntil;


class HomeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bed.installed());
    qputenv("FAKE_SING_BOX_STATS", "1500000,420000");
    tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0")});
    settings.proxyReadyLimit = 3s;
    settings.statsInterval = 100ms;

    subs.route("/sub", ScriptedResponse::text(200, test::vlessLink(test::uuidN(1), "203.0.113.10", 443, "Frankfurt 1") +
                                                       "\n" +
                                                       test::vlessLink(test::uuidN(2), "203.0.113.11", 443, "Paris 2")));
    h.connector->latency = {{"203.0.113.10", 40}, {"203.0.113.11", 60}};

    if (storedSubscription) {
      // As a previous run leaves it: its migrations done and the subscription's
      // address kept in the secure store. Servers are never stored.
      h.plain->setBool(controller_keys::privacySanitized, true);
      h.plain->setBool(controller_keys::tgBypassDefaultOff, true);
      runTask(h.secure->write(prefs_keys::subscriptionUrls, QStringLiteral("[\"%1\"]").arg(subs.url("/sub"))));
      if (storedPick) {
        // The user's own pick of the last run, kept in the settings record.
        Profile record = Profile::initial();
        record.selectedServerId = *storedPick;
        record.manualServerSelection = false;
        h.plain->setString(controller_keys::profileSettings, dumpJson(record.toPersistedJson()));
      }
    }

    runtime = std::make_shared<DesktopProxyRuntime>(*tools, paths, settings);
    notifier = h.startedRoad([this](ControllerServices& s) {
      s.desktopRuntime = [this]() -> QCoro::Task<std::shared_ptr<DesktopProxyRuntime>> {
        std::shared_ptr<DesktopProxyRuntime> r = runtime;
        co_return r;
      };
      s.commandRunner = [this] { return std::static_pointer_cast<CommandRunner>(tools); };
      s.limits.conflictPause = 50ms;
    });
    adapter = std::make_unique<ProfileAdapter>(notifier.get());

    ui::registerUiTypes(engine);
    ui::installAppViewContext(
        engine, {.router = &router, .bootstrap = &bootstrap, .l10n = &l10n, .routePages = &pages, .profile = adapter.get()});
    router.start();
    engine.load(QUrl(QString::fromLatin1(ui::kMainQmlUrl)));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    bootstrap.finish({});
  }

  void TearDown() override {
    engine.clearComponentCache();
    if (runtime) runTask(runtime->dispose());
  }

  // Pastes the loopback subscription into the home page's import sheet and waits
  // until its two servers are in and measured (or, when the import is to fail,
  // for the snack bar with that text, the sheet staying open).
  void importThroughTheSheet(const QString& failure = QString()) {
    if (find("subscriptionImportButton")) {
      click("subscriptionImportButton");
    } else {
      QMetaObject::invokeMethod(find("homeScreen"), "openImportSheet");
    }
    ASSERT_TRUE(waitFor([&] { return find("importSheetField") != nullptr; }));
    spinFor(400ms);  // the sheet slides in
    auto* field = qobject_cast<QQuickItem*>(find("importSheetField"));
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    for (const QChar c : subs.url("/sub")) QTest::keyClick(window, c.toLatin1());
    EXPECT_EQ(text("importSheetField"), subs.url("/sub"));
    click("importSheetImport");
    if (!failure.isEmpty()) {
      ASSERT_TRUE(waitFor([&] { return text("snackBarText") == failure; })) << text("snackBarText").toStdString();
      EXPECT_TRUE(find("subscriptionImportSheet")->property("visible").toBool());
      return;
    }
    ASSERT_TRUE(waitFor([&] { return text("snackBarText") == "Imported 2 server(s) from link"; }))
        << text("snackBarText").toStdString();
    EXPECT_TRUE(waitFor([&] { return !find("subscriptionImportSheet")->property("visible").toBool(); }));
    ASSERT_TRUE(waitFor([&] { return !notifier->state().isRefreshingPings; }));
  }

  // The servers the home map draws emphasised (its focus and the selection).
  QStringList emphasisedMarkers() const {
    QStringList ids;
    auto* view = find("homeMapView");
    auto* markers = view ? view->property("markers").value<QAbstractItemModel*>() : nullptr;
    if (!markers) return ids;
    const auto roles = markers->roleNames();
    const int idRole = roles.key("serverId"), emphasisRole = roles.key("emphasised");
    for (int r = 0; r < markers->rowCount(); ++r) {
      const QModelIndex index = markers->index(r, 0);
      if (markers->data(index, emphasisRole).toBool()) ids << markers->data(index, idRole).toString();
    }
    return ids;
  }

  QObject* find(const QString& name) const { return window ? findIn(window->contentItem(), name) : nullptr; }
  QString text(const QString& name) const {
    QObject* object = find(name);
    return object ? object->property("text").toString() : QString();
  }
  void click(const QString& name) {
    auto* item = qobject_cast<QQuickItem*>(find(name));
    ASSERT_NE(item, nullptr) << name.toStdString();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return spinUntil(condition, limit);
  }

  // Start as a restart would: a subscription stored, no servers.
  bool storedSubscription = false;
  // With it, the server the user picked in the last run.
  std::optional<QString> storedPick;

  // The id the subscription's server of this name gets.
  static QString idOf(const QByteArray& link) { return VlessImport::parseProxyLink(QString::fromUtf8(link))->id; }
  QString noticeMessage() const {
    QObject* banner = find("topNoticeBanner");
    return banner ? banner->property("message").toString() : QString();
  }
  test::StandinRuntimeBed bed;
  AppPaths& paths = bed.paths;
  std::shared_ptr<WindowsToolsStandIn>& tools = bed.tools;
  DesktopRuntimeSettings& settings = bed.settings;
  test::HttpTestServer subs;
  std::shared_ptr<DesktopProxyRuntime> runtime;
  test::RoadHarness h;
  std::unique_ptr<ProfileNotifier> notifier;
  std::unique_ptr<ProfileAdapter> adapter;
  AppRouter router;
  TamrikBootstrapAppModel bootstrap;
  AppLocalizationsModel l10n;
  ui::RoutePages pages;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
};

TEST_F(HomeEndToEnd, ImportsThroughTheSheetConnectsShowsTrafficAndDisconnects) {
  ASSERT_TRUE(waitFor([&] { return find("connectLabel") != nullptr; }));
  EXPECT_EQ(text("connectLabel"), "Connect");
  EXPECT_EQ(text("connectSubtitle"), "Select a server first");

  // The card's import button opens the sheet; the link is typed into its field.
  importThroughTheSheet();
  EXPECT_TRUE(text("homePlateServer").contains("Frankfurt 1")) << text("homePlateServer").toStdString();
  // The user's own import needs no consent: the question is not even made.
  QObject* question = find("pendingImportDialog");
  EXPECT_TRUE(question == nullptr || !question->property("visible").toBool());

  click("connectTapArea");
  ASSERT_TRUE(waitFor([&] { return text("connectLabel") == "Connected"; }, 40s))
      << text("connectLabel").toStdString() << " " << text("topNoticeBanner").toStdString();
  ASSERT_TRUE(waitFor([&] { return text("railRx") != "0 B" && text("railTx") != "0 B"; }));
  EXPECT_TRUE(text("connectSubtitle").contains("Frankfurt 1"));
  spinFor(1200ms);  // past the pulse
  const QString shot = test::PageHarness::renderFolder() + "/e2e-home-connected.png";
  EXPECT_TRUE(window->grabWindow().save(shot));

  click("connectTapArea");
  ASSERT_TRUE(waitFor([&] { return text("connectLabel") == "Connect"; }, 30s)) << text("connectLabel").toStdString();
  EXPECT_EQ(text("railRx"), "0 B");
  EXPECT_EQ(tools->value(QStringLiteral("ProxyEnable"))->data, "0");  // the user's proxy setting is back
}

// A disk that takes no more secure writes: the sheet's import tells the user
// that nothing was saved, and the stores hold what they held.
TEST_F(HomeEndToEnd, AnImportTheStoresRefuseSaysSoInTheSheet) {
  ASSERT_TRUE(waitFor([&] { return find("connectLabel") != nullptr; }));
  const QMap<QString, QString> before = h.secure->values();
  h.secure->setWriteBehaviour(FakeSecureStore::Behaviour::fail);
  importThroughTheSheet(kWriteRefusedText);
  EXPECT_EQ(h.secure->values(), before);
  // The run's one word that changes could not be stored, at the top of the page.
  EXPECT_TRUE(waitFor([&] { return text("topNoticeMessage") == kWriteRefusedText; }))
      << text("topNoticeMessage").toStdString();
}

// The keyboard alone, as a user without a mouse: Tab to the card's import
// button, Return opens the sheet with the focus in its field, Return there
// imports, Tab to the connect button (its focus ring shows), Return connects
// and Return again disconnects.
TEST_F(HomeEndToEnd, TheKeyboardAloneImportsConnectsAndDisconnects) {
  ASSERT_TRUE(waitFor([&] { return find("connectLabel") != nullptr; }));
  spinFor(400ms);  // the shell fades in
  window->requestActivate();
  (void)QTest::qWaitForWindowActive(window);
  auto focused = [&] {
    QQuickItem* item = window->activeFocusItem();
    return item ? item->objectName() : QString();
  };
  // Tab until the control is reached; a chain without it goes round in far
  // fewer presses than this.
  auto tabTo = [&](const QString& name) {
    for (int i = 0; i < 40 && focused() != name; ++i) {
      QTest::keyClick(window, Qt::Key_Tab);
      spinFor(10ms);
    }
    return focused() == name;
  };

  ASSERT_TRUE(tabTo("subscriptionImportButton")) << focused().toStdString();
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return focused() == "importSheetField"; })) << focused().toStdString();
  spinFor(400ms);  // the sheet slides in
  for (const QChar c : subs.url("/sub")) QTest::keyClick(window, c.toLatin1());
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return text("snackBarText") == "Imported 2 server(s) from link"; }))
      << text("snackBarText").toStdString();
  EXPECT_TRUE(waitFor([&] { return !find("subscriptionImportSheet")->property("visible").toBool(); }));
  ASSERT_TRUE(waitFor([&] { return !notifier->state().isRefreshingPings; }));

  ASSERT_TRUE(tabTo("connectButton")) << focused().toStdString();
  EXPECT_TRUE(qobject_cast<QQuickItem*>(find("connectFocusRing"))->isVisible());
  spinFor(300ms);
  EXPECT_TRUE(window->grabWindow().save(test::PageHarness::renderFolder() + "/e2e-keyboard-connect-focus.png"));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return text("connectLabel") == "Connected"; }, 40s))
      << text("connectLabel").toStdString() << " " << text("topNoticeBanner").toStdString();
  EXPECT_TRUE(text("connectSubtitle").contains("Frankfurt 1"));
  EXPECT_EQ(focused(), "connectButton");
  spinFor(1200ms);  // past the pulse
  EXPECT_TRUE(window->grabWindow().save(test::PageHarness::renderFolder() + "/e2e-keyboard-connected.png"));

  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return text("connectLabel") == "Connect"; }, 30s)) << text("connectLabel").toStdString();
  EXPECT_EQ(tools->value(QStringLiteral("ProxyEnable"))->data, "0");
}

// The list after an import: the servers under their subscription, a pick of the
// second one (the map follows it), and a connection from the list's own button.
TEST_F(HomeEndToEnd, PicksTheSecondServerOnTheListAndConnectsFromIt) {
  ASSERT_TRUE(waitFor([&] { return find("connectLabel") != nullptr; }));
  importThroughTheSheet();
  const QList<Server> servers = notifier->state().mapServers;
  ASSERT_EQ(servers.size(), 2);
  const QString second = servers[1].id;
  ASSERT_TRUE(servers[1].name.contains("Paris 2"));

  click("navServers");
  ASSERT_TRUE(waitFor([&] { return find("serverRowTap_" + second) != nullptr; }));
  // Grouped under the subscription it came from, not as a local server.
  auto* list = find("serverListModel");
  ASSERT_NE(list, nullptr);
  auto* groups = qobject_cast<ui::ServerGroupModel*>(list->property("groups").value<QObject*>());
  ASSERT_NE(groups, nullptr);
  ASSERT_TRUE(waitFor([&] { return !groups->groups().isEmpty() && groups->groups()[0].id.startsWith("sub_0_"); }));
  // The branch's frame slides up as it fades in; taps land once it stands.
  ASSERT_TRUE(waitFor([&] {
    auto* screen = qobject_cast<QQuickItem*>(find("serverListScreen"));
    return screen && screen->mapToScene(QPointF(0, 0)).y() == 0.0;
  }));

  click("serverRowTap_" + second);
  ASSERT_TRUE(waitFor([&] { return notifier->state().profile->selectedServerId == second; }));
  EXPECT_TRUE(waitFor([&] { return find("serverRow_" + second)->property("highlight").toInt() == 1; }));
  EXPECT_TRUE(waitFor([&] { return emphasisedMarkers() == QStringList{second}; })) << emphasisedMarkers().join(',').toStdString();
  EXPECT_TRUE(text("homePlateServer").contains("Paris 2")) << text("homePlateServer").toStdString();

  click("serverListConnectTap");
  ASSERT_TRUE(waitFor([&] { return text("serverListConnectTitle") == "Connected"; }, 40s))
      << text("serverListConnectTitle").toStdString() << " " << text("topNoticeBanner").toStdString();
  EXPECT_EQ(notifier->state().connectedServerId, second);
  // The connection's traffic is flowing: the connect step has ended.
  ASSERT_TRUE(waitFor([&] { return text("railRx") != "0 B" && text("railTx") != "0 B"; }));
  EXPECT_TRUE(text("serverListConnectSubtitle").contains("Paris 2"));
  EXPECT_TRUE(waitFor([&] { return emphasisedMarkers() == QStringList{second}; })) << emphasisedMarkers().join(',').toStdString();
  EXPECT_TRUE(waitFor([&] { return find("serverRow_" + second)->property("highlight").toInt() == 2; }));
  const QString shot = test::PageHarness::renderFolder() + "/e2e-server-list-connected.png";
  EXPECT_TRUE(window->grabWindow().save(shot));

  // Nothing to pop on the list's own branch: back opens the map.
  EXPECT_FALSE(router.canPop());
  click("serverListBackTap");
  EXPECT_TRUE(waitFor([&] { return router.location() == "/map"; })) << router.location().toStdString();
}

// TUN mode with the stand-in core, which has no device to open: the connect
// fails at once (one attempt, not one per stack and name with their waits), and
// the notice shows the core's own line.
TEST_F(HomeEndToEnd, TunWithTheStandInCoreFailsAtOnceAndTheNoticeSaysWhy) {
  qunsetenv("FAKE_SING_BOX_TUN");
  ASSERT_TRUE(waitFor([&] { return find("connectLabel") != nullptr; }));
  importThroughTheSheet();
  runTask(notifier->setConnectionRunMode(ConnectionRunMode::tun));
  QElapsedTimer took;
  took.start();
  click("connectTapArea");
  ASSERT_TRUE(waitFor([&] { return noticeMessage().contains("stand-in core: TUN needs a real sing-box core"); }, 90s))
      << noticeMessage().toStdString();
  const qint64 ms = took.elapsed();
  RecordProperty("tun_refusal_ms", int(ms));
  std::printf("The TUN refusal was on screen %lld ms after the tap\n", static_cast<long long>(ms));
  EXPECT_EQ(notifier->state().connectionState, VpnConnectionState::disconnected);
  EXPECT_TRUE(waitFor([&] { return text("connectLabel") == "Connect"; }));
  EXPECT_TRUE(bed.noCoreLeft());
  // One attempt: the start-error file tells of the first stack only.
  const QString file = QString::fromUtf8(test::readAll(bed.runtimeFile(QStringLiteral("last_start_error.txt"))));
  EXPECT_TRUE(file.contains("\ntun_stack=system\n")) << file.toStdString();
  EXPECT_TRUE(file.contains("  stand-in core: TUN needs a real sing-box core\n")) << file.toStdString();
  spinFor(600ms);  // the banner's entrance
  EXPECT_TRUE(window->grabWindow().save(test::PageHarness::renderFolder() + "/e2e-tun-standin-notice.png"));
}

// A fresh profile's first run: the onboarding page, opened through the router,
// imports the loopback subscription from its own import page, stores what it
// took, and opens the start view the profile holds with the servers on it.
TEST_F(HomeEndToEnd, OnboardingImportsFromItsPageAndOpensTheStartViewWithTheServers) {
  ASSERT_FALSE(adapter->onboardingSeen());
  const bool map = adapter->defaultMapMode();
  const QString startView = map ? QStringLiteral("/map") : QStringLiteral("/servers");
  router.go(QStringLiteral("/onboarding"));
  ASSERT_TRUE(waitFor([&] { return find("onboardingScreen") != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return find("onboardingNext") && qobject_cast<QQuickItem*>(find("onboardingNext"))->isEnabled(); }));

  click("onboardingNext");
  ASSERT_TRUE(waitFor([&] {
    auto* panel = qobject_cast<QQuickItem*>(find("importPanel"));
    return find("onboardingPages")->property("currentIndex").toInt() == 1 && panel &&
           QRectF(QPointF(0, 0), window->size()).contains(panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height())));
  }));
  auto* field = qobject_cast<QQuickItem*>(find("onboardingLinkField"));
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  for (const QChar c : subs.url("/sub")) QTest::keyClick(window, c.toLatin1());
  ASSERT_TRUE(qobject_cast<QQuickItem*>(find("onboardingImport"))->isEnabled());
  click("onboardingImport");

  ASSERT_TRUE(waitFor([&] { return router.location() == startView; })) << router.location().toStdString();
  EXPECT_TRUE(adapter->onboardingSeen());
  EXPECT_EQ(adapter->defaultMapMode(), map);
  const QList<Server> servers = notifier->state().mapServers;
  ASSERT_EQ(servers.size(), 2);
  if (map) {
    EXPECT_TRUE(waitFor([&] {
      auto* markers = find("homeMapView") ? find("homeMapView")->property("markers").value<QAbstractItemModel*>() : nullptr;
      return markers && markers->rowCount() == 2;
    }));
  } else {
    for (const Server& server : servers) {
      EXPECT_TRUE(waitFor([&] {
        auto* row = qobject_cast<QQuickItem*>(find("serverRow_" + server.id));
        return row && row->isVisible();
      })) << server.name.toStdString();
    }
  }
  ASSERT_TRUE(waitFor([&] { return !notifier->state().isRefreshingPings; }));
  spinFor(400ms);  // the page's entrance
  EXPECT_TRUE(window->grabWindow().save(test::PageHarness::renderFolder() + "/e2e-onboarding-start-view.png"));
}

// A restart: the subscription's address is stored, the servers are not. After
// the first frame the app downloads it as the card's refresh would, and the
// map and the list show its servers without a tap.
class HomeEndToEndAfterRestart : public HomeEndToEnd {
 protected:
  void SetUp() override {
    storedSubscription = true;
    HomeEndToEnd::SetUp();
  }
  int markerCount() const {
    auto* view = find("homeMapView");
    auto* markers = view ? view->property("markers").value<QAbstractItemModel*>() : nullptr;
    return markers ? markers->rowCount() : -1;
  }
};

TEST_F(HomeEndToEndAfterRestart, AStoredSubscriptionBringsItsServersBackWithoutATap) {
  ASSERT_TRUE(notifier->state().mapServers.isEmpty());
  ASSERT_TRUE(waitFor([&] { return find("connectLabel") != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return markerCount() == 2; }, 20s)) << markerCount();
  EXPECT_TRUE(waitFor([&] { return text("snackBarText") == "Imported 2 server(s) from link"; }))
      << text("snackBarText").toStdString();
  EXPECT_EQ(subs.hits("/sub"), 1);
  EXPECT_TRUE(waitFor([&] { return text("homePlateServer").contains("Frankfurt 1"); }))
      << text("homePlateServer").toStdString();
  EXPECT_TRUE(waitFor([&] { return !find("homeModel")->property("refreshing").toBool(); }));
  ASSERT_TRUE(waitFor([&] { return !notifier->state().isRefreshingPings; }));
  spinFor(400ms);  // the snack bar's entrance
  EXPECT_TRUE(window->grabWindow().save(test::PageHarness::renderFolder() + "/e2e-restart-home.png"));

  click("navServers");
  for (const Server& server : notifier->state().mapServers) {
    EXPECT_TRUE(waitFor([&] {
      auto* row = qobject_cast<QQuickItem*>(find("serverRow_" + server.id));
      return row && row->isVisible();
    })) << server.name.toStdString();
  }
  EXPECT_EQ(subs.hits("/sub"), 1);  // once per start
  EXPECT_TRUE(window->grabWindow().save(test::PageHarness::renderFolder() + "/e2e-restart-servers.png"));
}

// The pick of the last run stays: the start-up refresh brings the list back and
// the second server, which the user picked before the restart, is still the
// one selected (and still the user's own pick), past the latency sweep as well.
class HomeEndToEndAfterRestartWithAPick : public HomeEndToEndAfterRestart {
 protected:
  void SetUp() override {
    storedPick = idOf(test::vlessLink(test::uuidN(2), "203.0.113.11", 443, "Paris 2"));
    HomeEndToEndAfterRestart::SetUp();
  }
};

TEST_F(HomeEndToEndAfterRestartWithAPick, ThePickOfTheLastRunIsStillSelected) {
  ASSERT_TRUE(notifier->state().mapServers.isEmpty());
  ASSERT_TRUE(waitFor([&] { return markerCount() == 2; }, 20s)) << markerCount();
  EXPECT_TRUE(waitFor([&] { return text("homePlateServer").contains("Paris 2"); }))
      << text("homePlateServer").toStdString();
  ASSERT_TRUE(waitFor([&] { return !notifier->state().isRefreshingPings; }));
  EXPECT_EQ(notifier->state().profile->selectedServerId, storedPick);
  EXPECT_FALSE(notifier->state().profile->manualServerSelection);
  EXPECT_TRUE(text("homePlateServer").contains("Paris 2")) << text("homePlateServer").toStdString();
  EXPECT_EQ(subs.hits("/sub"), 1);
  spinFor(400ms);
  EXPECT_TRUE(window->grabWindow().save(test::PageHarness::renderFolder() + "/e2e-restart-pick.png"));
}

}  // namespace
}  // namespace tamrik
