#include "engine/latency/batched_ping_manager.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <algorithm>
#include <map>
#include <vector>

#include "common/async.h"
#include "common/text.h"
#include "engine/latency/tcp_probe.h"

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

// The probe thread's side of a connector: the attempts in flight, by number.
// Only the probe thread touches it; each figure goes back through its promise.
class QtTcpConnector::Desk : public QObject {
 public:
  using Answer = std::shared_ptr<QPromise<int>>;

  ~Desk() override {
    // The connector is going: whatever still runs answers -1 (the probes go with
    // this object, as its children).
    for (const auto& entry : m_running) settle(entry.second.answer, -1);
  }

  void start(quint64 id, const QString& host, quint16 port, std::chrono::milliseconds timeout, Answer answer) {
    auto* probe = new TcpProbe(host, port, timeout, this);
    m_running.emplace(id, Running{probe, std::move(answer)});
    connect(probe, &TcpProbe::finished, this, [this, id](int latency) { done(id, latency); });
    probe->start();
  }

  void abort(quint64 id) {
    if (const auto it = m_running.find(id); it != m_running.end()) it->second.probe->abort();
  }

  void abortAll() {
    std::vector<quint64> ids;
    for (const auto& entry : m_running) ids.push_back(entry.first);
    for (const quint64 id : ids) abort(id);
  }

 private:
  struct Running {
    TcpProbe* probe;
    Answer answer;
  };

  static void settle(const Answer& answer, int latency) {
    answer->addResult(latency);
    answer->finish();
  }

  void done(quint64 id, int latency) {
    const auto it = m_running.find(id);
    if (it == m_running.end()) return;
    const Running running = it->second;
    m_running.erase(it);
    settle(running.answer, latency);
    running.probe->deleteLater();
  }

  std::map<quint64, Running> m_running;
};

QtTcpConnector::QtTcpConnector(std::shared_ptr<CancellationToken> cancellation)
    : m_cancellation(std::move(cancellation)) {}

QtTcpConnector::~QtTcpConnector() {
  if (!m_thread) return;
  // The desk goes at the thread's end (deferred deletions still run then).
  m_thread->quit();
  m_thread->wait();
}

QtTcpConnector::Desk* QtTcpConnector::desk() {
  if (m_desk) return m_desk;
  m_thread = std::make_unique<QThread>();
  m_thread->setObjectName(QStringLiteral("latency-probe"));
  m_desk = new Desk;
  m_desk->moveToThread(m_thread.get());
  QObject::connect(m_thread.get(), &QThread::finished, m_desk, &QObject::deleteLater);
  if (m_cancellation) {
    Desk* desk = m_desk;
    QObject::connect(m_cancellation.get(), &CancellationToken::cancelled, desk, [desk] { desk->abortAll(); });
  }
  // A sweep still running when the application object goes (its coroutine
  // holds the connector) must not leave the thread running past it.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QThread* thread = m_thread.get();
    QObject::connect(app, &QObject::destroyed, thread, [thread] {
      thread->quit();
      thread->wait();
    });
  }
  m_thread->start();
  return m_desk;
}

QCoro::Task<int> QtTcpConnector::connectOnce(QString host, int port, std::chrono::milliseconds timeout) {
  if (port <= 0 || port > 65535 || isCancelled(m_cancellation)) co_return -1;
  auto answer = std::make_shared<QPromise<int>>();
  answer->start();
  const QFuture<int> figure = answer->future();
  const quint64 id = ++m_nextAttempt;
  Desk* const desk = this->desk();
  // The figure always comes back through this thread's event loop, never within
  // this call, however quickly the probe thread is done.
  QFutureWatcher<int> watcher;
  // The probe ends within its time-out and its close allowance; the extra second
  // is for a probe thread that gets to it late.
  auto settled = waitForSignal(&watcher, &QFutureWatcherBase::finished,
                               timeout + TcpProbe::kCloseAllowance + std::chrono::seconds(1));
  watcher.setFuture(figure);
  QMetaObject::invokeMethod(
      desk,
      [desk, id, host = std::move(host), target = static_cast<quint16>(port), timeout, answer]() mutable {
        desk->start(id, host, target, timeout, std::move(answer));
      },
      Qt::QueuedConnection);
  if (!co_await std::move(settled)) {
    QMetaObject::invokeMethod(desk, [desk, id] { desk->abort(id); }, Qt::QueuedConnection);
    co_return -1;
  }
  co_return figure.resultCount() > 0 ? figure.result() : -1;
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
          auto result = co_await std::move(task);
          results.append(std::move(result));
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
