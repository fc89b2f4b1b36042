#include "engine/latency/batched_ping_manager.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <algorithm>
#include <map>
#include <vector>

#include "common/async.h"
#include "common/off_thread.h"
#include "common/text.h"
#include "engine/latency/tcp_probe.h"
#include "servers/models/proxy_protocol.h"

namespace tamrik {

namespace {
// From this many servers a sweep reads their hosts and protocols on a worker.
constexpr qsizetype kOffThreadPrepareFrom = 500;
}  // namespace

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

int medianLatency(std::vector<int> samples) {
  std::erase_if(samples, [](int latency) { return latency <= 0; });
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

QCoro::Task<int> TcpConnector::probeTarget(ProbeTarget target, int samples, std::chrono::milliseconds timeout) {
  std::vector<int> figures;
  figures.reserve(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    auto attempt = connectOnce(target.host, target.port, timeout);
    figures.push_back(co_await std::move(attempt));
  }
  co_return medianLatency(std::move(figures));
}

QCoro::Task<std::vector<int>> TcpConnector::probeSweep(std::vector<ProbeTarget> targets, int samples,
                                                       std::chrono::milliseconds timeout, int batchSize) {
  std::vector<int> out(targets.size(), -1);
  const size_t step = static_cast<size_t>(std::max(1, batchSize));
  for (size_t start = 0; start < targets.size(); start += step) {
    const size_t end = std::min(start + step, targets.size());
    // Tasks start running when made: the whole batch is in flight at once.
    std::vector<std::pair<size_t, QCoro::Task<int>>> batch;
    batch.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      if (targets[i].probed()) batch.emplace_back(i, probeTarget(targets[i], samples, timeout));
    }
    // Every attempt of the batch is awaited, even after one has failed, so none
    // is left running past the sweep.
    std::exception_ptr failed;
    for (auto& [at, task] : batch) {
      try {
        out[at] = co_await std::move(task);
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    if (failed) std::rethrow_exception(failed);
  }
  co_return out;
}

// The probe thread's side of a connector: the single attempts and the sweeps in
// flight, by number. Only the probe thread touches it; figures go back through
// promises, whose watchers deliver them on the calling thread.
class QtTcpConnector::Desk : public QObject {
 public:
  using Answer = std::shared_ptr<QPromise<int>>;
  // One result per batch: the batch's medians, in input order.
  using SweepAnswer = std::shared_ptr<QPromise<std::vector<int>>>;

  ~Desk() override {
    // The connector is going: whatever still runs answers -1 (the probes go with
    // this object, as its children).
    for (const auto& entry : m_running) settle(entry.second.answer, -1);
    for (auto& entry : m_sweeps) entry.second.answer->finish();
  }

  void start(quint64 id, const QString& host, quint16 port, std::chrono::milliseconds timeout, Answer answer) {
    if (m_cancelled) {
      settle(answer, -1);
      return;
    }
    auto* probe = new TcpProbe(host, port, timeout, this);
    m_running.emplace(id, Running{probe, std::move(answer)});
    connect(probe, &TcpProbe::finished, this, [this, id](int latency) { done(id, latency); });
    probe->start();
  }

  void abort(quint64 id) {
    if (const auto it = m_running.find(id); it != m_running.end()) it->second.probe->abort();
  }

  void startSweep(quint64 id, std::vector<ProbeTarget> targets, int samples, std::chrono::milliseconds timeout,
                  int batchSize, SweepAnswer answer) {
    Sweep& sweep = m_sweeps[id];
    sweep.targets = std::move(targets);
    sweep.samples = std::max(1, samples);
    sweep.timeout = timeout;
    sweep.batchSize = static_cast<size_t>(std::max(1, batchSize));
    sweep.answer = std::move(answer);
    runBatch(id);
  }

  // The caller stopped waiting: the attempts in flight end, no batch follows.
  void abortSweep(quint64 id) {
    const auto it = m_sweeps.find(id);
    if (it == m_sweeps.end()) return;
    it->second.stopped = true;
    abortProbesOf(id);
  }

  // An abort reports the probe's end at once, and that end may finish its sweep
  // and erase it: every walk here goes over copies taken before the first abort,
  // and looks each sweep up again by number.
  void abortAll() {
    m_cancelled = true;
    std::vector<quint64> ids;
    for (const auto& entry : m_running) ids.push_back(entry.first);
    for (const quint64 id : ids) abort(id);
    std::vector<quint64> sweeps;
    for (const auto& entry : m_sweeps) sweeps.push_back(entry.first);
    for (const quint64 id : sweeps) abortProbesOf(id);
  }

 private:
  struct Running {
    TcpProbe* probe;
    Answer answer;
  };
  struct Slot {
    std::vector<int> figures;
    TcpProbe* probe = nullptr;
  };
  struct Sweep {
    std::vector<ProbeTarget> targets;
    int samples = 1;
    std::chrono::milliseconds timeout{};
    size_t batchSize = 1;
    SweepAnswer answer;
    size_t batchStart = 0;
    int batchIndex = 0;
    std::vector<Slot> measuring;  // the running batch's targets
    int open = 0;             // targets of the running batch still measuring
    bool stopped = false;
  };

  static void settle(const Answer& answer, int latency) {
    answer->addResult(latency);
    answer->finish();
  }

  // The probes are gathered first: the last one's end answers the batch and,
  // once the sweep is stopped or cancelled, erases the sweep with its slots.
  void abortProbesOf(quint64 id) {
    const auto it = m_sweeps.find(id);
    if (it == m_sweeps.end()) return;
    std::vector<QPointer<TcpProbe>> probes;
    for (const Slot& slot : it->second.measuring) {
      if (slot.probe) probes.emplace_back(slot.probe);
    }
    for (const QPointer<TcpProbe>& probe : probes) {
      if (probe) probe->abort();
    }
  }

  void done(quint64 id, int latency) {
    const auto it = m_running.find(id);
    if (it == m_running.end()) return;
    const Running running = it->second;
    m_running.erase(it);
    settle(running.answer, latency);
    running.probe->deleteLater();
  }

  void runBatch(quint64 id) {
    const auto found = m_sweeps.find(id);
    if (found == m_sweeps.end()) return;
    Sweep& sweep = found->second;
    const size_t end = std::min(sweep.batchStart + sweep.batchSize, sweep.targets.size());
    sweep.measuring.assign(end - sweep.batchStart, Slot{});
    // One more than the targets while they are started, so that an attempt that
    // ends within its start cannot end the batch before the rest have begun.
    sweep.open = static_cast<int>(sweep.measuring.size()) + 1;
    for (size_t i = 0; i < sweep.measuring.size(); ++i) {
      if (sweep.stopped || m_cancelled || !sweep.targets[sweep.batchStart + i].probed()) {
        --sweep.open;
        continue;
      }
      attempt(id, i);
    }
    slotDone(id);
  }

  // The next attempt of one target of the running batch.
  void attempt(quint64 id, size_t slotIndex) {
    Sweep& sweep = m_sweeps.at(id);
    const ProbeTarget& target = sweep.targets[sweep.batchStart + slotIndex];
    auto* probe = new TcpProbe(target.host, static_cast<quint16>(target.port), sweep.timeout, this);
    sweep.measuring[slotIndex].probe = probe;
    connect(probe, &TcpProbe::finished, this, [this, id, slotIndex, probe](int latency) {
      probe->deleteLater();
      const auto it = m_sweeps.find(id);
      if (it == m_sweeps.end()) return;
      Slot& slot = it->second.measuring[slotIndex];
      slot.probe = nullptr;
      slot.figures.push_back(latency);
      if (static_cast<int>(slot.figures.size()) < it->second.samples && !it->second.stopped && !m_cancelled) {
        attempt(id, slotIndex);
      } else {
        slotDone(id);
      }
    });
    probe->start();
  }

  void slotDone(quint64 id) {
    const auto it = m_sweeps.find(id);
    if (it == m_sweeps.end()) return;
    Sweep& sweep = it->second;
    if (--sweep.open > 0) return;
    std::vector<int> medians;
    medians.reserve(sweep.measuring.size());
    for (Slot& slot : sweep.measuring) medians.push_back(medianLatency(std::move(slot.figures)));
    sweep.answer->addResult(std::move(medians), sweep.batchIndex++);
    sweep.batchStart += sweep.batchSize;
    if (sweep.batchStart >= sweep.targets.size() || sweep.stopped) {
      sweep.answer->finish();
      m_sweeps.erase(it);
      return;
    }
    // Straight on with the next batch, without a turn through the caller (queued
    // on this thread, so a long run of unprobed servers does not nest).
    QMetaObject::invokeMethod(this, [this, id] { runBatch(id); }, Qt::QueuedConnection);
  }

  std::map<quint64, Running> m_running;
  std::map<quint64, Sweep> m_sweeps;
  bool m_cancelled = false;
};

namespace {

// Wakes a waiting sweep once its answer has ended, or once no batch has been
// answered for longer than one batch can take (a probe thread that never gets
// to it).
class SweepWatch : public QObject {
  Q_OBJECT
 public:
  SweepWatch(const QFuture<std::vector<int>>& figures, std::chrono::milliseconds batchLimit) {
    m_idle.setSingleShot(true);
    m_idle.setInterval(batchLimit);
    connect(&m_idle, &QTimer::timeout, this, [this] {
      stalled = true;
      emit over();
    });
    connect(&m_watcher, &QFutureWatcherBase::resultsReadyAt, &m_idle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &SweepWatch::over);
    m_idle.start();
    m_watcher.setFuture(figures);
  }
  bool stalled = false;

 signals:
  void over();

 private:
  QFutureWatcher<std::vector<int>> m_watcher;
  QTimer m_idle;
};

}  // namespace

QtTcpConnector::QtTcpConnector(std::shared_ptr<CancellationToken> cancellation,
                               std::optional<std::chrono::milliseconds> batchLimit)
    : m_cancellation(std::move(cancellation)), m_batchLimit(batchLimit) {}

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

QCoro::Task<std::vector<int>> QtTcpConnector::probeSweep(std::vector<ProbeTarget> targets, int samples,
                                                         std::chrono::milliseconds timeout, int batchSize) {
  const size_t count = targets.size();
  std::vector<int> out(count, -1);
  if (count == 0 || isCancelled(m_cancellation)) co_return out;
  const int perTarget = std::max(1, samples);
  const size_t step = static_cast<size_t>(std::max(1, batchSize));
  auto answer = std::make_shared<QPromise<std::vector<int>>>();
  answer->start();
  const QFuture<std::vector<int>> figures = answer->future();
  const quint64 id = ++m_nextAttempt;
  Desk* const desk = this->desk();
  // A batch takes at most its attempts one after another, each within its time-out
  // and close allowance; the extra second is for a probe thread that gets to it late.
  const std::chrono::milliseconds batchLimit =
      m_batchLimit.value_or(perTarget * (timeout + TcpProbe::kCloseAllowance) + std::chrono::seconds(1));
  const auto batches = static_cast<int>((count + step - 1) / step);
  SweepWatch watch(figures, batchLimit);
  auto over = waitForSignal(&watch, &SweepWatch::over, batches * batchLimit + std::chrono::seconds(1));
  QMetaObject::invokeMethod(
      desk,
      [desk, id, targets = std::move(targets), perTarget, timeout, batchSize, answer]() mutable {
        desk->startSweep(id, std::move(targets), perTarget, timeout, batchSize, std::move(answer));
      },
      Qt::QueuedConnection);
  const bool ended = co_await std::move(over);
  if (!ended || watch.stalled) {
    QMetaObject::invokeMethod(desk, [desk, id] { desk->abortSweep(id); }, Qt::QueuedConnection);
  }
  // Whatever batches were answered count; the rest stay -1.
  const int answered = figures.resultCount();
  for (int b = 0; b < answered; ++b) {
    const std::vector<int> batch = figures.resultAt(b);
    const size_t first = static_cast<size_t>(b) * step;
    for (size_t k = 0; k < batch.size() && first + k < count; ++k) out[first + k] = batch[k];
  }
  co_return out;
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
  if (!server.vless) return false;
  const auto protocol = protocolOfBlock(server.vless->protocol);
  return protocol && entryOf(*protocol).udpOnly;
}

bool BatchedPingManager::_isUnknownProtocol(const Server& server) {
  return server.vless && !protocolOfBlock(server.vless->protocol);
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

namespace {

Failure sweepFailure() {
  Failure failure;
  failure.type = FailureType::unknown;
  failure.message = QStringLiteral("Unable to complete ping sweep");
  failure.cause = std::current_exception();
  return failure;
}

}  // namespace

QCoro::Task<LatencySweepResult> BatchedPingManager::measureServers(QList<Server> servers, int samples) const {
  std::vector<MeasuredLatency> figures;
  if (servers.isEmpty()) co_return LatencySweepResult{std::move(figures)};
  const int perServer = std::clamp(samples, 1, 3);
  try {
    struct Prepared {
      std::vector<ProbeTarget> targets;
      std::vector<bool> udpOnly;
    };
    std::function<Prepared()> prepare = [servers] {
      Prepared out;
      out.targets.reserve(static_cast<size_t>(servers.size()));
      out.udpOnly.reserve(static_cast<size_t>(servers.size()));
      // Read through at(): the caller keeps the same list, and writing access
      // would copy all of its servers.
      for (qsizetype i = 0; i < servers.size(); ++i) {
        const Server& server = servers.at(i);
        // A UDP-only server is neither measured nor written off: no target. A server
        // without a host or port, or of a protocol the system does not run (it
        // could never connect), keeps its place in its batch, unprobed.
        out.udpOnly.push_back(_isUdpOnly(server));
        out.targets.push_back(out.udpOnly.back() || _isUnknownProtocol(server)
                                  ? ProbeTarget{}
                                  : ProbeTarget{_resolveHost(server), server.vless ? server.vless->port : kDefaultPort});
      }
      return out;
    };
    Prepared prepared;
    if (servers.size() < kOffThreadPrepareFrom) {
      prepared = prepare();
    } else {
      // Thousands of servers (every one an import brought) are read on a worker.
      auto preparing = runOffThread(std::move(prepare));
      prepared = co_await std::move(preparing);
    }
    const std::vector<ProbeTarget>& targets = prepared.targets;
    const std::vector<bool>& udpOnly = prepared.udpOnly;
    auto sweeping = _connector->probeSweep(targets, perServer, _connectTimeout, kBatchSize);
    const std::vector<int> latencies = co_await std::move(sweeping);
    figures.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      if (udpOnly[i]) {
        // Its latency stays unknown and it stays available for the automatic choice.
        figures.push_back({-1, true});
      } else if (!targets[i].probed()) {
        figures.push_back({-1, false});
      } else {
        const int latency = i < latencies.size() ? latencies[i] : -1;
        figures.push_back({latency, latency > 0});
      }
    }
    co_return LatencySweepResult{std::move(figures)};
  } catch (...) {
    // A sweep that fails as a whole answers with that failure instead of figures.
    co_return LatencySweepResult{sweepFailure()};
  }
}

QCoro::Task<PingSweepResult> BatchedPingManager::pingAndSortServers(QList<Server> servers, int samples) const {
  if (servers.isEmpty()) co_return PingSweepResult{QList<Server>{}};
  auto measuring = measureServers(servers, samples);
  LatencySweepResult measured = co_await std::move(measuring);
  if (auto* failure = std::get_if<Failure>(&measured)) co_return PingSweepResult{std::move(*failure)};
  try {
    const std::vector<MeasuredLatency>& figures = std::get<std::vector<MeasuredLatency>>(measured);
    // Sorted by latency, then by the lower-cased name (each lowered once).
    struct Key {
      int latency;
      QString name;
      qsizetype at;
    };
    std::vector<Key> keys;
    keys.reserve(figures.size());
    for (qsizetype i = 0; i < servers.size(); ++i) {
      const int latency = figures[static_cast<size_t>(i)].ping;
      keys.push_back({latency < 1 ? kUnknownLatencySortKey : latency, servers.at(i).name.toLower(), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      if (a.latency != b.latency) return a.latency < b.latency;
      return a.name < b.name;
    });
    QList<Server> results;
    results.reserve(servers.size());
    for (const Key& key : keys) {
      const MeasuredLatency& figure = figures[static_cast<size_t>(key.at)];
      results.append(servers.at(key.at).copyWith(figure.ping, figure.available));
    }
    co_return PingSweepResult{std::move(results)};
  } catch (...) {
    // A sweep that fails as a whole answers with that failure instead of figures.
    co_return PingSweepResult{sweepFailure()};
  }
}

}  // namespace tamrik

#include "batched_ping_manager.moc"
