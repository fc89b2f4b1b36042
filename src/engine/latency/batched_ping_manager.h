#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QThread>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/cancellation.h"
#include "servers/models/server.h"

namespace tamrik {

enum class FailureType { unknown };

// "FailureType.unknown"
QString toString(FailureType type);

// The prober's error value.
struct Failure {
  FailureType type = FailureType::unknown;
  QString message;
  std::optional<int> status;
  std::optional<QString> uri;
  std::exception_ptr cause;

  // "Failure(type=FailureType.unknown[ status=S][ uri=U], message=M)"
  QString textForm() const;
};

// Where one server is probed. An empty host or a port outside 1..65535 is not
// probed at all: its latency is -1 without any attempt.
struct ProbeTarget {
  QString host;
  int port = 0;

  bool probed() const { return !host.isEmpty() && port > 0 && port <= 65535; }
};

// The median of the samples above 0 (the larger of two), or -1 when none is.
int medianLatency(std::vector<int> samples);

// One TCP connection attempt, name resolution included. Gives the whole
// milliseconds until connected (at least 1), or -1 for any failure or time-out.
// Failures are answers, not exceptions.
class TcpConnector {
 public:
  virtual ~TcpConnector() = default;
  virtual QCoro::Task<int> connectOnce(QString host, int port, std::chrono::milliseconds timeout) = 0;

  // A whole sweep: the targets in batches of `batchSize`, in order, each batch
  // started once the one before has ended; within a batch every target at once,
  // its `samples` attempts one after another. Gives each target's median latency
  // (`medianLatency`), in input order. This form drives `connectOnce` from the
  // calling thread; a connector with a thread of its own drives the whole sweep
  // there.
  virtual QCoro::Task<std::vector<int>> probeSweep(std::vector<ProbeTarget> targets, int samples,
                                                   std::chrono::milliseconds timeout, int batchSize);

 private:
  QCoro::Task<int> probeTarget(ProbeTarget target, int samples, std::chrono::milliseconds timeout);
};

// Runs each attempt as a `TcpProbe` on a probe thread of its own, started with
// the first attempt and ended with the connector, and hands the figures back to
// the calling thread queued: the window's own work never enters a latency. A
// sweep runs there from its first batch to its last without waiting on the
// calling thread, which gets one answer per batch. The connector outlives the
// attempts it runs.
class QtTcpConnector final : public TcpConnector {
 public:
  // Once the token is cancelled, an attempt in flight is aborted and every later
  // one answers -1 at once. A sweep waits at most `batchLimit` for each batch's
  // answer, then stops waiting and aborts the batch; by default that is the
  // batch's attempts' own limits one after another, plus a second for a probe
  // thread that gets to it late.
  explicit QtTcpConnector(std::shared_ptr<CancellationToken> cancellation = {},
                          std::optional<std::chrono::milliseconds> batchLimit = std::nullopt);
  ~QtTcpConnector() override;
  QtTcpConnector(const QtTcpConnector&) = delete;
  QtTcpConnector& operator=(const QtTcpConnector&) = delete;

  QCoro::Task<int> connectOnce(QString host, int port, std::chrono::milliseconds timeout) override;
  QCoro::Task<std::vector<int>> probeSweep(std::vector<ProbeTarget> targets, int samples,
                                           std::chrono::milliseconds timeout, int batchSize) override;

 private:
  class Desk;
  Desk* desk();

  std::shared_ptr<CancellationToken> m_cancellation;
  std::optional<std::chrono::milliseconds> m_batchLimit;
  std::unique_ptr<QThread> m_thread;
  Desk* m_desk = nullptr;  // lives in m_thread
  quint64 m_nextAttempt = 0;
};

// Either the servers with their new latency, best first, or why the sweep failed.
using PingSweepResult = std::variant<QList<Server>, Failure>;

// What a sweep found for one server: the latency to record (-1: none) and
// whether the server counts as available.
struct MeasuredLatency {
  int ping = -1;
  bool available = false;

  bool operator==(const MeasuredLatency&) const = default;
};

// Either one figure per server, in the order given, or why the sweep failed.
using LatencySweepResult = std::variant<std::vector<MeasuredLatency>, Failure>;

// Measures each server's latency as the time a TCP connection to it takes, six
// servers at a time. Holds no state.
class BatchedPingManager {
 public:
  static constexpr int kBatchSize = 6;
  static constexpr int kDefaultSamples = 2;
  static constexpr int kDefaultPort = 443;
  static constexpr int kUnknownLatencySortKey = 1073741823;
  static constexpr std::chrono::milliseconds kConnectTimeout{1800};

  explicit BatchedPingManager(std::shared_ptr<TcpConnector> connector = std::make_shared<QtTcpConnector>(),
                              std::chrono::milliseconds connectTimeout = kConnectTimeout);

  QCoro::Task<PingSweepResult> pingAndSortServers(QList<Server> servers, int samples = kDefaultSamples) const;
  // The same sweep without the sorted copies: each server's figure in input
  // order, for a caller that places them into its own list.
  QCoro::Task<LatencySweepResult> measureServers(QList<Server> servers, int samples = kDefaultSamples) const;

  // Server id to latency; -1 where none is known. A later duplicate id wins.
  static QMap<QString, int> toPingMap(const QList<Server>& servers);

  // Latency ascending (unknown last), then the lower-cased names by UTF-16 code units.
  static bool _latencyComparator(const Server& a, const Server& b);
  static QString _resolveHost(const Server& server);
  // Hysteria2 runs over UDP (QUIC): a TCP connect says nothing about it.
  static bool _isUdpOnly(const Server& server);
  // A connection block naming a protocol the system does not run: the server
  // can never connect, so it is unreachable without a connection attempt.
  static bool _isUnknownProtocol(const Server& server);

 private:

  std::shared_ptr<TcpConnector> _connector;
  std::chrono::milliseconds _connectTimeout;
};

}  // namespace tamrik
