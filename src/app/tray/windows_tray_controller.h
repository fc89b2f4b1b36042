#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

#include "app/tray/tray_backend.h"
#include "common/async.h"

namespace tamrik {

struct TrayControllerOptions {
  std::chrono::milliseconds quitLimit{std::chrono::seconds(5)};
  // After a quit disconnect that failed or ran out of time: ends the core and
  // puts the user's proxy settings back, so quitting never leaves the network
  // pointing at a proxy that is gone. Awaited at most cleanupLimit.
  std::function<QCoro::Task<>()> cleanupAfterFailedQuit;
  std::chrono::milliseconds cleanupLimit{std::chrono::seconds(3)};
  // Runs last in the quit sequence (the app ends its event loop there).
  std::function<void()> onQuitFinished;
};

// The tray icon and its menu, the window's close button and the quit sequence.
// Closing the window hides it to the tray; where the desktop has no tray there
// would be no way back to a hidden window, so closing then quits through the
// normal quit sequence.
class WindowsTrayController : public QObject {
  Q_OBJECT
 public:
  static inline const QString kIconOn = QStringLiteral(":/tray/tray_icon_on.ico");
  static inline const QString kIconOff = QStringLiteral(":/tray/tray_icon_off.ico");
  static inline const QString kIconPlain = QStringLiteral(":/tray/tray_icon.ico");
  static inline const QString kToolTip = QStringLiteral("tamrik");

  WindowsTrayController(TrayBackend& tray, WindowBackend& window, std::function<void()> onToggle,
                        std::function<QCoro::Task<>()> onQuit, TrayControllerOptions options = {},
                        QObject* parent = nullptr);

  QCoro::Task<> initialize(bool connected, bool connecting);
  QCoro::Task<> updateConnectionState(bool connected, bool connecting);
  QCoro::Task<> dispose();

  void onTrayIconMouseDown();
  void onTrayMenuItemClick(const QString& key);
  void onWindowClose();
  QCoro::Task<> quitApp();

  bool isInitialized() const { return m_initialized; }
  bool isQuitting() const { return m_quitting; }
  bool quitFinished() const { return m_quitFinished; }
  static QList<TrayMenuItem> menuFor(bool connected, bool connecting);

 signals:
  void quitSequenceFinished();

 private:
  void applyTrayIcon();
  void applyContextMenu();

  TrayBackend& m_tray;
  WindowBackend& m_window;
  std::function<void()> m_onToggle;
  std::function<QCoro::Task<>()> m_onQuit;
  TrayControllerOptions m_options;
  bool m_initialized = false;
  bool m_connected = false;
  bool m_connecting = false;
  bool m_quitting = false;
  bool m_quitFinished = false;
};

}  // namespace tamrik
