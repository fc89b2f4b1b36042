#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/tray/windows_tray_controller.h"
#include "common/async.h"
#include "common/reporting.h"

namespace tamrik {

// The controller's connection as the application view follows it.
struct ConnectionSnapshot {
  bool hasState = false;
  bool connected = false;
  bool connecting = false;
  QString runModeName;  // the settings record's run mode
};

class ConnectionPort : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Reading it the first time starts the controller.
  virtual ConnectionSnapshot snapshot() = 0;
  virtual void toggleConnection() = 0;
  virtual QCoro::Task<> disconnect() = 0;
 signals:
  void changed();
};

// The application view's C++ side: builds the tray controller, keeps the tray
// and the crash-report context in step with every state, and disconnects on quit.
// It handles the window's close from its construction on: before the tray is set
// up a close quits where there is no notification area and otherwise hides the
// window once the tray exists.
class TamrikAppController : public QObject {
  Q_OBJECT
 public:
  using CrashContextSink = std::function<QCoro::Task<>(RuntimeContextUpdate)>;

  TamrikAppController(TrayBackend& tray, WindowBackend& window, ConnectionPort* connection,
                      CrashContextSink crashContext, TrayControllerOptions trayOptions = {},
                      QObject* parent = nullptr);
  ~TamrikAppController() override;

  // Builds and initialises the tray (not awaited by the caller; failures ignored).
  QCoro::Task<> initializeTray();
  WindowsTrayController* tray() const { return m_tray.get(); }

  static QString vpnStatusName(const ConnectionSnapshot& snapshot);

 private:
  void onStateChanged();
  QCoro::Task<> disconnectOnQuitSafe();
  void ensureTrayController();
  // A close of the window before the tray controller has set itself up.
  void onCloseBeforeTray();

  TrayBackend& m_trayBackend;
  WindowBackend& m_window;
  ConnectionPort* m_connection;
  CrashContextSink m_crashContext;
  TrayControllerOptions m_trayOptions;
  std::unique_ptr<WindowsTrayController> m_tray;
  std::optional<std::pair<QString, QString>> m_lastContext;
  bool m_closePending = false;
};

}  // namespace tamrik
