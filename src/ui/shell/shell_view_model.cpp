/*
 * Mirrors the port's published state into the rail's run-mode flag and formatted traffic totals,
 * and holds the current path and branch for the frame. setPort rewires stateChanged and recomputes
 * at once, caching the strings so the getters do no formatting. A run-mode change is only
 * forwarded to the port and returns through stateChanged.
 */
#include "ui/shell/shell_view_model.h"

#include "ui/subscription/subscription_format.h"

#include "common/async.h"

namespace tamrik::ui {

ShellViewModel::ShellViewModel(QObject* parent) : QObject(parent) {}

void ShellViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  setPort(controllerPortFor(value));
  emit controllerChanged();
}

void ShellViewModel::setPort(ControllerPort* port) {
  if (m_port == port) return;
  // Removes every connection from the old port to this object, not only stateChanged.
  if (m_port) disconnect(m_port, nullptr, this, nullptr);
  m_port = port;
  if (m_port) connect(m_port, &ControllerPort::stateChanged, this, &ShellViewModel::onStateChanged);
  // Runs even for a null port, so the mode and totals reset to proxy and zero.
  onStateChanged();
}

void ShellViewModel::onStateChanged() {
  // Without a published state: proxy mode and nothing counted.
  if (m_port && m_port->hasState()) {
    const auto state = m_port->state();
    m_runMode = state.profile ? state.profile->connectionRunMode : ConnectionRunMode::proxy;
    m_rx = formatBytes(state.sessionUsage.rxBytes);
    m_tx = formatBytes(state.sessionUsage.txBytes);
  } else {
    m_runMode = ConnectionRunMode::proxy;
    m_rx = m_tx = formatBytes(0);
  }
  emit stateChanged();
}

void ShellViewModel::setCurrentPath(const QString& path) {
  if (m_path == path) return;
  m_path = path;
  emit pathChanged();
}

int ShellViewModel::activeIndex() const {
  // Plain prefix match in order, so "/servers/x" gives 1 and "/mapx" also gives 0.
  for (int i = 0; i < 3; ++i) {
    if (m_path.startsWith(branchPath(i))) return i;
  }
  return -1;
}

void ShellViewModel::setBranchIndex(int index) {
  if (m_branch == index) return;
  m_branch = index;
  emit branchIndexChanged();
  emit transitionRequested();
}

void ShellViewModel::setRunMode(bool tun) {
  if (!m_port) return;
  fireAndForget(m_port->setConnectionRunMode(tun ? ConnectionRunMode::tun : ConnectionRunMode::proxy));
}

QString ShellViewModel::branchPath(int index) {
  switch (index) {
    case 0: return QStringLiteral("/map");
    case 1: return QStringLiteral("/servers");
    case 2: return QStringLiteral("/settings");
    default: return {};
  }
}

QString ShellViewModel::formatBytes(qint64 bytes) { return _formatBytes(bytes); }

}  // namespace tamrik::ui
