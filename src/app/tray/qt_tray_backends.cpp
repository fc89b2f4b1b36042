#include "app/tray/qt_tray_backends.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QIcon>

namespace tamrik {

QtTrayBackend::QtTrayBackend(QObject* parent) : QObject(parent) {
  connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && onIconPressed) onIconPressed();
  });
}

QtTrayBackend::~QtTrayBackend() { m_icon.hide(); }

void QtTrayBackend::setToolTip(const QString& text) { m_icon.setToolTip(text); }

bool QtTrayBackend::setIcon(const QString& path) {
  if (!QFile::exists(path)) return false;
  const QIcon icon(path);
  if (icon.isNull()) return false;
  m_icon.setIcon(icon);
  if (isAvailable()) {
    // The desktop pops the menu up by itself on a secondary click.
    if (m_hasItems && !m_menu) buildMenu();
    m_icon.show();
  }
  return true;
}

void QtTrayBackend::setMenu(const QList<TrayMenuItem>& items) {
  m_items = items;
  m_hasItems = true;
  if (m_menu || m_icon.isVisible()) buildMenu();
}

QMenu* QtTrayBackend::menu() const {
  if (m_hasItems && !m_menu) const_cast<QtTrayBackend*>(this)->buildMenu();
  return m_menu.get();
}

void QtTrayBackend::buildMenu() {
  // A click on an item may change the connection at once, and the menu follows
  // the connection from within that click's delivery, while Qt's menu code is
  // still at work on the menu and the clicked action on the stack below: the new
  // menu takes over at once, and the old one goes only once control is back in
  // the event loop.
  auto menu = std::make_unique<QMenu>();
  for (const TrayMenuItem& item : std::as_const(m_items)) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(item.label);
    action->setEnabled(item.enabled);
    const QString key = item.key;
    connect(action, &QAction::triggered, this, [this, key] {
      if (onMenuItemClicked) onMenuItemClicked(key);
    });
  }
  m_icon.setContextMenu(menu.get());
  if (m_menu) m_menu.release()->deleteLater();  // after the icon let go of it
  m_menu = std::move(menu);
}

void QtTrayBackend::popUpMenu() {
  if (QMenu* shown = menu()) shown->popup(QCursor::pos());
}

void QtTrayBackend::remove() { m_icon.hide(); }

QtWindowBackend::QtWindowBackend(QObject* parent) : QObject(parent) {}

void QtWindowBackend::attach(QWindow* window) {
  if (m_window) m_window->removeEventFilter(this);
  m_window = window;
  if (m_window) m_window->installEventFilter(this);
}

void QtWindowBackend::show() {
  if (!m_window) return;
  // A minimised window comes back as it was before.
  if (m_window->windowStates() & Qt::WindowMinimized) {
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
  }
  m_window->show();
  m_window->raise();
  m_window->requestActivate();
}

void QtWindowBackend::hide() {
  if (m_window) m_window->hide();
}

void QtWindowBackend::close() {
  if (m_window) m_window->close();
}

bool QtWindowBackend::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
    event->ignore();
    // Reported once the close event is over: a close() from inside its own
    // handling (the quit sequence when there is no tray) would be ignored.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (onCloseRequested) onCloseRequested();
        },
        Qt::QueuedConnection);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tamrik
