#include "engine/latency/tcp_probe.h"

#include <QNetworkProxy>
#include <algorithm>

namespace tamrik {

TcpProbe::TcpProbe(QString host, quint16 port, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_timeout(timeout), m_socket(this), m_limit(this) {
  m_socket.setProxy(QNetworkProxy::NoProxy);
  m_limit.setSingleShot(true);
  connect(&m_socket, &QTcpSocket::connected, this, &TcpProbe::onConnected);
  // An error after the connect (the peer resetting while we close) keeps the figure.
  connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { finish(m_elapsed); });
  connect(&m_socket, &QTcpSocket::disconnected, this, [this] { finish(m_elapsed); });
  // Before the connect this is the time-out; after it, the close allowance.
  connect(&m_limit, &QTimer::timeout, this, [this] { finish(m_elapsed); });
}

TcpProbe::~TcpProbe() {
  // The socket's own destructor would abort a connection still open and report
  // it to the handlers above, after the timer they touch is already gone.
  m_finished = true;
  m_socket.abort();
}

void TcpProbe::start() {
  if (m_finished || m_stopwatch.isValid()) return;
  m_limit.start(m_timeout);
  m_stopwatch.start();
  m_socket.connectToHost(m_host, m_port);
}

void TcpProbe::abort() {
  if (m_finished) return;
  m_elapsed = -1;
  finish(-1);
}

void TcpProbe::onConnected() {
  if (m_finished || m_elapsed >= 0) return;
  m_elapsed = static_cast<int>(std::clamp<qint64>(m_stopwatch.elapsed(), 1, 1'000'000));
  // The socket is closed (briefly awaited) before the figure is given.
  m_limit.start(kCloseAllowance);
  m_socket.disconnectFromHost();
  if (m_socket.state() == QAbstractSocket::UnconnectedState) finish(m_elapsed);
}

void TcpProbe::finish(int latencyMs) {
  if (m_finished) return;
  m_finished = true;
  m_limit.stop();
  m_socket.abort();
  emit finished(latencyMs);
}

}  // namespace tamrik
