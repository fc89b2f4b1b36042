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

// One TCP connection attempt, name resolution included. Gives the whole
// milliseconds until connected (at least 1), or -1 for any failure or time-out.
// Failures are answers, not exceptions.
class TcpConnector {
 public:
  virtual ~TcpConnector() = default;
  virtual QCoro::Task<int> connectOnce(QString host, int port, std::chrono::milliseconds timeout) = 0;
};

// Runs each attempt as a `TcpProbe` on a probe thread of its own, started with
// the first attempt and ended with the connector, and hands the figure back to
// the calling thread queued: the window's own work never enters a latency. The
// connector outlives the attempts it runs.
class QtTcpConnector final : public TcpConnector {
 public:
  // Once the token is cancelled, an attempt in flight is aborted and every later
  // one answers -1 at once.
  explicit QtTcpConnector(std::shared_ptr<CancellationToken> cancellation = {});
  ~QtTcpConnector() override;
  QtTcpConnector(const QtTcpConnector&) = delete;
  QtTcpConnector& operator=(const QtTcpConnector&) = delete;

  QCoro::Task<int> connectOnce(QString host, int port, std::chrono::milliseconds timeout) override;

 private:
  class Desk;
  Desk* desk();

  std::shared_ptr<CancellationToken> m_cancellation;
  std::unique_ptr<QThread> m_thread;
  Desk* m_desk = nullptr;  // lives in m_thread
  quint64 m_nextAttempt = 0;
};

// Either the servers with their new latency, best first, or why the sweep failed.
using PingSweepResult = std::variant<QList<Server>, Failure>;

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

  // Server id to latency; -1 where none is known. A later duplicate id wins.
  static QMap<QString, int> toPingMap(const QList<Server>& servers);

  // Latency ascending (unknown last), then the lower-cased names by UTF-16 code units.
  static bool _latencyComparator(const Server& a, const Server& b);
  static QString _resolveHost(const Server& server);
  // Hysteria2 runs over UDP (QUIC): a TCP connect says nothing about it.
  static bool _isUdpOnly(const Server& server);

 private:
  QCoro::Task<Server> _probeServer(Server server, int samples) const;
  QCoro::Task<int> _probeTcpMedian(QString host, int port, int samples) const;
  QCoro::Task<int> _probeTcpOnce(QString host, int port) const;

  std::shared_ptr<TcpConnector> _connector;
  std::chrono::milliseconds _connectTimeout;
};

}  // namespace tamrik
