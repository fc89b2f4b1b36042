#include "ui/speedtest/speed_test_view_model.h"

#include <cmath>

namespace tamrik::ui {

SpeedTestViewModel::SpeedTestViewModel(QObject* parent) : QObject(parent) {}

void SpeedTestViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  setPort(controllerPortFor(value));
  emit controllerChanged();
}

void SpeedTestViewModel::setPort(ControllerPort* port) {
  if (m_stateConnection) disconnect(m_stateConnection);
  m_port = port;
  if (m_port) m_stateConnection = connect(m_port, &ControllerPort::stateChanged, this, &SpeedTestViewModel::refresh);
  refresh();
}

void SpeedTestViewModel::setServerId(const QString& value) {
  if (m_serverId == value) return;
  m_serverId = value;
  refresh();
}

void SpeedTestViewModel::refresh() {
  const ProfileUiState state = m_port ? m_port->state() : ProfileUiState::initial();
  m_l10n = AppLocalizations::forLanguageCode(state.profile ? state.profile->languageCode : QString());
  m_server.reset();
  for (const Server& server : state.mapServers) {
    if (server.id == m_serverId) {
      m_server = server;
      break;
    }
  }
  emit changed();
}

QString SpeedTestViewModel::status() const {
  if (!m_port) return QStringLiteral("loading");
  if (m_port->hasState()) return QStringLiteral("ready");
  return m_port->buildError() ? QStringLiteral("failed") : QStringLiteral("loading");
}

QString SpeedTestViewModel::errorText() const {
  const std::optional<QString> error = m_port ? m_port->buildError() : std::nullopt;
  if (!error) return {};
  return m_l10n.t(QStringLiteral("speed.error"), {{QStringLiteral("error"), *error}});
}

QString SpeedTestViewModel::serverTitle() const {
  return m_server ? m_server->displayNameSingleFlag() : m_l10n.t(QStringLiteral("speed.unknown_server"));
}

QString SpeedTestViewModel::serverLineFor(const Server& server) {
  const QString host = server.vless && !server.vless->host.isEmpty() ? server.vless->host : server.ipAddress;
  return server.cleanCity() + QStringLiteral(" - ") + host;
}

QString SpeedTestViewModel::serverLine() const {
  return m_server ? serverLineFor(*m_server) : m_l10n.t(QStringLiteral("speed.server_not_found"));
}

QString SpeedTestViewModel::stageLine() const {
  // The test never runs, so its stage is always the resting one.
  return m_l10n.t(QStringLiteral("speed.stage"), {{QStringLiteral("stage"), m_l10n.t(QStringLiteral("speed.stage.idle"))}});
}

double SpeedTestViewModel::barFraction(double fraction) {
  if (std::isnan(fraction)) return 0.0;
  return std::clamp(fraction, 0.0, 1.0);
}

QString SpeedTestViewModel::percentText(double fraction) {
  return QString::number(static_cast<int>(std::lround(barFraction(fraction) * 100))) + QStringLiteral("%");
}

void SpeedTestViewModel::run() {}

}  // namespace tamrik::ui
