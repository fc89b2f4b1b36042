#pragma once

// Clicks on the real tray menu, as the mouse makes them.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include "app/tray/qt_tray_backends.h"
#include "app/tray/windows_tray_controller.h"
#include "support/async_test.h"

namespace tamrik::test {

// What became of the menu and the clicked item's action by the time the mouse
// release that clicked it had been delivered.
struct MenuClick {
  bool shown = false;     // the menu came up and had the item
  bool menuAlive = false;
  bool actionAlive = false;
};

// Pops the menu up as a press on the icon does, then presses and releases the
// mouse on the item with that label. The release goes through the shown menu's
// own handling (which still works on the menu after the item's signal has
// returned), not only through the action.
inline MenuClick clickTrayMenuItem(QtTrayBackend& tray, WindowsTrayController& controller, const QString& label) {
  MenuClick click;
  controller.onTrayIconMouseDown();
  QPointer<QMenu> menu = tray.menu();
  if (!menu) return click;
  if (!spinUntil([&] { return menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed(); }))
    return click;
  QPointer<QAction> action;
  for (QAction* candidate : menu->actions()) {
    if (candidate->text() == label) action = candidate;
  }
  if (!action) return click;
  click.shown = true;
  QTest::mouseClick(menu.data(), Qt::LeftButton, {}, menu->actionGeometry(action).center());
  click.menuAlive = !menu.isNull();
  click.actionAlive = !action.isNull();
  return click;
}

}  // namespace tamrik::test
