#pragma once

#include "app/tray/tray_backend.h"

namespace tamrik::test {

// A tray and a window that do nothing, for the app's wiring in tests.
struct QuietTray final : TrayBackend {
  bool isAvailable() const override { return false; }
  void setToolTip(const QString&) override {}
  bool setIcon(const QString&) override { return true; }
  void setMenu(const QList<TrayMenuItem>&) override {}
  void popUpMenu() override {}
  void remove() override {}
};
struct QuietWindow final : WindowBackend {
  void setPreventClose(bool) override {}
  void show() override {}
  void hide() override {}
  void close() override {}
};

}  // namespace tamrik::test
