/*
 * Keeps the page's server and the latest report of a speed-test run, and turns both into the
 * page's texts, figures and chart data. A controller's port feeds refresh(), which rebuilds the
 * localization and looks the server up by id in each new state. run() builds a request from that
 * server and the connection state, starts a run on the service and copies each report through
 * take(). Changes to the server or texts emit changed, and changes to the run emit progressed, so
 * bindings on one signal are not re-read for the other.
 */
#include "ui/speedtest/speed_test_view_model.h"

#include <QPointF>
#include <cmath>

#include "engine/latency/batched_ping_manager.h"

namespace tamrik::ui {

namespace {

// Maps a stage to its localization key; a value outside the listed cases falls back to the idle
// key.
QString stageKey(SpeedTestStage stage) {
  switch (stage) {
    case SpeedTestStage::idle: return QStringLiteral("speed.stage.idle");
    case SpeedTestStage::ping: return QStringLiteral("speed.stage.ping");
    case SpeedTestStage::warmup: return QStringLiteral("speed.stage.warmup");
    case SpeedTestStage::download: return QStringLiteral("speed.stage.download");
    case SpeedTestStage::upload: return QStringLiteral("speed.stage.upload");
    case SpeedTestStage::complete: return QStringLiteral("speed.stage.complete");
    case SpeedTestStage::error: return QStringLiteral("speed.stage.error");
  }
  return QStringLiteral("speed.stage.idle");
}

}  // namespace

SpeedTestViewModel::SpeedTestViewModel(QObject* parent) : QObject(parent) {}

// The run goes with the page: destroying it aborts its requests.
SpeedTestViewModel::~SpeedTestViewModel() = default;

// qobject_cast gives null for an object that is not a SpeedTestService, so tester() still returns
// it while run() does nothing. Both signals fire because reasonLine and chartSeconds read the
// service's settings.
void SpeedTestViewModel::setTester(QObject* value) {
  if (m_testerObject == value) return;
  m_testerObject = value;
  m_service = qobject_cast<SpeedTestService*>(value);
  emit changed();
  emit progressed();
}

void SpeedTestViewModel::setService(SpeedTestService* service) { setTester(service); }

// The same controller is ignored; a new one is turned into its port, and setPort rewires the state
// connection.
void SpeedTestViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  setPort(controllerPortFor(value));
  emit controllerChanged();
}

// The old connection is dropped first so an earlier port's stateChanged no longer calls refresh.
// refresh runs even for a null port and falls back to the initial state.
void SpeedTestViewModel::setPort(ControllerPort* port) {
  if (m_stateConnection) disconnect(m_stateConnection);
  m_port = port;
  if (m_port) m_stateConnection = connect(m_port, &ControllerPort::stateChanged, this, &SpeedTestViewModel::refresh);
  refresh();
}

// An unchanged id skips the refresh and its two signals.
void SpeedTestViewModel::setServerId(const QString& value) {
  if (m_serverId == value) return;
  m_serverId = value;
  refresh();
}

// With no profile the language code is empty. The server is reset before the search, so an id
// missing from the new map list leaves no server and serverFound turns false. Only the first
// server with a matching id is taken.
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
  emit progressed();  // whether Run is possible follows the server
}

// A port that has state is "ready" even if it also reports a build error; "failed" needs an error
// and no state.
QString SpeedTestViewModel::status() const {
  if (!m_port) return QStringLiteral("loading");
  if (m_port->hasState()) return QStringLiteral("ready");
  return m_port->buildError() ? QStringLiteral("failed") : QStringLiteral("loading");
}

// Empty when there is no port or no build error.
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
  return m_l10n.t(QStringLiteral("speed.stage"), {{QStringLiteral("stage"), m_l10n.t(stageKey(m_report.stage))}});
}

QString SpeedTestViewModel::runLabel() const {
  return m_l10n.t(running() ? QStringLiteral("speed.testing") : QStringLiteral("speed.run"));
}

QString SpeedTestViewModel::pingValue() const {
  return m_report.pingMs ? QString::number(*m_report.pingMs) : noValue();
}

QString SpeedTestViewModel::rateText(std::optional<double> mbps) {
  if (!mbps || std::isnan(*mbps) || *mbps < 0) return QStringLiteral("-");
  return QString::number(*mbps, 'f', 1);
}

// The line names failedStage, not the current stage, which is error here. The timeout figure is
// stageLimit in ms divided by 1000 with integer division (15000 gives 15), or 15 without a
// service. "unreachable" and "none" share the same text.
QString SpeedTestViewModel::reasonLine() const {
  if (m_report.stage != SpeedTestStage::error) return {};
  QString reason;
  switch (m_report.failure) {
    case SpeedTestFailure::badStatus:
      reason = m_l10n.t(QStringLiteral("speed.reason.status"), {{QStringLiteral("status"), m_report.status}});
      break;
    case SpeedTestFailure::timedOut: {
      const qint64 seconds = m_service ? m_service->settings().stageLimit.count() / 1000 : 15;
      reason = m_l10n.t(QStringLiteral("speed.reason.timeout"), {{QStringLiteral("seconds"), seconds}});
      break;
    }
    case SpeedTestFailure::stalled: reason = m_l10n.t(QStringLiteral("speed.reason.stalled")); break;
    case SpeedTestFailure::noPing: reason = m_l10n.t(QStringLiteral("speed.reason.no_ping")); break;
    case SpeedTestFailure::unreachable:
    case SpeedTestFailure::none: reason = m_l10n.t(QStringLiteral("speed.reason.unreachable")); break;
  }
  return m_l10n.t(QStringLiteral("speed.reason"),
                  {{QStringLiteral("stage"), m_l10n.t(stageKey(m_report.failedStage))}, {QStringLiteral("reason"), reason}});
}

// Each point becomes a QPointF with x as seconds and y as Mbit/s, in the report's order.
QVariantList SpeedTestViewModel::pointsOf(const QList<SpeedTestPoint>& points) {
  QVariantList out;
  out.reserve(points.size());
  for (const SpeedTestPoint& p : points) out.append(QPointF(p.seconds, p.mbps));
  return out;
}

double SpeedTestViewModel::chartSeconds() const {
  // While a run goes, the axis is a whole stage; a finished run's chart spans
  // its longer transfer, which a byte limit may have ended early.
  const double stage = m_service ? double(m_service->settings().stageDuration.count()) / 1000.0 : 10.0;
  // The stage length is stageDuration in ms over 1000, or 10 s without a service.
  double last = 0;
  for (const auto* points : {&m_report.downloadPoints, &m_report.uploadPoints})
    if (!points->isEmpty()) last = std::max(last, points->last().seconds);
  // For example, with a 10 s stage, a running test whose last point is at 3.2 s gives 10. A
  // finished test ending at 7.5 s gives 7.5, and one with no points gives 10.
  if (running() || last <= 0) return std::max(stage, last);
  return last;
}

double SpeedTestViewModel::chartTop() const {
  double top = 0;
  for (const auto* points : {&m_report.downloadPoints, &m_report.uploadPoints})
    for (const SpeedTestPoint& p : *points) top = std::max(top, p.mbps);
  // With no points or only zero rates, the scale top is 1.
  if (top <= 0) return 1.0;
  // A round figure above the highest point: 1, 2 or 5 times a power of ten.
  const double magnitude = std::pow(10.0, std::floor(std::log10(top)));
  for (const double step : {1.0, 2.0, 5.0, 10.0})
    if (top <= step * magnitude) return step * magnitude;
  return 10.0 * magnitude;
}

// NaN counts as 0, and anything else is held to 0..1, so 1.3 gives 1 and -0.2 gives 0.
double SpeedTestViewModel::barFraction(double fraction) {
  if (std::isnan(fraction)) return 0.0;
  return std::clamp(fraction, 0.0, 1.0);
}

// Goes through barFraction first, so 0.456 rounds to 46 and gives "46%", and NaN gives "0%".
QString SpeedTestViewModel::percentText(double fraction) {
  return QString::number(static_cast<int>(std::lround(barFraction(fraction) * 100))) + QStringLiteral("%");
}

void SpeedTestViewModel::run() {
  // Runs only with a service and a found server, and never while a run is still going.
  if (!m_service || !m_server || running()) return;
  const ProfileUiState state = m_port ? m_port->state() : ProfileUiState::initial();
  SpeedTestRequest request;
  request.host = BatchedPingManager::_resolveHost(*m_server);
  request.port = m_server->vless ? m_server->vless->port : BatchedPingManager::kDefaultPort;
  request.udpOnly = BatchedPingManager::_isUdpOnly(*m_server);
  // connectedToServer needs both the connected state and a matching connected server id.
  request.connected = state.connectionState == VpnConnectionState::connected;
  request.connectedToServer = request.connected && state.connectedServerId == m_server->id;
  // Over from an earlier run (never inside its own signals: this is a call from the page).
  m_run.reset();
  // Cleared so no figures from the old run stay between the reset and the start.
  m_report = {};
  m_run = m_service->start(request);
  // The first report came from start() itself, before anyone listened.
  m_report = m_run->report();
  // Connected after the first report is copied. Destroying the run object ends this connection
  // along with it.
  connect(m_run.get(), &SpeedTestRun::reported, this, &SpeedTestViewModel::take);
  emit progressed();
}

// Dropping the run stops its reports. m_report keeps its last figures, and running() turns false
// because m_run is empty.
void SpeedTestViewModel::cancel() {
  if (!running()) return;
  m_run.reset();
  emit progressed();
}

// Each report replaces the whole previous one.
void SpeedTestViewModel::take(const SpeedTestReport& report) {
  m_report = report;
  emit progressed();
}

}  // namespace tamrik::ui
