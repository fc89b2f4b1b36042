/*
 * Recording test doubles for the tray icon and the main window. Each override appends a short tag
 * such as "icon:<path>" or "menu" to its own calls list in call order, so tests can compare exact
 * sequences. The public fields let a test switch the tray's availability and make chosen icons
 * fail.
 */
#pragma once

// Recording stand-ins for the notification-area icon and the main window.

#include <QList>
#include <QString>
#include <QStringList>

#include "app/tray/tray_backend.h"

namespace tamrik::test {

struct FakeTray final : TrayBackend {
  bool available = true;
  // Paths for which setIcon reports failure; the attempt is still recorded in calls, but icon
  // keeps its previous path.
  QStringList failingIcons;
  QStringList calls;
  // The last list of items given to setMenu; label() searches it.
  QList<TrayMenuItem> menu;
  QString icon;
  bool isAvailable() const override { return available; }
  void setToolTip(const QString& text) override { calls << "tooltip:" + text; }
  bool setIcon(const QString& path) override {
    calls << "icon:" + path;
    if (failingIcons.contains(path)) return false;
    icon = path;
    return true;
  }
  void setMenu(const QList<TrayMenuItem>& items) override {
    calls << "menu";
    menu = items;
  }
  void popUpMenu() override { calls << "popup"; }
  void remove() override { calls << "remove"; }
  // The label of the menu item with the key, empty when there is none.
  QString label(const QString& key) const {
    for (const TrayMenuItem& item : menu)
      if (item.key == key) return item.label;
    // A missing key yields an empty QString rather than a null optional, so tests compare against
    // "" directly.
    return {};
  }
};

struct FakeWindow final : WindowBackend {
  QStringList calls;
  bool preventClose = false;
  void setPreventClose(bool prevent) override {
    preventClose = prevent;
    calls << QString("prevent:%1").arg(prevent);
  }
  void show() override { calls << "show"; }
  void hide() override { calls << "hide"; }
  void close() override { calls << "close"; }
};

}  // namespace tamrik::test
