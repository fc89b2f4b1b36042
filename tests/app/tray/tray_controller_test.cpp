/*
 * Unit tests of WindowsTrayController over the recording FakeTray and FakeWindow. TrayFixture
 * builds a controller whose toggle, cleanup and quit-finished callbacks only bump counters. Tests
 * drive the controller through initialize, updateConnectionState, quitApp, dispose and the fakes'
 * hooks (onMenuItemClicked, onIconPressed, onCloseRequested), then compare the recorded call
 * sequences and counters. Coroutine results are awaited with test::runTask, and background work is
 * waited for with spinUntil. The final test covers the preset and launcher-variant lookups and
 * checks that the platform calls complete.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "app/tray/platform_integrations.h"
#include "app/tray/windows_tray_controller.h"
#include "fake_tray_backends.h"
#include "support/async_test.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

using test::FakeTray;
using test::FakeWindow;

struct TrayFixture {
  FakeTray tray;
  FakeWindow window;
  int toggles = 0;
  int cleanups = 0;
  int finished = 0;
  // The disconnect the quit waits for; never ends unless set.
  std::function<QCoro::Task<>()> disconnect = [] { return QCoro::Task<>([]() -> QCoro::Task<> { co_return; }()); };
  std::unique_ptr<WindowsTrayController> controller;

  // quitLimit bounds how long a quit waits for the disconnect; the hanging-disconnect test passes
  // 50ms so the gate gives up quickly instead of after the 5s default.
  explicit TrayFixture(std::chrono::milliseconds quitLimit = 5s) {
    TrayControllerOptions options;
    options.quitLimit = quitLimit;
    // Counted so tests can tell whether the quit gave up on the disconnect: 0 when it ended in
    // time, 1 when it hung past quitLimit.
    options.cleanupAfterFailedQuit = [this]() -> QCoro::Task<> {
      ++cleanups;
      co_return;
    };
    options.onQuitFinished = [this] { ++finished; };
    // The disconnect lambda reads the member at call time, so a test may replace f.disconnect
    // after construction, as the hanging-disconnect test does, and the controller still picks up
    // the new one.
    controller = std::make_unique<WindowsTrayController>(
        tray, window, [this] { ++toggles; }, [this] { return disconnect(); }, options);
  }
  void init(bool connected = false, bool connecting = false) {
    test::runTask(controller->initialize(connected, connecting));
  }
};

// An hour-long sleep, far beyond any quitLimit used here, standing in for a disconnect that never
// returns.
QCoro::Task<> never() {
  co_await sleepFor(std::chrono::hours(1));
}

}  // namespace

TEST(TrayController, InitializeSetsTooltipIconAndMenu) {
  TrayFixture f;
  f.init(true, false);
  // Order matters: tooltip first, then the icon chosen by connected=true (kIconOn), then the menu.
  EXPECT_EQ(f.tray.calls, (QStringList{"tooltip:tamrik", "icon:" + WindowsTrayController::kIconOn, "menu"}));
  EXPECT_TRUE(f.window.preventClose);
  ASSERT_EQ(f.tray.menu.size(), 4);
  EXPECT_EQ(f.tray.menu[0], (TrayMenuItem{"open", "Open tamrik", true, false}));
  EXPECT_EQ(f.tray.menu[1], (TrayMenuItem{"toggle", "Disconnect", true, false}));
  EXPECT_TRUE(f.tray.menu[2].separator);
  EXPECT_EQ(f.tray.menu[3], (TrayMenuItem{"quit", "Quit", true, false}));
  // Effective once.
  f.init();
  // The second initialize adds nothing: the count stays at the three calls above.
  EXPECT_EQ(f.tray.calls.size(), 3);
  for (const QString& icon : {WindowsTrayController::kIconOn, WindowsTrayController::kIconOff,
                              WindowsTrayController::kIconPlain}) {
    // Each icon path must resolve through QFile, so the fallback kIconPlain and the other icons
    // exist wherever the controller runs.
    EXPECT_TRUE(QFile::exists(icon)) << icon.toStdString();
  }
}

TEST(TrayController, MenuTableByState) {
  // Index 1 is the toggle slot; its label follows the connected flag, and while connecting it
  // reads "Connecting..." and is disabled.
  EXPECT_EQ(WindowsTrayController::menuFor(false, false)[1].label, "Connect");
  EXPECT_EQ(WindowsTrayController::menuFor(true, false)[1].label, "Disconnect");
  const auto connecting = WindowsTrayController::menuFor(true, true);
  EXPECT_EQ(connecting[1].label, "Connecting...");
  EXPECT_FALSE(connecting[1].enabled);
}

TEST(TrayController, UpdatesOnlyWhenAFlagChangesAndFallsBackToThePlainIcon) {
  TrayFixture f;
  f.init();
  f.tray.calls.clear();
  test::runTask(f.controller->updateConnectionState(false, false));
  // Flags equal to those given to init produce no backend calls at all.
  EXPECT_TRUE(f.tray.calls.isEmpty());

  f.tray.failingIcons << WindowsTrayController::kIconOn;
  test::runTask(f.controller->updateConnectionState(true, false));
  // When kIconOn fails, the controller tries kIconPlain next and then sets the menu, so the tray
  // never keeps a stale icon.
  EXPECT_EQ(f.tray.calls, (QStringList{"icon:" + WindowsTrayController::kIconOn,
                                       "icon:" + WindowsTrayController::kIconPlain, "menu"}));
  EXPECT_EQ(f.tray.icon, WindowsTrayController::kIconPlain);
}

TEST(TrayController, ToggleIsIgnoredWhileConnectingAndMenuItemsAct) {
  TrayFixture f;
  f.init(false, true);
  // Initialized as connecting, so the toggle click is ignored until the state settles.
  f.tray.onMenuItemClicked("toggle");
  EXPECT_EQ(f.toggles, 0);
  test::runTask(f.controller->updateConnectionState(false, false));
  f.tray.onMenuItemClicked("toggle");
  EXPECT_EQ(f.toggles, 1);
  f.tray.onIconPressed();
  EXPECT_TRUE(f.tray.calls.contains("popup"));
  f.tray.onMenuItemClicked("open");
  EXPECT_TRUE(f.window.calls.contains("show"));
}

TEST(TrayController, CloseHidesThenQuitClosesOnce) {
  TrayFixture f;
  f.init();
  // With a tray available, a close request hides the window instead of closing it.
  f.window.onCloseRequested();
  EXPECT_EQ(f.window.calls.last(), "hide");

  f.tray.onMenuItemClicked("quit");
  // A second quit click while the first is running must not start another quit: close, remove and
  // finished each happen once.
  f.tray.onMenuItemClicked("quit");
  ASSERT_TRUE(test::spinUntil([&] { return f.controller->quitFinished(); }, 2s));
  // Gives any duplicate or late quit work time to run before the once-only counts are taken.
  test::spinFor(20ms);
  EXPECT_EQ(f.window.calls.filter("close").size(), 1);
  EXPECT_EQ(f.tray.calls.filter("remove").size(), 1);
  EXPECT_FALSE(f.window.preventClose);
  EXPECT_EQ(f.finished, 1);
  EXPECT_EQ(f.cleanups, 0);  // the disconnect ended in time
  // Closing while quitting does not hide.
  const qsizetype hides = f.window.calls.filter("hide").size();
  // Calls the hook only if it is set; the ternary needs void() so both branches share a type.
  f.window.onCloseRequested ? f.window.onCloseRequested() : void();
  EXPECT_EQ(f.window.calls.filter("hide").size(), hides);
}

TEST(TrayController, QuitGivesUpOnAHangingDisconnectAndStillCleansUp) {
  TrayFixture f(50ms);
  f.disconnect = [] { return never(); };
  f.init(true, false);
  // quitApp is awaited directly; with never() as the disconnect and a 50ms limit, it returns only
  // after giving up, so the result can be checked without spinning.
  test::runTask(f.controller->quitApp());
  EXPECT_TRUE(f.controller->quitFinished());
  EXPECT_EQ(f.cleanups, 1);  // the core ends and the proxy settings go back
  EXPECT_TRUE(f.window.calls.contains("close"));
}

TEST(TrayController, WithoutATrayClosingTheWindowQuits) {
  TrayFixture f;
  f.tray.available = false;
  // No tray means the window can't be hidden into it, so a close request must run the whole quit.
  f.init();
  f.window.onCloseRequested();
  ASSERT_TRUE(test::spinUntil([&] { return f.controller->quitFinished(); }, 2s));
  EXPECT_FALSE(f.window.calls.contains("hide"));
  EXPECT_TRUE(f.window.calls.contains("close"));
  EXPECT_EQ(f.finished, 1);
}

TEST(TrayController, DisposeRemovesTheIcon) {
  TrayFixture f;
  f.init();
  test::runTask(f.controller->dispose());
  EXPECT_FALSE(f.controller->isInitialized());
  EXPECT_EQ(f.tray.calls.last(), "remove");
}

TEST(PlatformIntegrations, PresetsAndStandIns) {
  EXPECT_EQ(AvatarPresets::all().size(), 11);
  EXPECT_EQ(AvatarPresets::fromUri(QString("res://ic_launcherblackwhite"))->label, "Black White");
  EXPECT_FALSE(AvatarPresets::fromUri(QString("res://nope")));
  EXPECT_FALSE(AvatarPresets::fromUri(QString("ic_launcher")));
  EXPECT_FALSE(AvatarPresets::fromUri(std::nullopt));
  EXPECT_EQ(AppLauncherIconManager::variants().first().launcherAlias, "MainActivityLauncherDefault");
  EXPECT_EQ(AppLauncherIconManager::variantFor("ic_launcherblackwhite").launcherAlias,
            "MainActivityAliasIcLauncherblackwhite");
  EXPECT_EQ(AppLauncherIconManager::variantFor("unknown").iconName, "ic_launcher");
  // The channels have no native side; the calls never fail.
  test::runTask(TamrikStatusWidgetProvider::update());
  test::runTask(TamrikQuickTileService::setEnabled(false));
  test::runTask(TamrikQuickTileService::refreshTile());
}
