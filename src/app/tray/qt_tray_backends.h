#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>
#include <memory>

#include "app/tray/tray_backend.h"

namespace tamrik {

// The desktop's notification area through QSystemTrayIcon. A primary click
// (Trigger) pops the menu up, as a press on the icon does elsewhere.
class QtTrayBackend final : public QObject, public TrayBackend {
  Q_OBJECT
 public:
  explicit QtTrayBackend(QObject* parent = nullptr);
  ~QtTrayBackend() override;

  bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void setToolTip(const QString& text) override;
  bool setIcon(const QString& path) override;
  void setMenu(const QList<TrayMenuItem>& items) override;
  void popUpMenu() override;
  void remove() override;

  // The menu the icon pops up (none before the first setMenu). It is made only
  // once something can show it (the icon in a notification area, a pop-up, this
  // call): a menu brings the widget style with it, which a desktop without a
  // notification area never needs.
  QMenu* menu() const;
  // Where the icon sits on the screen; empty while it is in no notification area.
  QRect iconGeometry() const { return m_icon.geometry(); }

 private:
  void buildMenu();

  QSystemTrayIcon m_icon;
  QList<TrayMenuItem> m_items;
  bool m_hasItems = false;
  std::unique_ptr<QMenu> m_menu;
};

// The main window: watches its close requests (refusing them while close is
// prevented) and shows, hides and closes it.
class QtWindowBackend final : public QObject, public WindowBackend {
  Q_OBJECT
 public:
  explicit QtWindowBackend(QObject* parent = nullptr);
  void attach(QWindow* window);

  void setPreventClose(bool prevent) override { m_preventClose = prevent; }
  void show() override;
  void hide() override;
  void close() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWindow> m_window;
  bool m_preventClose = false;
};

}  // namespace tamrik
