/*
 * Loads the app bypass screen in a page harness over a fake controller port and checks the list,
 * its switches, the two bypass modes, search, scrolling under repeated publishes, translations and
 * keyboard use. Clicking a switch or a mode only records a request on the port; what the page
 * shows changes after a matching state is published and the page settled. One test swaps the fake
 * for a real controller over a folder of desktop entries, reached through a profile adapter.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include "support/async_test.h"
#include "ui/controller/profile_adapter.h"
#include "ui/support/desktop_entry_controller.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

using namespace tamrik;
using tamrik::test::FakeControllerPort;
using tamrik::test::PageHarness;
using tamrik::test::withApps;

namespace {

// QML source every test instantiates; the screen fills the harness window.
const char* kPage = "AppBypassScreen { anchors.fill: parent }";

// Adds forty apps with ids tool00 to tool39 and names Tool 00 to Tool 39 to the fallback apps; the
// two-digit padding keeps name order equal to number order and makes the list long enough to
// scroll.
QList<AppInfo> manyApps() {
  QList<AppInfo> apps = ProfileNotifier::fallbackApps();
  for (int i = 0; i < 40; ++i) {
    apps.append({QStringLiteral("tool%1").arg(i, 2, 10, QLatin1Char('0')),
                 QStringLiteral("Tool %1").arg(i, 2, 10, QLatin1Char('0'))});
  }
  return apps;
}

// A switch counts as on only if the object named appBypassSwitch_ plus the id exists and its
// checked property is true; a missing switch reads as off.
bool switchOn(const PageHarness& page, const QString& id) {
  QObject* control = page.find(QStringLiteral("appBypassSwitch_") + id);
  return control && control->property("checked").toBool();
}

}  // namespace

// Loading the page asks for an app reload exactly once; the four fallback apps appear sorted by
// name, and in blacklist mode only the excluded app's switch is on.
TEST(AppBypassPage, ShowsTheFallbackListSortedAndReloadsOnce) {
  FakeControllerPort port;
  port.publish(withApps(ProfileNotifier::fallbackApps(), AppBypassMode::blacklist, {"msedge.exe"}));
  PageHarness page("screens", kPage, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  EXPECT_EQ(port.reloadAppsCalls, 1);
  auto* list = page.item("appBypassApps");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->property("count").toInt(), 4);
  EXPECT_EQ(page.text("appBypassTitle"), QStringLiteral("App Bypass"));
  EXPECT_EQ(page.text("appBypassModeDescription"), QStringLiteral("Selected apps bypass VPN; all other apps use VPN."));
  EXPECT_TRUE(switchOn(page, "msedge.exe"));
  EXPECT_FALSE(switchOn(page, "chrome.exe"));
  // Rows in name order: Chrome above Edge above Firefox above Telegram.
  const auto y = [&](const char* id) { return page.item(QStringLiteral("appBypassRow_") + id)->y(); };
  EXPECT_LT(y("chrome.exe"), y("msedge.exe"));
  EXPECT_LT(y("msedge.exe"), y("firefox.exe"));
  EXPECT_LT(y("firefox.exe"), y("telegram.exe"));
  // The avatar shows the first letter of the app's name.
  EXPECT_EQ(page.text("appBypassAvatar_telegram.exe"), QStringLiteral("T"));
}

// In blacklist mode a switch requests an exclusion toggle, in whitelist mode a prioritization
// toggle. The first app, published in the first list, shows on under blacklist but off once
// whitelist is published, and the description text follows the mode.
TEST(AppBypassPage, TheSwitchAsksTheControllerAndShowsOnlyWhatItPublishes) {
  FakeControllerPort port;
  port.publish(withApps(ProfileNotifier::fallbackApps()));
  PageHarness page("screens", kPage, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();

  page.click("appBypassSwitch_chrome.exe");
  EXPECT_EQ(port.exclusionToggles, QStringList{"chrome.exe"});
  EXPECT_FALSE(switchOn(page, "chrome.exe")) << "nothing was published";
  port.publish(withApps(ProfileNotifier::fallbackApps(), AppBypassMode::blacklist, {"chrome.exe"}));
  page.settle();
  EXPECT_TRUE(switchOn(page, "chrome.exe"));

  page.click("appBypassMode_whitelist");
  EXPECT_EQ(port.bypassModeCalls, QList<AppBypassMode>{AppBypassMode::whitelist});
  port.publish(withApps(ProfileNotifier::fallbackApps(), AppBypassMode::whitelist, {"chrome.exe"}));
  page.settle();
  EXPECT_FALSE(switchOn(page, "chrome.exe")) << "the whitelist keeps a list of its own";
  EXPECT_EQ(page.text("appBypassModeDescription"),
            QStringLiteral("Only selected apps use VPN; all other apps bypass VPN."));
  page.click("appBypassSwitch_telegram.exe");
  EXPECT_EQ(port.prioritizationToggles, QStringList{"telegram.exe"});
}

// zzz matches nothing and shows the empty label; upper-case EXE still matches all four rows, so
// search ignores case.
TEST(AppBypassPage, ASearchThatMatchesNothingSaysSo) {
  FakeControllerPort port;
  port.publish(withApps(ProfileNotifier::fallbackApps()));
  PageHarness page("screens", kPage, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.find("appBypassSearch")->setProperty("text", "zzz");
  page.settle();
  EXPECT_TRUE(page.item("appBypassEmpty")->isVisible());
  EXPECT_EQ(page.text("appBypassEmpty"), QStringLiteral("No apps found"));
  page.find("appBypassSearch")->setProperty("text", "EXE");
  page.settle();
  EXPECT_FALSE(page.item("appBypassEmpty")->isVisible());
  EXPECT_EQ(page.item("appBypassApps")->property("count").toInt(), 4);
}

// While connected the controller publishes every second: the list keeps its
// scroll position and its row items.
TEST(AppBypassPage, TheListStaysPutWhileTheStateIsPublishedAgain) {
  // A 640-pixel window makes the 44-row list scroll. Three publishes that differ only in session
  // usage must keep both the scroll offset and the very row item for tool12, so rows are not
  // rebuilt on each publish.
  FakeControllerPort port;
  port.publish(withApps(manyApps()));
  PageHarness page("screens", kPage, &port, {900, 640});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  auto* list = page.item("appBypassApps");
  ASSERT_NE(list, nullptr);
  list->setProperty("contentY", 900);
  page.settle();
  const double scrolled = list->property("contentY").toDouble();
  ASSERT_GT(scrolled, 0);
  QQuickItem* row = page.item("appBypassRow_tool12");
  ASSERT_NE(row, nullptr);

  for (int second = 0; second < 3; ++second) {
    auto state = withApps(manyApps());
    ProfileUiStatePatch patch;
    // The first usage field rises 1000, 2000, 3000, so each published state really differs.
    patch.sessionUsage = SessionUsage{1000 * (second + 1), 500, 0};
    port.publish(state.copyWith(patch));
    page.settle(10);
  }
  EXPECT_EQ(list->property("contentY").toDouble(), scrolled);
  EXPECT_EQ(page.item("appBypassRow_tool12"), row);
}

// For English and German the page gets one extra app whose id has no .exe and one whose name
// starts with an emoji. The German title is checked; the emoji app's avatar must be the whole
// two-unit emoji rather than half of it; a picture is saved per language.
TEST(AppBypassPage, RendersInEnglishAndGerman) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    FakeControllerPort port;
    QList<AppInfo> apps = ProfileNotifier::fallbackApps();
    apps.append({QStringLiteral("vim.basic"), QStringLiteral("Vim")});
    apps.append({QStringLiteral("smile"), QStringLiteral("😀 Emoji Picker")});
    port.publish(withApps(apps, AppBypassMode::blacklist, {"chrome.exe", "vim.basic"}, {}, QString::fromLatin1(language)));
    PageHarness page("screens", kPage, &port, {1000, 760});
    ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
    page.setLanguage(QString::fromLatin1(language));
    page.settle();
    if (QString::fromLatin1(language) == QStringLiteral("de")) {
      EXPECT_EQ(page.text("appBypassTitle"), QStringLiteral("App-Ausnahmen"));
    }
    EXPECT_EQ(page.text("appBypassAvatar_smile"), QStringLiteral("😀"));
    page.grab(QStringLiteral("app-bypass-%1.png").arg(QString::fromLatin1(language)));
  }
}

// The real controller over a folder of desktop entries: the page lists the
// folder's applications.
TEST(AppBypassPage, ShowsTheApplicationsOfTheDesktopEntries) {
  // The two entries have file ids that differ from their names, and rows are keyed by those ids.
  test::DesktopEntryController host({{QStringLiteral("Fixture Editor"), QStringLiteral("fixture-editor")},
                                     {QStringLiteral("Fixture Viewer"), QStringLiteral("FixtureViewer")}});
  // The page is built only once the controller has started.
  ASSERT_TRUE(test::spinUntil([&] { return host.started(); }));
  ProfileAdapter adapter(&host.notifier());
  PageHarness page("screens", kPage, &adapter);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  ASSERT_TRUE(test::spinUntil([&] { return page.item("appBypassRow_FixtureViewer") != nullptr; }));
  EXPECT_NE(page.item("appBypassRow_fixture-editor"), nullptr);
  EXPECT_EQ(page.item("appBypassApps")->property("count").toInt(), 2);

  // The click goes through the adapter to the real notifier; once the switch turns on, the stored
  // profile must list FixtureViewer as its only exclusion.
  page.click("appBypassSwitch_FixtureViewer");
  ASSERT_TRUE(test::spinUntil([&] { return switchOn(page, "FixtureViewer"); }));
  EXPECT_EQ(host.notifier().state().profile->excludedApps, QStringList{"FixtureViewer"});
}

// The keyboard alone: Tab goes from the back arrow through the two modes, the
// search and each application's switch with the focus ring; Return or Space
// picks a mode or flips a switch; a switch reached below the fold scrolls
// into view.
TEST(AppBypassPage, TabReachesTheModesTheSearchAndEachSwitchReturnAndSpaceAct) {
  FakeControllerPort port;
  port.publish(withApps(ProfileNotifier::fallbackApps()));
  PageHarness page("screens", kPage, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  // Gives the window focus so key presses reach it.
  page.activate();
  const QStringList order = {"appBypassBack", "appBypassMode_blacklist", "appBypassMode_whitelist", "appBypassSearch",
                             "appBypassSwitch_chrome.exe", "appBypassSwitch_msedge.exe",
                             "appBypassSwitch_firefox.exe", "appBypassSwitch_telegram.exe"};
  page.expectTabOrder(order);

  // Space and Return each flip the focused switch, so two exclusion requests are recorded; with
  // nothing published the switch stays off.
  ASSERT_TRUE(page.tabTo("appBypassSwitch_chrome.exe"));
  page.press(Qt::Key_Space);
  page.press(Qt::Key_Return);
  EXPECT_EQ(port.exclusionToggles, (QStringList{"chrome.exe", "chrome.exe"}));
  EXPECT_FALSE(switchOn(page, "chrome.exe")) << "nothing was published";
  ASSERT_TRUE(page.tabTo("appBypassMode_whitelist"));
  page.press(Qt::Key_Return);
  EXPECT_EQ(port.bypassModeCalls, QList<AppBypassMode>{AppBypassMode::whitelist});
}

// In a 600-pixel window, tabbing to tool12's switch must scroll the list, leaving contentY above
// zero and the switch's box, mapped into list coordinates, between 0 and the list height.
TEST(AppBypassPage, ASwitchReachedWithTabBelowTheFoldScrollsIntoView) {
  FakeControllerPort port;
  port.publish(withApps(manyApps()));
  PageHarness page("screens", kPage, &port, {900, 600});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.activate();
  auto* list = page.item("appBypassApps");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(page.tabTo("appBypassSwitch_tool12"));
  QQuickItem* control = page.item("appBypassSwitch_tool12");
  const QRectF box = control->mapRectToItem(list, QRectF(0, 0, control->width(), control->height()));
  EXPECT_GT(list->property("contentY").toReal(), 0.0);
  EXPECT_GE(box.top(), 0.0);
  EXPECT_LE(box.bottom(), list->height());
}
