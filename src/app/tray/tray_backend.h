#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace tamrik {

struct TrayMenuItem {
  QString key;  // empty for a separator
  QString label;
  bool enabled = true;
  bool separator = false;
  bool operator==(const TrayMenuItem&) const = default;
};

// The notification-area icon. The desktop one is QSystemTrayIcon; tests use a
// recording fake. Events come back through the two callbacks.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // False when this desktop has no notification area to put an icon in.
  virtual bool isAvailable() const = 0;
  virtual void setToolTip(const QString& text) = 0;
  // False when the icon file could not be used.
  virtual bool setIcon(const QString& path) = 0;
  virtual void setMenu(const QList<TrayMenuItem>& items) = 0;
  virtual void popUpMenu() = 0;
  virtual void remove() = 0;

  std::function<void()> onIconPressed;                      // primary button on the icon
  std::function<void(const QString& key)> onMenuItemClicked;
};

// The main window as the tray controller drives it.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // While close is prevented, the close button only reports the request.
  virtual void setPreventClose(bool prevent) = 0;
  virtual void show() = 0;  // shown, raised and given the focus
  virtual void hide() = 0;
  virtual void close() = 0;

  std::function<void()> onCloseRequested;
};

}  // namespace tamrik
