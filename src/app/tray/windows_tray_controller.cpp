/*
 * Drives the tray icon, its menu and the window's close button, and runs the quit sequence.
 * initialize() must come first: it takes over the backends' callbacks, makes the close button only
 * report, and sets the icon and the menu. Until then, updateConnectionState() and onWindowClose()
 * do nothing. The callbacks hold a QPointer, so one that arrives after the controller is destroyed
 * does nothing. quitApp() runs at most once per object; dispose() detaches the callbacks and
 * removes the icon without quitting.
 */
#include "app/tray/windows_tray_controller.h"

#include <QPointer>

namespace tamrik {

WindowsTrayController::WindowsTrayController(TrayBackend& tray, WindowBackend& window, std::function<void()> onToggle,
                                             std::function<QCoro::Task<>()> onQuit, TrayControllerOptions options,
                                             QObject* parent)
    : QObject(parent),
      m_tray(tray),
      m_window(window),
      m_onToggle(std::move(onToggle)),
      m_onQuit(std::move(onQuit)),
      m_options(std::move(options)) {}

// Example: connected and not connecting gives Open, Disconnect, a separator and Quit. While
// connecting, the toggle reads "Connecting..." and is disabled, whatever connected says.
QList<TrayMenuItem> WindowsTrayController::menuFor(bool connected, bool connecting) {
  const QString toggle = connecting  ? QStringLiteral("Connecting...")
                         : connected ? QStringLiteral("Disconnect")
                                     : QStringLiteral("Connect");
  return {
      {QStringLiteral("open"), QStringLiteral("Open tamrik"), true, false},
      {QStringLiteral("toggle"), toggle, !connecting, false},
      {QString(), QString(), false, true},
      {QStringLiteral("quit"), QStringLiteral("Quit"), true, false},
  };
}

// A second call while initialized returns at once and keeps the state given first.
QCoro::Task<> WindowsTrayController::initialize(bool connected, bool connecting) {
  if (m_initialized) co_return;
  m_connected = connected;
  m_connecting = connecting;
  QPointer<WindowsTrayController> self(this);
  m_window.onCloseRequested = [self] {
    if (self) self->onWindowClose();
  };
  m_window.setPreventClose(true);
  m_tray.onIconPressed = [self] {
    if (self) self->onTrayIconMouseDown();
  };
  m_tray.onMenuItemClicked = [self](const QString& key) {
    if (self) self->onTrayMenuItemClick(key);
  };
  m_tray.setToolTip(kToolTip);
  applyTrayIcon();
  applyContextMenu();
  m_initialized = true;
  co_return;
}

QCoro::Task<> WindowsTrayController::updateConnectionState(bool connected, bool connecting) {
  // Before initialize(), the new state is dropped rather than stored, so initialize() must be
  // given the current state. An unchanged state rebuilds neither the icon nor the menu.
  if (!m_initialized || (connected == m_connected && connecting == m_connecting)) co_return;
  m_connected = connected;
  m_connecting = connecting;
  applyTrayIcon();
  applyContextMenu();
  co_return;
}

QCoro::Task<> WindowsTrayController::dispose() {
  if (!m_initialized) co_return;
  m_tray.onIconPressed = nullptr;
  m_tray.onMenuItemClicked = nullptr;
  m_window.onCloseRequested = nullptr;
  m_tray.remove();
  m_initialized = false;
  co_return;
}

void WindowsTrayController::applyTrayIcon() {
  // If the on or off icon cannot be used, the plain icon is tried; whether that one worked is not
  // checked.
  if (!m_tray.setIcon(m_connected ? kIconOn : kIconOff)) m_tray.setIcon(kIconPlain);
}

void WindowsTrayController::applyContextMenu() { m_tray.setMenu(menuFor(m_connected, m_connecting)); }

void WindowsTrayController::onTrayIconMouseDown() { m_tray.popUpMenu(); }

// Unknown keys, including the separator's empty key, are ignored. The toggle is refused here while
// connecting as well, not only through the disabled menu item.
void WindowsTrayController::onTrayMenuItemClick(const QString& key) {
  if (key == QLatin1String("open")) {
    m_window.show();
  } else if (key == QLatin1String("toggle")) {
    if (!m_connecting && m_onToggle) m_onToggle();
  } else if (key == QLatin1String("quit")) {
    // The quit runs detached, so the click handler returns before the sequence ends.
    fireAndForget(quitApp());
  }
}

void WindowsTrayController::onWindowClose() {
  // Once quitting has begun, close requests are ignored here; quitApp() itself closes the window
  // after lifting the prevention.
  if (!m_initialized || m_quitting) return;
  if (!m_tray.isAvailable()) {
    fireAndForget(quitApp());
    return;
  }
  m_window.hide();
}

// Re-entry returns at once, so a second Quit click or window close during the sequence does
// nothing.
QCoro::Task<> WindowsTrayController::quitApp() {
  if (m_quitting) co_return;
  m_quitting = true;
  QPointer<WindowsTrayController> self(this);
  // Stays true when there is no quit callback, so the clean-up runs only after a quit callback or
  // its withTimeout threw.
  bool disconnected = true;
  if (m_onQuit) {
    try {
      QCoro::Task<> quit = m_onQuit();
      co_await withTimeout(std::move(quit), m_options.quitLimit);
    } catch (...) {
      // Handled below: a quit whose disconnect failed runs the clean-up after it.
      disconnected = false;
    }
  }
  // The controller may have been destroyed while suspended; its members must not be touched then.
  if (!self) co_return;
  if (!disconnected && m_options.cleanupAfterFailedQuit) {
    try {
      QCoro::Task<> cleanup = m_options.cleanupAfterFailedQuit();
      co_await withTimeout(std::move(cleanup), m_options.cleanupLimit);
    } catch (...) {
      // Best effort: the next connection cleans up whatever is left.
    }
    if (!self) co_return;
  }
  // Lifting the prevention before close() lets the close go through instead of coming back as a
  // request.
  m_window.setPreventClose(false);
  m_tray.remove();
  m_window.close();
  m_quitFinished = true;
  // The signal is emitted before the finishing callback, and both come after the window is closed.
  emit quitSequenceFinished();
  if (m_options.onQuitFinished) m_options.onQuitFinished();
}

}  // namespace tamrik
