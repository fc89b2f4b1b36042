// The tray controller over the real notification-area icon and its real menu:
// clicks made with the mouse on the shown menu. On a desktop with a notification
// area (scripts/with-tray-display, which sets TAMRIK_TRAY_HOST) the icon sits in
// it while the menu is used; headless there is none, and the menu works the same.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>

#include "app/tray/qt_tray_backends.h"
#include "app/tray/windows_tray_controller.h"
#include "fake_tray_backends.h"
#include "menu_clicks.h"
#include "support/async_test.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

// The toggle's label in the real menu.
QString toggleLabel(const QtTrayBackend& tray) {
  const QList<QAction*> actions = tray.menu()->actions();
  return actions.value(1) ? actions[1]->text() : QString();
}

}  // namespace

// A click on an item that changes the connection makes the controller follow the
// new state at once, from inside the click's delivery (the disconnect publishes
// its first state before it waits for anything). The menu that is delivering the
// click, and the action it delivers, must still be there when the delivery
// returns: Qt's menu goes on using itself after the item's signal.
TEST(QtTrayMenu, AClickedItemOutlivesItsClickInEveryState) {
  const struct Case {
    const char* name;
    bool connected;
    QString item;
    QString toggleAfter;  // right after the click
    bool quits;
  } cases[] = {
      {"Quit while connected", true, "Quit", "Connecting...", true},
      {"Disconnect while connected", true, "Disconnect", "Connecting...", false},
      {"Connect while disconnected", false, "Connect", "Connecting...", false},
      {"Quit while disconnected", false, "Quit", "Connect", true},
      {"Open while connected", true, "Open tamrik", "Disconnect", false},
  };
  const bool trayHost = qEnvironmentVariableIsSet("TAMRIK_TRAY_HOST");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QtTrayBackend tray;
    test::FakeWindow window;
    std::unique_ptr<WindowsTrayController> controller;
    bool connected = k.connected;
    // As the controller does: the change of connection is published before the
    // first wait.
    const auto publish = [&](bool nowConnected, bool connecting) {
      connected = nowConnected;
      fireAndForget(controller->updateConnectionState(nowConnected, connecting));
    };
    const auto toggle = [&] { publish(connected, true); };
    const auto disconnectOnQuit = [&]() -> QCoro::Task<> {
      if (!connected) co_return;
      publish(true, true);
      co_await sleepFor(1ms);
      publish(false, false);
    };
    TrayControllerOptions options;
    int finished = 0;
    options.onQuitFinished = [&] { ++finished; };
    controller = std::make_unique<WindowsTrayController>(tray, window, toggle, disconnectOnQuit, options);
    test::runTask(controller->initialize(k.connected, false));
    if (trayHost) {
      // The icon is in the notification area before its menu is used.
      ASSERT_TRUE(test::spinUntil([&] { return tray.isAvailable(); }));
      ASSERT_TRUE(test::spinUntil([&] { return !tray.iconGeometry().isEmpty(); }));
    }

    const test::MenuClick click = test::clickTrayMenuItem(tray, *controller, k.item);
    ASSERT_TRUE(click.shown);
    EXPECT_TRUE(click.menuAlive);
    EXPECT_TRUE(click.actionAlive);
    ASSERT_TRUE(tray.menu());
    EXPECT_EQ(toggleLabel(tray), k.toggleAfter);
    if (k.item == QLatin1String("Open tamrik")) {
      EXPECT_TRUE(window.calls.contains("show"));
    }
    if (k.quits) {
      ASSERT_TRUE(test::spinUntil([&] { return finished == 1; }));
      EXPECT_TRUE(window.calls.contains("close"));
      EXPECT_EQ(toggleLabel(tray), "Connect");
    }
    controller.reset();
  }
}

// Each state gets a menu of its own at once; the one it replaces (which may be
// delivering the click that changed the state) goes once control is back in the
// event loop.
TEST(QtTrayMenu, AReplacedMenuGoesOnceBackInTheEventLoop) {
  QtTrayBackend tray;
  tray.setMenu(WindowsTrayController::menuFor(false, false));
  QPointer<QMenu> menu = tray.menu();
  QPointer<QAction> toggle = menu->actions().value(1);
  tray.setMenu(WindowsTrayController::menuFor(true, true));
  EXPECT_NE(tray.menu(), menu.data());
  EXPECT_EQ(toggleLabel(tray), "Connecting...");
  EXPECT_FALSE(tray.menu()->actions()[1]->isEnabled());
  ASSERT_TRUE(menu);
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->text(), "Connect");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(menu.isNull());
  EXPECT_TRUE(toggle.isNull());
  tray.setMenu(WindowsTrayController::menuFor(true, false));
  EXPECT_EQ(toggleLabel(tray), "Disconnect");
  EXPECT_TRUE(tray.menu()->actions()[1]->isEnabled());
}

namespace {

int menusAlive() {
  int count = 0;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (qobject_cast<QMenu*>(widget)) ++count;
  }
  return count;
}

}  // namespace

// Without an icon in a notification area nothing can show the menu, so none is
// made until someone asks for it; then it holds the items last given, and from
// then on it follows every change at once.
TEST(QtTrayMenu, IsMadeOnlyOnceSomethingCanShowIt) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const int before = menusAlive();
  QtTrayBackend tray;
  tray.setMenu(WindowsTrayController::menuFor(false, false));
  tray.setMenu(WindowsTrayController::menuFor(true, false));
  EXPECT_EQ(menusAlive(), before);
  ASSERT_TRUE(tray.menu());
  EXPECT_EQ(menusAlive(), before + 1);
  EXPECT_EQ(toggleLabel(tray), "Disconnect");
  QPointer<QMenu> first = tray.menu();
  tray.setMenu(WindowsTrayController::menuFor(false, false));
  EXPECT_NE(tray.menu(), first.data());
  EXPECT_EQ(toggleLabel(tray), "Connect");
}

// An icon put in a notification area has its menu at once: the desktop pops it up
// by itself on a secondary click.
TEST(QtTrayMenu, AShownIconHasItsMenu) {
  QtTrayBackend tray;
  tray.setMenu(WindowsTrayController::menuFor(false, false));
  const int before = menusAlive();
  if (!tray.isAvailable()) GTEST_SKIP() << "no notification area on this display";
  const bool iconUsable = tray.setIcon(WindowsTrayController::kIconOff) || tray.setIcon(WindowsTrayController::kIconPlain);
  ASSERT_TRUE(iconUsable);
  EXPECT_EQ(menusAlive(), before + 1);
}
