#include "app/bootstrap/tamrik_app_controller.h"

#include <QPointer>

namespace tamrik {

TamrikAppController::TamrikAppController(TrayBackend& tray, WindowBackend& window, ConnectionPort* connection,
                                         CrashContextSink crashContext, TrayControllerOptions trayOptions,
                                         QObject* parent)
    : QObject(parent),
      m_trayBackend(tray),
      m_window(window),
      m_connection(connection),
      m_crashContext(std::move(crashContext)),
      m_trayOptions(std::move(trayOptions)) {
  if (m_connection) connect(m_connection, &ConnectionPort::changed, this, &TamrikAppController::onStateChanged);
  // The close button is ours from the first frame: a close during start-up must
  // not simply hide the window while there is no tray to bring it back from.
  QPointer<TamrikAppController> self(this);
  m_window.onCloseRequested = [self] {
    if (self) self->onCloseBeforeTray();
  };
  m_window.setPreventClose(true);
}

void TamrikAppController::ensureTrayController() {
  if (m_tray) return;
  QPointer<TamrikAppController> self(this);
  m_tray = std::make_unique<WindowsTrayController>(
      m_trayBackend, m_window,
      [self] {
        if (self && self->m_connection) self->m_connection->toggleConnection();
      },
      [self]() -> QCoro::Task<> {
        if (self) co_await self->disconnectOnQuitSafe();
      },
      m_trayOptions);
}

void TamrikAppController::onCloseBeforeTray() {
  if (m_tray && m_tray->isInitialized()) {
    m_tray->onWindowClose();
    return;
  }
  if (!m_trayBackend.isAvailable()) {
    // No notification area: the same quit sequence as a close after start-up.
    ensureTrayController();
    fireAndForget(m_tray->quitApp());
    return;
  }
  // The window goes to the tray as soon as the tray is there.
  m_closePending = true;
}

TamrikAppController::~TamrikAppController() {
  if (m_tray) fireAndForget(m_tray->dispose());
}

QString TamrikAppController::vpnStatusName(const ConnectionSnapshot& s) {
  if (s.connecting) return QStringLiteral("connecting");
  if (s.connected) return QStringLiteral("connected");
  return QStringLiteral("disconnected");
}

QCoro::Task<> TamrikAppController::initializeTray() {
  if (m_tray && (m_tray->isInitialized() || m_tray->isQuitting())) co_return;
  ensureTrayController();
  QPointer<TamrikAppController> self(this);
  const ConnectionSnapshot s = m_connection ? m_connection->snapshot() : ConnectionSnapshot{};
  try {
    co_await m_tray->initialize(s.hasState && s.connected, s.hasState && s.connecting);
  } catch (...) {
    // Without a tray the window stays the way in; nothing here has a log to say it in.
  }
  if (self && self->m_closePending && self->m_tray->isInitialized()) {
    self->m_closePending = false;
    self->m_tray->onWindowClose();
  }
}

void TamrikAppController::onStateChanged() {
  const ConnectionSnapshot s = m_connection->snapshot();
  if (m_tray) fireAndForget(m_tray->updateConnectionState(s.connected, s.connecting));
  // The state changes every second while connected (traffic); the context only
  // when the status or the mode does.
  const std::pair<QString, QString> context{vpnStatusName(s), s.runModeName};
  if (m_crashContext && m_lastContext != context) {
    m_lastContext = context;
    RuntimeContextUpdate update;
    update.vpnStatus = context.first;
    update.connectionMode = context.second;
    fireAndForget(m_crashContext(update));
  }
}

QCoro::Task<> TamrikAppController::disconnectOnQuitSafe() {
  if (!m_connection) co_return;
  const ConnectionSnapshot s = m_connection->snapshot();
  if (!s.hasState || !(s.connected || s.connecting)) co_return;
  try {
    co_await m_connection->disconnect();
  } catch (...) {
    // The quit goes on: the runtime logs the steps of its stop that failed, and the next start cleans up the rest.
  }
}

}  // namespace tamrik
