#include "engine/latency/batched_ping_manager.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "common/async.h"
#include "common/text.h"

namespace tamrik {

QString toString(FailureType type) {
  switch (type) {
    case FailureType::unknown: return QStringLiteral("FailureType.unknown");
  }
  return QStringLiteral("FailureType.unknown");
}

QString Failure::textForm() const {
  QString text = QStringLiteral("Failure(type=") + toString(type);
  if (status) text += QStringLiteral(" status=") + QString::number(*status);
  if (uri) text += QStringLiteral(" uri=") + *uri;
  return text + QStringLiteral(", message=") + message + u')';
}

QCoro::Task<int> QtTcpConnector::connectOnce(QString host, int port, std::chrono::milliseconds timeout) {
  if (port <= 0 || port > 65535 || isCancelled(m_cancellation)) co_return -1;
  QTcpSocket socket;
  detail::Latch settled;
  bool connected = false;
  bool done = false;
  const OnCancel abort(m_cancellation, [&] {
    if (done) return;
    done = true;
    emit settled.fired();
  });
  QObject::connect(&socket, &QTcpSocket::connected, &settled, [&] {
    connected = true;
    done = true;
    emit settled.fired();
  });
  QObject::connect(&socket, &QTcpSocket::errorOccurred, &settled, [&] {
    done = true;
    emit settled.fired();
  });
  QElapsedTimer stopwatch;
  stopwatch.start();
  socket.connectToHost(host, static_cast<quint16>(port));
  if (!done) co_await waitForSignal(&settled, &detail::Latch::fired, timeout);
  const qint64 elapsed = stopwatch.elapsed();
  if (!connected) {
    socket.abort();
    co_return -1;
  }
  socket.disconnectFromHost();
  if (socket.state() != QAbstractSocket::UnconnectedState) {
    co_await waitForSignal(&socket, &QTcpSocket::disconnected, std::chrono::milliseconds(300));
  }
  socket.abort();
  co_return static_cast<int>(std::clamp<qint64>(elapsed, 1, 1'000'000));
}

BatchedPingManager::BatchedPingManager(std::shared_ptr<TcpConnector> connector, std::chrono::milliseconds connectTimeout)
    : _connector(std::move(connector)), _connectTimeout(connectTimeout) {}

QString BatchedPingManager::_resolveHost(const Server& server) {
  if (server.vless) {
    const QString host = trimText(server.vless->host);
    if (!host.isEmpty()) return host;
  }
  return trimText(server.ipAddress);
}

bool BatchedPingManager::_isUdpOnly(const Server& server) {
  if (!server.vless || !server.vless->protocol) return false;
  const QString protocol = trimText(*server.vless->protocol).toLower();
  return protocol == u"hysteria2" || protocol == u"hy2";
}

bool BatchedPingManager::_latencyComparator(const Server& a, const Server& b) {
  const int keyA = a.ping < 1 ? kUnknownLatencySortKey : a.ping;
  const int keyB = b.ping < 1 ? kUnknownLatencySortKey : b.ping;
  if (keyA != keyB) return keyA < keyB;
  return a.name.toLower() < b.name.toLower();
}

QMap<QString, int> BatchedPingManager::toPingMap(const QList<Server>& servers) {
  QMap<QString, int> map;
  for (const Server& server : servers) map.insert(server.id, server.ping < 1 ? -1 : server.ping);
  return map;
}

QCoro::Task<int> BatchedPingManager::_probeTcpOnce(QString host, int port) const {
  co_return co_await _connector->connectOnce(host, port, _connectTimeout);
}

QCoro::Task<int> BatchedPingManager::_probeTcpMedian(QString host, int port, int samples) const {
  std::vector<int> kept;
  for (int i = 0; i < samples; ++i) {
    const int latency = co_await _probeTcpOnce(host, port);
    if (latency > 0) kept.push_back(latency);
  }
  if (kept.empty()) co_return -1;
  std::sort(kept.begin(), kept.end());
  co_return kept[kept.size() / 2];
}

QCoro::Task<Server> BatchedPingManager::_probeServer(Server server, int samples) const {
  // A UDP-only server is neither measured nor written off: its latency stays
  // unknown and it stays available for the automatic choice.
  if (_isUdpOnly(server)) co_return server.copyWith(-1, true);
  const QString host = _resolveHost(server);
  const int port = server.vless ? server.vless->port : kDefaultPort;
  if (host.isEmpty() || port <= 0) co_return server.copyWith(-1, false);
  const int latency = co_await _probeTcpMedian(host, port, samples);
  co_return server.copyWith(latency, latency > 0);
}

QCoro::Task<PingSweepResult> BatchedPingManager::pingAndSortServers(QList<Server> servers, int samples) const {
  if (servers.isEmpty()) co_return PingSweepResult{QList<Server>{}};
  const int perServer = std::clamp(samples, 1, 3);
  try {
    QList<Server> results;
    results.reserve(servers.size());
    for (qsizetype start = 0; start < servers.size(); start += kBatchSize) {
      const qsizetype end = std::min<qsizetype>(start + kBatchSize, servers.size());
      // Tasks start running when made: the whole batch is in flight at once.
      std::vector<QCoro::Task<Server>> batch;
      batch.reserve(static_cast<size_t>(end - start));
      // Read through at(): the caller keeps the same list, and writing access
      // would copy all of its servers.
      for (qsizetype i = start; i < end; ++i) batch.push_back(_probeServer(servers.at(i), perServer));
      // Every probe of the batch is awaited, even after one has failed, so none is
      // left running past the sweep.
      std::exception_ptr failed;
      for (auto& task : batch) {
        try {
          results.append(co_await std::move(task));
        } catch (...) {
          if (!failed) failed = std::current_exception();
        }
      }
      if (failed) std::rethrow_exception(failed);
    }
    std::stable_sort(results.begin(), results.end(), &BatchedPingManager::_latencyComparator);
    co_return PingSweepResult{std::move(results)};
  } catch (...) {
    Failure failure;
    failure.type = FailureType::unknown;
    failure.message = QStringLiteral("Unable to complete ping sweep");
    failure.cause = std::current_exception();
    co_return PingSweepResult{std::move(failure)};
  }
}

}  // namespace tamrik
