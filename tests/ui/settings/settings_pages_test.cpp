/*
 * Tests the hub, core, interface and tunnel settings pages in QML over the real ProfileNotifier,
 * which sits on in-memory stores from ControllerHarness. LiveController connects a notifier to a
 * ProfileAdapter and a router, and builds any page through PageHarness. restart() builds a new
 * notifier over the same harness, so a value that outlives it was written to the stores. Tests
 * click, drag or type on a page, wait for the published record, and check what the page shows.
 * Others cover the next core document, keyboard focus, refused writes, start-up frames, and a
 * language switch across the whole app window.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "app/bootstrap/app_wiring.h"
#include "app/bootstrap/bootstrap_app_model.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/app_providers.h"
#include "app/router/app_router.h"
#include "common/errors.h"
#include "engine/config_fixtures.h"
#include "engine/controller/controller_fakes.h"
#include "engine/core_config/sing_box_config_builder.h"
#include "engine/vpn/vpn_config_from_profile.h"
#include "support/fake_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "support/async_test.h"
#include "support/temp_dir.h"
#include "ui/controller/profile_adapter.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"
#include "ui/support/page_harness.h"
#include "ui/support/quiet_backends.h"

using namespace tamrik;
using namespace std::chrono_literals;
using tamrik::test::ControllerHarness;
using tamrik::test::PageHarness;

namespace {

// Tall enough to show every tile of the longest page without scrolling.
const QSize kPageSize{1180, 1320};

// The real controller over in-memory stores, seen by the pages as `profile`;
// restart() builds a new controller over the same stores, as a new run would.
struct LiveController {
  // The harness owns the stores and outlives restarts. The notifier and adapter are held by
  // unique_ptr so that restart() can replace them. The router also stays across restarts.
  ControllerHarness harness;
  std::unique_ptr<ProfileNotifier> notifier;
  std::unique_ptr<ProfileAdapter> adapter;
  AppRouter router;

  LiveController() {
    router.start();
    start();
  }
  void start() {
    // The adapter is given the notifier's raw pointer, so it is built after the notifier.
    notifier = harness.started();
    adapter = std::make_unique<ProfileAdapter>(notifier.get());
  }
  void restart() {
    // The adapter goes before the notifier because it was built over the notifier's pointer.
    adapter.reset();
    notifier.reset();
    start();
  }
  // Dereferences the published profile. Callers use it only after the notifier has a profile.
  const Profile& record() const { return *notifier->state().profile; }
  std::unique_ptr<PageHarness> page(const QString& pageName, QSize size = kPageSize) {
    // The page's QML is "<Name> { anchors.fill: parent }". The adapter is passed as the controller
    // object and the router as a context object named "router". A page keeps the adapter it was
    // built with, so it must not outlive a restart.
    auto page = std::make_unique<PageHarness>(
        "screens", pageName + " { anchors.fill: parent }", adapter.get(), size,
        QMap<QString, QObject*>{{QStringLiteral("router"), &router}});
    return page;
  }
};

// What a control shows: a switch's `checked`, a chip's `current`.
bool shows(PageHarness& page, const QString& name) {
  QObject* control = page.find(name);
  // A missing control records a non-fatal failure and returns false, so the test goes on and the
  // caller's expectation fails as well.
  if (!control) {
    ADD_FAILURE() << "no " << name.toStdString();
    return false;
  }
  // For example, "settingsLanguageChip_de" is read through "current", and "coreMuxSwitch" through
  // "checked".
  return control->property(name.contains("Chip_") ? "current" : "checked").toBool();
}

struct ControlCase {
  // Each click is expected to show the control on, so the cases fit only controls whose default is
  // off.
  const char* control;  // clicked, then expected to show on
  std::function<bool(const Profile&)> stored;
};

// Clicks each control, checks the setter reached the controller and the page
// shows the published value, then restarts the controller over the same stores
// and checks a fresh page shows it again.
void changeEachAndRestart(const QString& pageName, const QList<ControlCase>& cases) {
  LiveController live;
  {
    // The first page lives in this block, so it is destroyed before restart() replaces the adapter
    // it points at.
    auto page = live.page(pageName);
    ASSERT_NE(page->window(), nullptr) << page->errors().toStdString();
    for (const ControlCase& c : cases) {
      SCOPED_TRACE(c.control);
      page->click(c.control);
      // The record may take up to five seconds to show the value, and the page may then take up to
      // two seconds to show it.
      ASSERT_TRUE(test::spinUntil([&] { return c.stored(live.record()); }, 5s));
      EXPECT_TRUE(test::spinUntil([&] { return shows(*page, c.control); }, 2s));
    }
  }
  live.restart();
  auto page = live.page(pageName);
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.control);
    // No waiting here: a page built right after the restart must already show the stored value.
    EXPECT_TRUE(c.stored(live.record()));
    EXPECT_TRUE(shows(*page, c.control));
  }
}

TEST(SettingsPages, HubChangesReachTheControllerAndSurviveARestart) {
  const Profile d = Profile::initial();
  // Push notifications start enabled, so the click turns them off and changeEachAndRestart's
  // on-check cannot be used for them.
  ASSERT_TRUE(d.pushNotificationsEnabled);
  changeEachAndRestart("SettingsScreen",
                       {
                           {"settingsLanguageChip_de", [](const Profile& p) { return p.languageCode == "de"; }},
                           {"settingsThemeChip_dark", [](const Profile& p) { return p.themeMode == ThemeModeOption::dark; }},
                       });
  // The push switch goes off: the switch then shows off, so check its value by hand.
  LiveController live;
  auto page = live.page("SettingsScreen");
  page->click("settingsPushSwitch");
  ASSERT_TRUE(test::spinUntil([&] { return !live.record().pushNotificationsEnabled; }, 5s));
  EXPECT_FALSE(shows(*page, "settingsPushSwitch"));
  live.restart();
  EXPECT_FALSE(shows(*live.page("SettingsScreen"), "settingsPushSwitch"));
}

TEST(SettingsPages, CoreChangesReachTheControllerAndSurviveARestart) {
  const Profile d = Profile::initial();
  // Preconditions: every switch on this page starts off and the core preference starts on xray, so
  // each click in the list turns something on.
  ASSERT_FALSE(d.muxEnabled || d.fragmentationEnabled || d.fastTrackEnabled);
  ASSERT_EQ(d.corePreference, CorePreference::xray);
  changeEachAndRestart("CoreSettingsScreen",
                       {
                           {"coreMuxSwitch", [](const Profile& p) { return p.muxEnabled; }},
                           {"coreFragmentationSwitch", [](const Profile& p) { return p.fragmentationEnabled; }},
                           {"coreFastTrackSwitch", [](const Profile& p) { return p.fastTrackEnabled; }},
                           {"corePreferenceChip_singBox",
                            [](const Profile& p) { return p.corePreference == CorePreference::singBox; }},
                       });
}

TEST(SettingsPages, CorePageStartsOnXrayAndAutoMtuGoesOff) {
  LiveController live;
  // Auto-MTU starts on, so the single click turns it off, and that state must persist across the
  // restart.
  ASSERT_TRUE(live.record().autoMtuEnabled);
  auto page = live.page("CoreSettingsScreen");
  EXPECT_TRUE(shows(*page, "corePreferenceChip_xray"));
  EXPECT_TRUE(shows(*page, "coreAutoMtuSwitch"));
  page->click("coreAutoMtuSwitch");
  ASSERT_TRUE(test::spinUntil([&] { return !live.record().autoMtuEnabled; }, 5s));
  EXPECT_FALSE(shows(*page, "coreAutoMtuSwitch"));
  live.restart();
  EXPECT_FALSE(shows(*live.page("CoreSettingsScreen"), "coreAutoMtuSwitch"));
}

TEST(SettingsPages, InterfaceChangesReachTheControllerAndSurviveARestart) {
  changeEachAndRestart("InterfaceSettingsScreen",
                       {
                           {"interfaceFontFamilyChip_spaceGrotesk",
                            [](const Profile& p) { return p.uiFontFamily == UiFontFamily::spaceGrotesk; }},
                       });
}

TEST(SettingsPages, FontScaleSliderCallsTheSetterOncePerPosition) {
  LiveController live;
  auto page = live.page("InterfaceSettingsScreen");
  ASSERT_NE(page->window(), nullptr) << page->errors().toStdString();
  EXPECT_EQ(page->text("interfaceFontScaleValue"), "Normal");
  auto* slider = page->item("interfaceFontScaleControl");
  auto at = [&](qreal fx) {
    return slider->mapToScene(QPointF(slider->width() * fx, slider->height() / 2)).toPoint();
  };
  // The spy counts every publication. seen records the font scale only when it differs from the
  // last value recorded, so it shows the order of distinct scales.
  QSignalSpy publications(live.notifier.get(), &ProfileNotifier::stateChanged);
  QList<UiFontScale> seen;
  QObject::connect(live.notifier.get(), &ProfileNotifier::stateChanged, [&] {
    if (seen.isEmpty() || seen.last() != live.record().uiFontScale) seen << live.record().uiFontScale;
  });
  // From the left end to the right end in small steps: small, normal, large.
  QTest::mousePress(page->window(), Qt::LeftButton, Qt::NoModifier, at(0.01));
  // 60 moves from 1% to 99% of the width cross the three positions, small, normal and large, in
  // that order.
  for (int step = 1; step <= 60; ++step) QTest::mouseMove(page->window(), at(0.01 + 0.98 * step / 60));
  QTest::mouseRelease(page->window(), Qt::LeftButton, Qt::NoModifier, at(0.99));
  ASSERT_TRUE(test::spinUntil([&] { return live.record().uiFontScale == UiFontScale::large; }, 5s));
  // The scale setter always writes, so each call is one publication.
  EXPECT_EQ(publications.count(), 3);
  EXPECT_EQ(seen, (QList<UiFontScale>{UiFontScale::small, UiFontScale::normal, UiFontScale::large}));
  EXPECT_EQ(page->text("interfaceFontScaleValue"), "Large");
  // The slider's value 2 corresponds to large.
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 2);
  live.restart();
  auto again = live.page("InterfaceSettingsScreen");
  EXPECT_EQ(again->text("interfaceFontScaleValue"), "Large");
  EXPECT_DOUBLE_EQ(again->item("interfaceFontScaleControl")->property("value").toDouble(), 2);
}

TEST(SettingsPages, AnimationsSwitchGoesOffAndStaysOff) {
  LiveController live;
  auto page = live.page("InterfaceSettingsScreen");
  // Animations start enabled, so one click turns them off.
  EXPECT_TRUE(shows(*page, "interfaceAnimationsSwitch"));
  page->click("interfaceAnimationsSwitch");
  ASSERT_TRUE(test::spinUntil([&] { return !live.record().uiAnimationsEnabled; }, 5s));
  EXPECT_FALSE(shows(*page, "interfaceAnimationsSwitch"));
  live.restart();
  EXPECT_FALSE(shows(*live.page("InterfaceSettingsScreen"), "interfaceAnimationsSwitch"));
}

TEST(SettingsPages, TunnelSwitchesReachTheControllerAndSurviveARestart) {
  // All four tunnel switches start off, so each click turns one on.
  changeEachAndRestart("TunnelSettingsScreen",
                       {
                           {"tunnelTelegramWsSwitch", [](const Profile& p) { return p.telegramWsProxyEnabled; }},
                           {"tunnelMimicrySwitch", [](const Profile& p) { return p.dynamicMimicryEnabled; }},
                           {"tunnelParallelSwitch", [](const Profile& p) { return p.parallelTunnelingEnabled; }},
                           {"tunnelGamingSwitch", [](const Profile& p) { return p.gamingRoutingEnabled; }},
                       });
}

TEST(SettingsPages, GamingOffTurnsTheRuGuardOnOnThePage) {
  LiveController live;
  auto page = live.page("TunnelSettingsScreen");
  // The Russian app guard starts on. Turning it off first shows that switching gaming off turns it
  // back on.
  ASSERT_TRUE(live.record().ruAppGuardEnabled);
  page->click("tunnelRuGuardSwitch");
  ASSERT_TRUE(test::spinUntil([&] { return !live.record().ruAppGuardEnabled; }, 5s));
  EXPECT_FALSE(shows(*page, "tunnelRuGuardSwitch"));
  page->click("tunnelGamingSwitch");  // on
  ASSERT_TRUE(test::spinUntil([&] { return live.record().gamingRoutingEnabled; }, 5s));
  EXPECT_EQ(page->text("tunnelGamingCardTitle"), "Gaming Profile Active");
  page->click("tunnelGamingSwitch");  // off: the guard comes back on
  ASSERT_TRUE(test::spinUntil([&] { return !live.record().gamingRoutingEnabled; }, 5s));
  EXPECT_TRUE(live.record().ruAppGuardEnabled);
  EXPECT_TRUE(shows(*page, "tunnelRuGuardSwitch"));
  // The card title follows the gaming state: "Gaming Profile Active" while gaming is on, and the
  // TUN speed title once it is off.
  EXPECT_EQ(page->text("tunnelGamingCardTitle"), "TUN Speed Profile Active");
}

bool isOpen(PageHarness& page, const char* dialog) {
  // A popup that does not exist counts as closed.
  QObject* popup = page.find(QString::fromLatin1(dialog));
  return popup && popup->property("opened").toBool();
}

// Types into a field of an open dialog, replacing what it holds.
void typeInto(PageHarness& page, const QString& field, const QString& text) {
  QObject* item = page.find(field);
  ASSERT_NE(item, nullptr) << field.toStdString();
  // The field is cleared through its text property, then clicked to focus, and then typed one key
  // at a time. toLatin1 yields 0 for characters outside Latin-1, so only Latin-1 text can be typed
  // this way.
  item->setProperty("text", QString());
  page.click(field);
  for (const QChar ch : text) QTest::keyClick(page.window(), ch.toLatin1());
}

// Each editor opens under its own title: the endpoint dialog's is the tile's.
TEST(SettingsPages, TheEditorDialogsOpenWithTheirTitles) {
  LiveController live;
  auto page = live.page("TunnelSettingsScreen");
  ASSERT_NE(page->window(), nullptr) << page->errors().toStdString();
  page->click("tunnelEndpointTap");
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*page, "telegramEndpointDialog"); }, 2s));
  auto* title = page->item("telegramEndpointDialogTitle");
  ASSERT_NE(title, nullptr);
  // The dialog title is the endpoint tile's own text, and it must be laid out with a non-zero
  // height.
  EXPECT_EQ(page->text("telegramEndpointDialogTitle"), "Telegram bypass endpoint");
  EXPECT_TRUE(title->isVisible());
  EXPECT_GT(title->height(), 0.0);
  page->grab("tunnel-endpoint-dialog.png");
}

TEST(SettingsPages, EditorsSaveThroughTheControllerAndKeepTypingAcrossPublications) {
  LiveController live;
  auto page = live.page("TunnelSettingsScreen");
  ASSERT_NE(page->window(), nullptr) << page->errors().toStdString();

  // The endpoint editor: filled from the record when it opens, then left alone.
  page->click("tunnelEndpointTap");
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*page, "telegramEndpointDialog"); }, 2s));
  // The host field opens empty because the record has no bypass endpoint yet.
  EXPECT_EQ(page->text("telegramEndpointHost"), "");
  typeInto(*page, "telegramEndpointHost", "+1.2.3.4");
  typeInto(*page, "telegramEndpointPort", "1080");
  // A publication (any setter) while typing leaves the fields as typed.
  test::runTask(live.notifier->setMuxEnabled(true));
  page->settle();
  EXPECT_EQ(page->text("telegramEndpointHost"), "+1.2.3.4");
  page->click("telegramEndpointSave");
  EXPECT_TRUE(test::spinUntil([&] { return page->text("snackBarText") == "Enter a valid host/IP and port (1-65535)"; }, 2s));
  EXPECT_EQ(live.record().telegramBypassIp, "");

  page->click("tunnelEndpointTap");
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*page, "telegramEndpointDialog"); }, 2s));
  typeInto(*page, "telegramEndpointHost", " proxy.example ");
  typeInto(*page, "telegramEndpointPort", "1080");
  page->click("telegramEndpointSave");
  ASSERT_TRUE(test::spinUntil([&] { return live.record().telegramBypassPort == 1080; }, 5s));
  // The surrounding spaces are trimmed before saving, so " proxy.example " is stored as
  // "proxy.example".
  EXPECT_EQ(live.record().telegramBypassIp, "proxy.example");
  EXPECT_TRUE(test::spinUntil([&] { return page->text("snackBarText") == "Telegram bypass set to proxy.example:1080"; }, 2s));
  EXPECT_EQ(page->text("tunnelEndpointSubtitle"), "proxy.example:1080");

  // The domain editor: one domain per line, commas and semicolons too.
  page->click("tunnelIncludedTap");
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*page, "domainRulesDialog"); }, 2s));
  EXPECT_EQ(page->text("domainRulesDialogTitle"), "Domains via VPN");
  // Newlines, commas and semicolons all separate entries. Case is kept, so "b.example" and
  // "B.example" are stored as two entries, which makes three in all.
  page->find("domainRulesEditor")->setProperty("text", "a.example, b.example;\nB.example");
  page->click("domainRulesApply");
  ASSERT_TRUE(test::spinUntil([&] { return live.record().vpnIncludedDomains.size() == 3; }, 5s));
  EXPECT_EQ(live.record().vpnIncludedDomains, (QStringList{"a.example", "b.example", "B.example"}));
  // The subtitle counts entries with a fixed word, so one entry reads "1 domains".
  EXPECT_EQ(page->text("tunnelIncludedSubtitle"), "3 domains");
  EXPECT_EQ(page->text("snackBarText"), "Domain rules saved");

  page->click("tunnelExcludedTap");
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*page, "domainRulesDialog"); }, 2s));
  page->find("domainRulesEditor")->setProperty("text", "direct.example");
  page->click("domainRulesApply");
  ASSERT_TRUE(test::spinUntil([&] { return live.record().vpnExcludedDomains.size() == 1; }, 5s));
  EXPECT_EQ(page->text("tunnelExcludedSubtitle"), "1 domains");

  live.restart();
  auto again = live.page("TunnelSettingsScreen");
  EXPECT_EQ(again->text("tunnelEndpointSubtitle"), "proxy.example:1080");
  EXPECT_EQ(again->text("tunnelIncludedSubtitle"), "3 domains");
  // The editor opens with the stored list, one per line.
  again->click("tunnelIncludedTap");
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*again, "domainRulesDialog"); }, 2s));
  // After the restart the editor joins the stored list with newlines, in stored order.
  EXPECT_EQ(again->text("domainRulesEditor"), "a.example\nb.example\nB.example");
}

TEST(SettingsPages, HubNavigatesAndTheSpeedTileDoesNothingWithoutServers) {
  LiveController live;
  auto page = live.page("SettingsScreen");
  ASSERT_NE(page->window(), nullptr) << page->errors().toStdString();
  // The version label is checked as exact text.
  EXPECT_EQ(page->text("settingsVersion"), "Tamrik-pc 0.3");
  const QList<std::pair<QString, QString>> tiles = {
      {"settingsNavCoreTap", "/settings/core"},         {"settingsNavTunnelTap", "/settings/tunnel"},
      {"settingsNavInterfaceTap", "/settings/interface"}, {"settingsNavBypassTap", "/settings/bypass"},
      {"settingsNavLogsTap", "/settings/logs"},
  };
  for (const auto& [tile, location] : tiles) {
    // Each tile is clicked from /settings, so every navigation starts from the hub.
    live.router.go("/settings");
    page->click(tile);
    EXPECT_EQ(live.router.location(), location) << tile.toStdString();
  }
  live.router.go("/settings");
  // The record has no servers, so the speed tile leaves the location unchanged.
  page->click("settingsNavSpeedTap");
  EXPECT_EQ(live.router.location(), "/settings");
}

TEST(SettingsPages, SubPagesGoBackByArrowAndByEscapeOnlyWhenShown) {
  LiveController live;
  live.router.go("/settings");
  // A push over /settings gives the back arrow and Esc an entry to return to.
  live.router.push("/settings/core");
  auto page = live.page("CoreSettingsScreen");
  page->click("coreSettingsScreenBack");
  EXPECT_EQ(live.router.location(), "/settings");
  live.router.push("/settings/core");
  QTest::keyClick(page->window(), Qt::Key_Escape);
  EXPECT_EQ(live.router.location(), "/settings");
  // A hidden page leaves Esc alone.
  live.router.push("/settings/core");
  // While the page item is hidden, Esc leaves the router at /settings/core.
  page->item("coreSettingsScreen")->setVisible(false);
  QTest::keyClick(page->window(), Qt::Key_Escape);
  EXPECT_EQ(live.router.location(), "/settings/core");
}

TEST(SettingsPages, LoadingAndFailedStartUpsShowTheFrame) {
  // A controller whose start-up has not ended (here: not begun): only the busy indicator.
  ControllerHarness slow;
  // make() gives a notifier whose build has not started, so the page can only show its loading
  // indicator.
  auto waiting = slow.make();
  ProfileAdapter adapter(waiting.get());
  AppRouter router;
  PageHarness loading("screens", "TunnelSettingsScreen { anchors.fill: parent }", &adapter, kPageSize,
                      {{QStringLiteral("router"), &router}});
  EXPECT_TRUE(loading.item("tunnelSettingsScreenLoading")->isVisible());
  EXPECT_FALSE(loading.item("tunnelSettingsScreenList")->isVisible());

  ControllerHarness broken;
  ControllerServices services = broken.services();
  // The unreachable co_return makes the lambda a coroutine, so calling it returns a Task and the
  // throw happens only when that task runs during build().
  services.subscriptionRepository = []() -> QCoro::Task<std::shared_ptr<SubscriptionRepository>> {
    throw AppError(QStringLiteral("repository broken"));
    co_return std::shared_ptr<SubscriptionRepository>();
  };
  auto failed = std::make_unique<ProfileNotifier>(services);
  // build() fails with AppError, and the notifier is left in the failed status.
  EXPECT_THROW(test::runTask(failed->build()), AppError);
  ASSERT_EQ(failed->status(), ProfileNotifier::Status::failed);
  ProfileAdapter failedAdapter(failed.get());
  for (const char* name : {"SettingsScreen", "CoreSettingsScreen", "InterfaceSettingsScreen", "TunnelSettingsScreen"}) {
    SCOPED_TRACE(name);
    PageHarness page("screens", QString::fromLatin1(name) + " { anchors.fill: parent }", &failedAdapter, kPageSize,
                     {{QStringLiteral("router"), &router}});
    // The frame is named after the page with its first letter lowered. For example,
    // "TunnelSettingsScreen" gives the items "tunnelSettingsScreenError" and
    // "tunnelSettingsScreenList".
    const QString frame = QString::fromLatin1(name).replace(0, 1, QString::fromLatin1(name).left(1).toLower());
    EXPECT_TRUE(page.item(frame + "Error")->isVisible());
    EXPECT_FALSE(page.item(frame + "List")->isVisible());
    EXPECT_TRUE(page.text(frame + "Error").contains(failedAdapter.buildError())) << page.text(frame + "Error").toStdString();
  }
}

TEST(SettingsPages, RendersInEnglishAndGermanWithNoLabelCut) {
  LiveController live;
  // One included domain gives the tunnel page a non-empty subtitle to measure.
  test::runTask(live.notifier->setVpnIncludedDomains({"a.example"}));
  for (const char* language : {"en", "de"}) {
    for (const char* name : {"SettingsScreen", "CoreSettingsScreen", "InterfaceSettingsScreen", "TunnelSettingsScreen"}) {
      SCOPED_TRACE(std::string(language) + " " + name);
      auto page = live.page(name);
      ASSERT_NE(page->window(), nullptr) << page->errors().toStdString();
      page->setLanguage(QString::fromLatin1(language));
      page->settle();
      // cutLabels lists the labels whose text does not fit; in both languages that list must be
      // empty.
      EXPECT_EQ(test::cutLabels(page->window()->contentItem()), QStringList());
      page->grab(QStringLiteral("settings-%1-%2.png").arg(QString::fromLatin1(name), QString::fromLatin1(language)));
    }
  }
}

// The whole root view over the app's wiring: choosing German on the hub turns
// every text of the window German at once, the rail's included.
TEST(SettingsPages, LanguageChipSwitchesTheWholeInterfaceAtOnce) {
  // The default locale is saved here and set back at the end, after the language switch has run.
  const QLocale savedLocale;
  test::TempDir dir;
  ProviderContainer providers;
  // Paths under a temporary directory, a fake secure store and in-memory preferences keep the full
  // app away from the real machine's state.
  providers.overrideWithValue(appPathsProvider, std::make_shared<AppPaths>(AppPaths::underRoot(dir.path())));
  providers.overrideWithValue(secureStorageProvider,
                              std::static_pointer_cast<SecureStore>(std::make_shared<FakeSecureStore>()));
  providers.overrideWithValue(sharedPreferencesProvider,
                              std::static_pointer_cast<KeyValueStore>(std::make_shared<InMemoryKeyValueStore>()));
  test::QuietTray tray;
  test::QuietWindow window;
  {
    TamrikAppWiring wiring(providers, tray, window);
    ProfileAdapter adapter(&wiring.profile());
    TamrikBootstrapAppModel bootstrap;
    ui::RoutePages pages;
    QQmlApplicationEngine engine;
    QStringList warnings;
    // Every QML warning is collected, and the test expects none at the end.
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
      for (const QQmlError& w : list) warnings << w.toString();
    });
    ui::registerUiTypes(engine);
    ui::installAppViewContext(engine, {.router = &wiring.router(),
                                       .bootstrap = &bootstrap,
                                       .l10n = &wiring.localizations(),
                                       .routePages = &pages,
                                       .profile = &adapter});
    wiring.attachEngine(&engine);
    wiring.start();
    engine.load(QUrl(QString::fromLatin1(ui::kMainQmlUrl)));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* root = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    // Ends the bootstrap stage so that the main view can go on to the routed pages.
    bootstrap.finish({});
    ASSERT_TRUE(test::spinUntil([&] { return wiring.profile().status() == ProfileNotifier::Status::ready; }, 5s));
    wiring.router().go("/settings");
    ASSERT_TRUE(test::spinUntil([&] { return test::findIn(root->contentItem(), "settingsLanguageChip_de") != nullptr; }, 5s));
    auto text = [&](const char* name) {
      QObject* item = test::findIn(root->contentItem(), QString::fromLatin1(name));
      // Reads "label" where the item has that property, and "text" otherwise. A missing item gives
      // an empty string.
      return item ? item->property(item->property("label").isValid() ? "label" : "text").toString() : QString();
    };
    const auto de = AppLocalizations::forLanguageCode("de");
    // Precondition: before the click the rail label is not German yet, so the later equality
    // proves that the switch happened.
    ASSERT_NE(text("navMap"), de.t("nav.map"));
    auto* chip = qobject_cast<QQuickItem*>(test::findIn(root->contentItem(), "settingsLanguageChip_de"));
    ASSERT_TRUE(test::spinUntil([&] { return chip->isVisible() && chip->width() > 0; }, 5s));
    const QPointF centre = chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2));
    // The click goes through the root window at the chip's centre, because this window is the
    // app's own and not a PageHarness page.
    QTest::mouseClick(root, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(test::spinUntil([&] { return wiring.profile().state().profile->languageCode == "de"; }, 5s));
    // Published once, every text follows in the same turn.
    EXPECT_EQ(text("navMap"), de.t("nav.map"));
    EXPECT_EQ(text("settingsHeaderTitle"), de.t("settings.title"));
    EXPECT_EQ(text("settingsLanguageTitle"), de.t("settings.language_title"));
    EXPECT_EQ(text("settingsNavLogsTitle"), "Diagnoseprotokolle");
    EXPECT_TRUE(test::findIn(root->contentItem(), "settingsLanguageChip_de")->property("current").toBool());
    EXPECT_EQ(engine.uiLanguage(), "de");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    // Clears the engine's component cache while the engine is still alive, at the end of the
    // block.
    engine.clearComponentCache();
  }
  // After the wiring has been destroyed, waits up to five seconds for the region health reporter
  // provider to be built. The result is not checked.
  test::spinUntil([&] { return providers.isBuilt(&regionHealthReporterProvider); }, 5s);
  QLocale::setDefault(savedLocale);
}

// --- What the pages change in the next core configuration ---

Server configServer() {
  // Builds a VLESS server over TLS on port 443 at a documentation-range address. The documents
  // below depend only on it and on the record.
  Server server;
  server.id = QStringLiteral("cfg");
  server.name = QStringLiteral("Config server");
  VlessMeta v;
  v.userId = test::kTestUuid;
  v.host = QStringLiteral("198.51.100.7");
  v.port = 443;
  v.security = QStringLiteral("tls");
  v.sni = QStringLiteral("cfg.example");
  v.network = QStringLiteral("tcp");
  v.protocol = QStringLiteral("vless");
  server.vless = v;
  return server;
}

// The document the next connect in that mode would write for the stored record.
Json nextDocument(const Profile& record, DesktopRuntimeMode mode) {
  const VpnConfig config = buildDesktopVpnConfig(record, configServer(), mode);
  // The attempt comes from the run mode: tunAttempt for tun, proxyAttempt otherwise.
  return SingBoxConfigBuilder::build(config, mode == DesktopRuntimeMode::tun ? test::tunAttempt() : test::proxyAttempt());
}

bool hasTag(const Json& list, const QString& tag, bool prefix = false) {
  for (const auto& entry : list) {
    const QString t = QString::fromStdString(entry.value("tag", std::string()));
    // With prefix set, any tag that starts with the text counts; "proxy-mtu-" matches every
    // per-domain MTU group.
    if (prefix ? t.startsWith(tag) : t == tag) return true;
  }
  return false;
}

int tunMtu(const Json& doc) {
  for (const auto& in : doc["inbounds"])
    if (in.value("type", std::string()) == "tun") return in.value("mtu", 0);
  return 0;
}

// The outbound of the first rule whose domain_suffix holds the domain, or "".
QString ruleFor(const Json& doc, const std::string& domain) {
  for (const auto& rule : doc["route"]["rules"]) {
    if (!rule.contains("domain_suffix")) continue;
    // Only exact entries of domain_suffix match, and the first matching rule decides the result.
    for (const auto& d : rule["domain_suffix"])
      if (d == domain) return QString::fromStdString(rule.value("outbound", std::string()));
  }
  return {};
}

TEST(SettingsPages, ChangesOnThePagesReachTheNextConfiguration) {
  LiveController live;
  test::TempDir dir;
  QStringList files;
  auto keep = [&](const QString& name, const Json& doc) {
    const QString path = QDir(dir.path()).filePath(name + ".json");
    QFile file(path);
    // An ASSERT inside the lambda ends only the lambda. The test goes on without that file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(SingBoxConfigBuilder::serialize(doc));
    files << path;
  };
  auto tun = [&] { return nextDocument(live.record(), DesktopRuntimeMode::tun); };
  auto proxy = [&] { return nextDocument(live.record(), DesktopRuntimeMode::proxy); };
  keep("tun-defaults", tun());
  keep("proxy-defaults", proxy());
  // With the defaults, auto-MTU is on and gaming is off.
  ASSERT_GE(tunMtu(tun()), 1460);  // auto-MTU on, no gaming

  {  // Core page: auto-MTU off gives the fixed MTU in TUN mode.
    auto page = live.page("CoreSettingsScreen");
    page->click("coreAutoMtuSwitch");
    ASSERT_TRUE(test::spinUntil([&] { return !live.record().autoMtuEnabled; }, 5s));
    // With auto-MTU off, the tun inbound uses the fixed 1450.
    EXPECT_EQ(tunMtu(tun()), 1450);
    keep("tun-fixed-mtu", tun());
    // Turned back on, so the later documents differ from the defaults only by the tunnel changes.
    page->click("coreAutoMtuSwitch");
    ASSERT_TRUE(test::spinUntil([&] { return live.record().autoMtuEnabled; }, 5s));
  }

  auto page = live.page("TunnelSettingsScreen");
  // The tunnel page's model is called directly through invokeMethod for the endpoint and the
  // domain lists, so the dialogs are skipped.
  QObject* model = page->find("tunnelModel");
  ASSERT_NE(model, nullptr);
  // Gaming: the smaller MTU and the per-domain MTU groups in TUN mode.
  EXPECT_FALSE(hasTag(tun()["outbounds"], "proxy-mtu-", true));
  page->click("tunnelGamingSwitch");
  ASSERT_TRUE(test::spinUntil([&] { return live.record().gamingRoutingEnabled; }, 5s));
  // With gaming on, the tun MTU drops to at most 1380, and per-domain MTU groups appear among the
  // outbounds.
  EXPECT_LE(tunMtu(tun()), 1380);
  EXPECT_TRUE(hasTag(tun()["outbounds"], "proxy-mtu-", true));
  keep("tun-gaming", tun());

  // The Telegram bridge and then its bypass endpoint.
  EXPECT_FALSE(hasTag(proxy()["inbounds"], "telegram-local-socks"));
  page->click("tunnelTelegramWsSwitch");
  ASSERT_TRUE(test::spinUntil([&] { return live.record().telegramWsProxyEnabled; }, 5s));
  EXPECT_TRUE(hasTag(proxy()["inbounds"], "telegram-local-socks"));
  // The bridge alone adds the local SOCKS inbound but no bypass outbound. The outbound appears
  // only once an endpoint is saved.
  EXPECT_FALSE(hasTag(proxy()["outbounds"], "telegram-bypass"));
  QMetaObject::invokeMethod(model, "saveEndpoint", Q_ARG(QString, "203.0.113.9"), Q_ARG(QString, "1080"));
  ASSERT_TRUE(test::spinUntil([&] { return live.record().telegramBypassPort == 1080; }, 5s));
  EXPECT_TRUE(hasTag(proxy()["outbounds"], "telegram-bypass"));
  EXPECT_TRUE(hasTag(tun()["outbounds"], "telegram-bypass"));
  keep("proxy-telegram", proxy());
  // A host the page refuses never reaches the record, so the document keeps the endpoint.
  QMetaObject::invokeMethod(model, "saveEndpoint", Q_ARG(QString, "+1.2.3.4"), Q_ARG(QString, "1080"));
  // Checked without waiting: the refused host is never sent, so the record still holds the earlier
  // address.
  EXPECT_EQ(live.record().telegramBypassIp, "203.0.113.9");

  // The two domain lists.
  QMetaObject::invokeMethod(model, "applyIncludedDomains", Q_ARG(QString, "via.example\nboth.example"));
  QMetaObject::invokeMethod(model, "applyExcludedDomains", Q_ARG(QString, "direct.example"));
  // The test waits on the second call's result and then asserts the first call's result directly.
  ASSERT_TRUE(test::spinUntil([&] { return live.record().vpnExcludedDomains.size() == 1; }, 5s));
  ASSERT_EQ(live.record().vpnIncludedDomains, (QStringList{"via.example", "both.example"}));
  for (const Json& doc : {proxy(), tun()}) {
    // Both run modes must send the included domain through proxy and the excluded domain direct.
    EXPECT_EQ(ruleFor(doc, "via.example"), "proxy");
    EXPECT_EQ(ruleFor(doc, "direct.example"), "direct");
  }
  keep("proxy-domains", proxy());
  keep("tun-everything", tun());

  const QString checker = test::findCheckConfig();
  if (checker.isEmpty()) GTEST_SKIP() << "no configuration checker next to the repository";
  const auto run = test::runCheckConfig(checker, files);
  // Exit code 2 is taken to mean the checker cannot run here, so the test is skipped.
  if (run.exitCode == 2) GTEST_SKIP() << "checker cannot run here: " << run.output.toStdString();
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}

// The keyboard on the settings pages: a page in an active window, with the
// keyboard's focus nowhere yet.
struct KeyboardSettings {
  // Declared before page, so the controller is built first and page() can use its adapter.
  LiveController live;
  std::unique_ptr<PageHarness> page;

  explicit KeyboardSettings(const QString& pageName, QSize size = kPageSize) : page(live.page(pageName, size)) {
    // Activating the window lets it take key events, while focus still rests on no control.
    page->activate();
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { page->press(key, modifiers); }
  QString focused() const { return page->focused(); }
  // The ring of that control (or of the slider's handle).
  bool ringShown(const QString& control) const { return page->ringShown(control + "FocusRing"); }
  // Presses Tab until the control has focus, and reports whether it got there.
  bool tabTo(const QString& control) { return page->tabTo(control); }
};

// Every control of each settings page in reading order: the back arrow, then
// the tiles from the top (a selection tile's chips one by one); each shows the
// ring while reached, and Shift+Tab walks back. The ring's owner differs from
// the control only for the slider (its handle wears it).
TEST(SettingsKeyboard, TabGoesThroughEachPageInReadingOrderWithTheRing) {
  // SettingsScreen has no back arrow, so its order starts at the first chip. Every other page
  // starts with its back arrow.
  struct Case {
    const char* page;
    QStringList order;
  };
  const QList<Case> cases = {
      {"SettingsScreen",
       {"settingsLanguageChip_en", "settingsLanguageChip_ru", "settingsLanguageChip_es", "settingsLanguageChip_de",
        "settingsThemeChip_dark", "settingsPushSwitch", "settingsNavCoreTap", "settingsNavTunnelTap",
        "settingsNavInterfaceTap", "settingsNavBypassTap", "settingsNavLogsTap", "settingsNavSpeedTap"}},
      {"CoreSettingsScreen",
       {"coreSettingsScreenBack", "coreMuxSwitch", "coreFragmentationSwitch", "coreAutoMtuSwitch",
        "coreFastTrackSwitch", "corePreferenceChip_auto", "corePreferenceChip_xray", "corePreferenceChip_singBox"}},
      {"InterfaceSettingsScreen",
       {"interfaceSettingsScreenBack", "interfaceFontScaleControl", "interfaceFontFamilyChip_sans",
        "interfaceFontFamilyChip_serif", "interfaceFontFamilyChip_mono", "interfaceFontFamilyChip_cursive",
        "interfaceFontFamilyChip_spaceGrotesk", "interfaceAnimationsSwitch"}},
      {"TunnelSettingsScreen",
       {"tunnelSettingsScreenBack", "tunnelGamingSwitch", "tunnelTelegramWsSwitch", "tunnelEndpointTap",
        "tunnelRuGuardSwitch", "tunnelIncludedTap", "tunnelExcludedTap", "tunnelMimicrySwitch",
        "tunnelParallelSwitch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    KeyboardSettings settings(c.page);
    ASSERT_NE(settings.page->window(), nullptr) << settings.page->errors().toStdString();
    for (const QString& control : c.order) {
      // Before the first Tab no control shows a ring. For the slider, the ring is looked up on its
      // handle.
      EXPECT_FALSE(settings.ringShown(control == "interfaceFontScaleControl" ? "interfaceFontScaleHandle" : control))
          << control.toStdString();
    }
    for (const QString& control : c.order) {
      settings.press(Qt::Key_Tab);
      EXPECT_EQ(settings.focused(), control);
      const QString owner = control == "interfaceFontScaleControl" ? "interfaceFontScaleHandle" : control;
      EXPECT_TRUE(settings.ringShown(owner)) << owner.toStdString();
    }
    // The walk back starts one before the last control. On the core page, with eight controls, the
    // first Shift+Tab lands on corePreferenceChip_xray.
    for (int i = int(c.order.size()) - 2; i >= 0; --i) {
      settings.press(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(settings.focused(), c.order[i]);
    }
  }
}

// Space and Return flip a switch, Return and Space pick a chip, Left and
// Right step the slider; each change reaches the controller.
TEST(SettingsKeyboard, SpaceAndReturnFlipSwitchesPickChipsArrowsStepTheSlider) {
  {
    KeyboardSettings core("CoreSettingsScreen");
    ASSERT_NE(core.page->window(), nullptr) << core.page->errors().toStdString();
    ASSERT_FALSE(core.live.record().muxEnabled);
    ASSERT_TRUE(core.tabTo("coreMuxSwitch"));
    core.page->grab("core-settings-keyboard-focus.png");
    // Space flips the switch while focus and ring stay on it. Return then flips it back.
    core.press(Qt::Key_Space);
    ASSERT_TRUE(test::spinUntil([&] { return core.live.record().muxEnabled; }, 5s));
    EXPECT_TRUE(test::spinUntil([&] { return shows(*core.page, "coreMuxSwitch"); }, 2s));
    EXPECT_EQ(core.focused(), "coreMuxSwitch");
    EXPECT_TRUE(core.ringShown("coreMuxSwitch"));
    // The ring is the accent, 2 px wide, outside the switch.
    auto* ring = core.page->item("coreMuxSwitchFocusRing");
    // The ring's border is 2 wide in the accent colour, and the ring is wider than the switch so
    // that it sits outside it.
    EXPECT_EQ(ring->property("border").value<QObject*>()->property("width").toReal(), 2.0);
    EXPECT_EQ(ring->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#8B5CFF"));
    EXPECT_GT(ring->width(), core.page->item("coreMuxSwitch")->width());
    core.press(Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return !core.live.record().muxEnabled; }, 5s));
    EXPECT_TRUE(test::spinUntil([&] { return !shows(*core.page, "coreMuxSwitch"); }, 2s));

    ASSERT_TRUE(core.tabTo("corePreferenceChip_singBox"));
    core.press(Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return core.live.record().corePreference == CorePreference::singBox; }, 5s));
    EXPECT_TRUE(test::spinUntil([&] { return shows(*core.page, "corePreferenceChip_singBox"); }, 2s));
    core.press(Qt::Key_Backtab, Qt::ShiftModifier);
    // Shift+Tab from the sing-box chip reaches the xray chip, and Space picks it.
    ASSERT_EQ(core.focused(), "corePreferenceChip_xray");
    core.press(Qt::Key_Space);
    ASSERT_TRUE(test::spinUntil([&] { return core.live.record().corePreference == CorePreference::xray; }, 5s));
  }
  {
    KeyboardSettings interface("InterfaceSettingsScreen");
    ASSERT_NE(interface.page->window(), nullptr) << interface.page->errors().toStdString();
    ASSERT_EQ(interface.live.record().uiFontScale, UiFontScale::normal);
    ASSERT_TRUE(interface.tabTo("interfaceFontScaleControl"));
    // Each arrow key moves the slider one position. From normal, Right gives large, and Left twice
    // gives small.
    interface.press(Qt::Key_Right);
    ASSERT_TRUE(test::spinUntil([&] { return interface.live.record().uiFontScale == UiFontScale::large; }, 5s));
    EXPECT_EQ(interface.page->text("interfaceFontScaleValue"), "Large");
    interface.press(Qt::Key_Left);
    ASSERT_TRUE(test::spinUntil([&] { return interface.live.record().uiFontScale == UiFontScale::normal; }, 5s));
    interface.press(Qt::Key_Left);
    ASSERT_TRUE(test::spinUntil([&] { return interface.live.record().uiFontScale == UiFontScale::small; }, 5s));
    EXPECT_EQ(interface.focused(), "interfaceFontScaleControl");
    EXPECT_TRUE(interface.ringShown("interfaceFontScaleHandle"));
  }
}

// A tile that opens an editor opens it with Return; the editor takes the
// focus, Tab cycles its field and buttons, Esc closes it and gives the focus
// (and the ring) back to the tile, without leaving the page. Return in the
// endpoint editor's fields saves.
TEST(SettingsKeyboard, ReturnOpensAnEditorEscClosesItAndTheTileHasTheFocusAgain) {
  KeyboardSettings tunnel("TunnelSettingsScreen");
  ASSERT_NE(tunnel.page->window(), nullptr) << tunnel.page->errors().toStdString();
  // Pushing /settings/tunnel over /settings gives Esc a page to return to once no editor is open.
  tunnel.live.router.go("/settings");
  tunnel.live.router.push("/settings/tunnel");

  ASSERT_TRUE(tunnel.tabTo("tunnelIncludedTap"));
  tunnel.press(Qt::Key_Return);
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*tunnel.page, "domainRulesDialog"); }, 2s));
  EXPECT_EQ(tunnel.focused(), "domainRulesEditor");
  EXPECT_TRUE(tunnel.ringShown("domainRulesEditor"));
  // Tab cycles within the dialog: editor, cancel, apply, and back to the editor.
  for (const char* control : {"domainRulesCancel", "domainRulesApply", "domainRulesEditor"}) {
    tunnel.press(Qt::Key_Tab);
    EXPECT_EQ(tunnel.focused(), control);
  }
  // Tab moved the focus and typed no character into the editor.
  EXPECT_EQ(tunnel.page->text("domainRulesEditor"), "");  // no tab typed
  tunnel.press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(tunnel.focused(), "domainRulesApply");
  EXPECT_TRUE(tunnel.ringShown("domainRulesApply"));
  tunnel.page->grab("tunnel-domain-dialog-keyboard-focus.png");
  tunnel.press(Qt::Key_Escape);
  ASSERT_TRUE(test::spinUntil([&] { return !isOpen(*tunnel.page, "domainRulesDialog"); }, 2s));
  tunnel.page->settle(100);
  // Esc closed only the dialog: the route is unchanged, and focus and ring are back on the tile
  // that opened it.
  EXPECT_EQ(tunnel.live.router.location(), "/settings/tunnel");
  EXPECT_EQ(tunnel.focused(), "tunnelIncludedTap");
  EXPECT_TRUE(tunnel.ringShown("tunnelIncludedTap"));

  // Apply reached with the keyboard saves the list typed.
  tunnel.press(Qt::Key_Space);
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*tunnel.page, "domainRulesDialog"); }, 2s));
  tunnel.page->typeText("a.example");
  tunnel.press(Qt::Key_Tab);
  // Two Tabs from the editor reach Apply, passing Cancel.
  tunnel.press(Qt::Key_Tab);
  ASSERT_EQ(tunnel.focused(), "domainRulesApply");
  tunnel.press(Qt::Key_Return);
  ASSERT_TRUE(test::spinUntil([&] { return tunnel.live.record().vpnIncludedDomains == QStringList{"a.example"}; }, 5s));
  tunnel.page->settle(100);
  EXPECT_EQ(tunnel.focused(), "tunnelIncludedTap");

  // The endpoint editor: the host field has the focus, Tab goes to the port,
  // Return there saves.
  tunnel.press(Qt::Key_Backtab, Qt::ShiftModifier);
  tunnel.press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(tunnel.focused(), "tunnelEndpointTap");
  tunnel.press(Qt::Key_Return);
  ASSERT_TRUE(test::spinUntil([&] { return isOpen(*tunnel.page, "telegramEndpointDialog"); }, 2s));
  EXPECT_EQ(tunnel.focused(), "telegramEndpointHost");
  EXPECT_TRUE(tunnel.ringShown("telegramEndpointHost"));
  tunnel.page->typeText("proxy.example");
  tunnel.press(Qt::Key_Tab);
  EXPECT_EQ(tunnel.focused(), "telegramEndpointPort");
  tunnel.page->typeText("1080");
  // Return in the port field saves and closes the dialog; no Save click is needed.
  tunnel.press(Qt::Key_Return);
  ASSERT_TRUE(test::spinUntil([&] { return tunnel.live.record().telegramBypassPort == 1080; }, 5s));
  EXPECT_EQ(tunnel.live.record().telegramBypassIp, "proxy.example");
  EXPECT_FALSE(isOpen(*tunnel.page, "telegramEndpointDialog"));

  // With no editor open Esc goes back.
  tunnel.press(Qt::Key_Escape);
  EXPECT_EQ(tunnel.live.router.location(), "/settings");
}

}  // namespace

namespace {

// A change the store refuses is told on the page where it was made, each time,
// and the page then shows what is stored: the core page's switch and the hub's
// language chips alike.
TEST(SettingsPages, ARefusedChangeIsToldOnItsPageEachTimeAndTheStoredValueShows) {
  // Writes are made to fail on the plain store. Each case is tried twice, to show that the notice
  // is given on every attempt and not only once.
  const struct {
    const char* page;
    const char* notice;
    const char* control;
    const char* stays;  // shows on before and after
  } cases[] = {
      {"CoreSettingsScreen", "coreSettingsScreenNotice", "coreMuxSwitch", nullptr},
      {"SettingsScreen", "settingsScreenNotice", "settingsLanguageChip_de", "settingsLanguageChip_en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    LiveController live;
    auto page = live.page(c.page, {1280, 720});
    ASSERT_NE(page->window(), nullptr) << page->errors().toStdString();
    QObject* notice = page->find(c.notice);
    ASSERT_NE(notice, nullptr);
    QObject* slot = notice->property("slot").value<QObject*>();
    ASSERT_NE(slot, nullptr);
    live.harness.plain->setFailWrites(true);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      // The notice slot's sequence counter goes up by one for each refused write, so each attempt
      // waits for its own increment.
      const int before = slot->property("sequence").toInt();
      page->click(c.control);
      ASSERT_TRUE(test::spinUntil([&] { return slot->property("sequence").toInt() == before + 1; }, 5s))
          << "attempt " << attempt;
      EXPECT_EQ(slot->property("message").toString(),
                QStringLiteral("Could not save your changes: the disk is full or not writable."));
      EXPECT_NE(notice->property("currentBanner").value<QObject*>(), nullptr);
      // The control goes back to the stored value. On the hub, the English chip stays current
      // while German shows off.
      EXPECT_FALSE(shows(*page, c.control));
      if (c.stays) {
        EXPECT_TRUE(shows(*page, c.stays));
      }
    }
    page->settle(400);
    page->grab(QStringLiteral("settings-refused-%1.png").arg(QString::fromLatin1(c.page)));
  }
}

}  // namespace
