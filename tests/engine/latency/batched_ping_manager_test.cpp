#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/async.h"
#include "engine/latency/batched_ping_manager.h"
#include "engine/latency/tcp_probe.h"
#include "support/async_test.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

Server server(const char* name, const char* host, int port, const char* protocol = "vless") {
  Server s;
  s.id = QStringLiteral("id-") + q(name);
  s.name = q(name);
  s.ipAddress = q(host);
  VlessMeta meta;
  meta.host = q(host);
  meta.port = port;
  meta.protocol = q(protocol);
  s.vless = meta;
  return s;
}

// Answers from a table of scripted latencies per "host:port" (consumed in order),
// after a short wait so a batch's attempts overlap; records every attempt and the
// number in flight.
class ScriptedConnector final : public TcpConnector {
 public:
  QMap<QString, QList<int>> script;
  QStringList attempts;
  QList<int> inFlightAtStart;
  int inFlight = 0;
  int maxInFlight = 0;
  bool throwOnAttempt = false;

  QCoro::Task<int> connectOnce(QString host, int port, std::chrono::milliseconds) override {
    const QString key = host + u':' + QString::number(port);
    attempts.append(key);
    inFlightAtStart.append(inFlight);
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    co_await sleepFor(2ms);
    --inFlight;
    if (throwOnAttempt) throw std::runtime_error("resolver exploded");
    auto& answers = script[key];
    co_return answers.isEmpty() ? -1 : answers.takeFirst();
  }
};

// Counts the attempts in flight around the real connector.
class CountingConnector final : public TcpConnector {
 public:
  QtTcpConnector real;
  int inFlight = 0;
  int maxInFlight = 0;
  QList<int> inFlightAtStart;

  QCoro::Task<int> connectOnce(QString host, int port, std::chrono::milliseconds timeout) override {
    inFlightAtStart.append(inFlight);
    maxInFlight = std::max(maxInFlight, ++inFlight);
    const int result = co_await real.connectOnce(host, port, timeout);
    --inFlight;
    co_return result;
  }
};

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A listening socket of the given type on 127.0.0.1, at a port the system picks.
int listenOnLoopback(int backlog, int type, int& port) {
  const int listener = ::socket(AF_INET, type, 0);
  sockaddr_in addr = loopbackAddress(0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return listener;
}

// A loopback listener that never accepts: its queue is full, so the kernel drops
// every further connection request and a connect neither succeeds nor fails.
class BlackHole {
 public:
  BlackHole() {
    m_listener = listenOnLoopback(0, SOCK_STREAM, m_port);
    sockaddr_in addr = loopbackAddress(m_port);
    for (int& filler : m_fillers) {
      filler = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(filler, F_SETFL, O_NONBLOCK);
      ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  ~BlackHole() {
    for (int filler : m_fillers) ::close(filler);
    ::close(m_listener);
  }
  int port() const { return m_port; }

 private:
  int m_listener = -1;
  int m_fillers[2] = {-1, -1};
  int m_port = 0;
};

// A listener on 127.0.0.1 that the test watches itself, without the event loop:
// it accepts the one connection made to it and tells when the peer has closed it.
class WatchedListener {
 public:
  WatchedListener() { m_listener = listenOnLoopback(4, SOCK_STREAM | SOCK_NONBLOCK, m_port); }
  ~WatchedListener() {
    if (m_accepted >= 0) ::close(m_accepted);
    ::close(m_listener);
  }
  int port() const { return m_port; }

  // True once the connection made to this listener has been closed by its peer.
  bool peerClosed() {
    if (m_accepted < 0) m_accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
    if (m_accepted < 0) return false;
    char byte = 0;
    const ssize_t got = ::recv(m_accepted, &byte, 1, MSG_PEEK);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  int m_listener = -1;
  int m_accepted = -1;
  int m_port = 0;
};

int closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  return port;
}

QList<Server> sweep(const BatchedPingManager& manager, QList<Server> servers, int samples) {
  auto result = test::runTask(manager.pingAndSortServers(std::move(servers), samples));
  if (auto* failure = std::get_if<Failure>(&result)) {
    ADD_FAILURE() << failure->textForm().toStdString();
    return {};
  }
  return std::get<QList<Server>>(result);
}

}  // namespace

TEST(BatchedPingManager, MedianOfSamples) {
  auto connector = std::make_shared<ScriptedConnector>();
  connector->script[q("a:1")] = {40, 55};
  connector->script[q("b:1")] = {-1, 40};
  connector->script[q("c:1")] = {-1, -1};
  connector->script[q("d:1")] = {70, 10, 30};
  BatchedPingManager manager(connector);
  const auto out = sweep(manager, {server("A", "a", 1), server("B", "b", 1), server("C", "c", 1)}, 2);
  const auto ping = BatchedPingManager::toPingMap(out);
  EXPECT_EQ(ping.value(q("id-A")), 55);  // index n/2 of two: the larger
  EXPECT_EQ(ping.value(q("id-B")), 40);
  EXPECT_EQ(ping.value(q("id-C")), -1);
  EXPECT_FALSE(out.last().isAvailable);

  // Samples are clamped to 1..3.
  EXPECT_EQ(BatchedPingManager::toPingMap(sweep(manager, {server("D", "d", 1)}, 9)).value(q("id-D")), 30);
  connector->attempts.clear();
  sweep(manager, {server("E", "e", 1)}, 0);
  EXPECT_EQ(connector->attempts.size(), 1);
}

TEST(BatchedPingManager, ServersThatCannotBeProbed) {
  auto connector = std::make_shared<ScriptedConnector>();
  connector->script[q("10.0.0.9:443")] = {25};
  BatchedPingManager manager(connector);

  Server noBlock;
  noBlock.id = q("no-block");
  noBlock.name = q("No block");
  noBlock.ipAddress = q("  10.0.0.9 ");  // port 443, host from the address, trimmed
  Server empty = noBlock;
  empty.id = q("empty");
  empty.name = q("Empty");
  empty.ipAddress = q("  ");
  Server zeroPort = server("Zero", "a", 0);
  Server hy2 = server("Hy2", "a", 443, "hysteria2");
  Server hy2Short = server("Hy2 short", "a", 443, " HY2 ");
  hy2.isAvailable = false;  // written off by an earlier build: comes back
  // A protocol the system does not run can never connect: unreachable, with
  // no connection attempt.
  Server foreign = server("Foreign", "10.0.0.9", 443, "wireguard");
  Server hopping = server("Hy2 hopping", "a", 20000, "hysteria2");
  hopping.vless.edit().serverPorts = {{20000, 50000}};

  const auto out = sweep(manager, {noBlock, empty, zeroPort, hy2, hy2Short, foreign, hopping}, 1);
  EXPECT_EQ(connector->attempts, QStringList{q("10.0.0.9:443")});
  ASSERT_EQ(out.size(), 7);
  EXPECT_EQ(out[0].id, q("no-block"));
  EXPECT_EQ(out[0].ping, 25);
  for (const auto& s : out.mid(1)) {
    SCOPED_TRACE(s.name.toStdString());
    EXPECT_EQ(s.ping, -1);
    EXPECT_EQ(s.isAvailable, s.name.startsWith(q("Hy2")));
  }
}

TEST(BatchedPingManager, SortsByLatencyThenNameIgnoringCase) {
  auto connector = std::make_shared<ScriptedConnector>();
  connector->script[q("fast:1")] = {5};
  connector->script[q("slow:1")] = {90};
  connector->script[q("tie:1")] = {5};
  BatchedPingManager manager(connector);
  const auto out = sweep(manager,
                         {server("zulu", "dead", 1), server("Slow", "slow", 1), server("beta", "fast", 1),
                          server("Alpha", "dead", 1), server("Beta2", "tie", 1)},
                         1);
  QStringList names;
  for (const auto& s : out) names << s.name;
  EXPECT_EQ(names, (QStringList{q("beta"), q("Beta2"), q("Slow"), q("Alpha"), q("zulu")}));
}

TEST(BatchedPingManager, ThirteenServersGoInBatchesOfSixSixAndOne) {
  auto connector = std::make_shared<ScriptedConnector>();
  QList<Server> servers;
  for (int i = 0; i < 13; ++i) {
    servers << server(qPrintable(QStringLiteral("s%1").arg(i, 2, 10, QChar(u'0'))), "h", i + 1);
    connector->script[QStringLiteral("h:%1").arg(i + 1)] = {100 - i};
  }
  BatchedPingManager manager(connector);
  const auto out = sweep(manager, servers, 1);
  EXPECT_EQ(connector->maxInFlight, 6);
  // Each batch starts only when the one before has ended, in input order.
  EXPECT_EQ(connector->inFlightAtStart, (QList<int>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0}));
  for (int i = 0; i < 13; ++i) EXPECT_EQ(connector->attempts[i], QStringLiteral("h:%1").arg(i + 1));
  EXPECT_EQ(out.first().name, q("s12"));
}

TEST(BatchedPingManager, AnEscapedErrorBecomesTheSweepFailure) {
  auto connector = std::make_shared<ScriptedConnector>();
  connector->throwOnAttempt = true;
  BatchedPingManager manager(connector);
  auto result = test::runTask(manager.pingAndSortServers({server("A", "a", 1), server("B", "b", 1)}));
  ASSERT_TRUE(std::holds_alternative<Failure>(result));
  const Failure& failure = std::get<Failure>(result);
  EXPECT_EQ(failure.textForm(), q("Failure(type=FailureType.unknown, message=Unable to complete ping sweep)"));
  EXPECT_TRUE(failure.cause);
  EXPECT_EQ(connector->inFlight, 0);  // nothing left running

  EXPECT_TRUE(std::get<QList<Server>>(test::runTask(manager.pingAndSortServers({}))).isEmpty());
}

TEST(BatchedPingManager, FailureTextFormAndPingMap) {
  Failure f{FailureType::unknown, q("m"), 503, q("https://example.com/x"), nullptr};
  EXPECT_EQ(f.textForm(), q("Failure(type=FailureType.unknown status=503 uri=https://example.com/x, message=m)"));

  Server a = server("A", "a", 1).copyWith(30, true);
  Server zero = server("Z", "z", 1).copyWith(0, true);
  Server again = a.copyWith(12, true);
  const auto map = BatchedPingManager::toPingMap({a, zero, again});
  EXPECT_EQ(map.size(), 2);
  EXPECT_EQ(map.value(q("id-A")), 12);
  EXPECT_EQ(map.value(q("id-Z")), -1);
}

TEST(BatchedPingManagerLoopback, RealListenersClosedPortsAndABlackHole) {
  std::vector<std::unique_ptr<QTcpServer>> listeners;
  QList<Server> servers;
  for (int i = 0; i < 10; ++i) {
    auto listener = std::make_unique<QTcpServer>();
    ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, 0));
    servers << server(qPrintable(QStringLiteral("Open %1").arg(i)), "127.0.0.1", listener->serverPort());
    listeners.push_back(std::move(listener));
  }
  servers.insert(3, server("closed b", "127.0.0.1", closedPort()));
  servers.insert(7, server("Closed a", "127.0.0.1", closedPort()));
  BlackHole hole;
  servers.append(server("Black hole", "127.0.0.1", hole.port()));

  auto connector = std::make_shared<CountingConnector>();
  BatchedPingManager manager(connector, 300ms);
  const auto out = sweep(manager, servers, 1);
  ASSERT_EQ(out.size(), 13);
  EXPECT_EQ(connector->maxInFlight, 6);
  EXPECT_EQ(connector->inFlightAtStart.mid(0, 6), (QList<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(connector->inFlightAtStart.value(6), 0);
  EXPECT_EQ(connector->inFlightAtStart.value(12), 0);

  for (int i = 0; i < 10; ++i) {
    EXPECT_GE(out[i].ping, 1) << out[i].name.toStdString();  // a sub-millisecond connect counts as 1
    EXPECT_TRUE(out[i].isAvailable);
    if (i > 0) {
      EXPECT_FALSE(BatchedPingManager::_latencyComparator(out[i], out[i - 1]));
    }
  }
  QStringList failedNames;
  for (const auto& s : out.mid(10)) {
    EXPECT_EQ(s.ping, -1);
    EXPECT_FALSE(s.isAvailable);
    failedNames << s.name;
  }
  EXPECT_EQ(failedNames, (QStringList{q("Black hole"), q("Closed a"), q("closed b")}));

  // The hole neither accepts nor refuses: it failed by the time limit.
  QTcpSocket late;
  late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(hole.port()));
  test::spinFor(100ms);
  EXPECT_EQ(late.state(), QAbstractSocket::ConnectingState);
}

TEST(BatchedPingManagerLoopback, CancellingAbortsAProbeInFlightAndStopsLaterOnes) {
  BlackHole hole;
  auto token = std::make_shared<CancellationToken>();
  QtTcpConnector connector(token);
  QTimer::singleShot(50ms, token.get(), [&] { token->cancel(); });
  // Without the cancellation this attempt would wait its whole 60 s limit.
  EXPECT_EQ(test::runTask(connector.connectOnce(QStringLiteral("127.0.0.1"), hole.port(), 60s), 10s), -1);

  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  EXPECT_EQ(test::runTask(connector.connectOnce(QStringLiteral("127.0.0.1"), listener.serverPort(), 2s)), -1);
  test::spinFor(20ms);
  EXPECT_FALSE(listener.hasPendingConnections());
}

// The figure is taken where the socket connects, not when the application's
// thread gets round to it. Here that thread does nothing but watch six listeners
// (one batch) until each has seen its connection closed, which the prober does
// only after it has stopped the stopwatch. So, on the one monotonic clock, every
// figure is at most the time from before the sweep started to that close, however
// long the thread stays busy; a prober that timed on this thread could not even
// close its sockets before the watch gives up.
TEST(BatchedPingManagerLoopback, FiguresAreTheSocketsConnectTimeWhileTheApplicationThreadIsBusy) {
  std::vector<std::unique_ptr<WatchedListener>> listeners;
  QList<Server> servers;
  for (int i = 0; i < BatchedPingManager::kBatchSize; ++i) {
    listeners.push_back(std::make_unique<WatchedListener>());
    servers << server(qPrintable(QStringLiteral("Watched %1").arg(i)), "127.0.0.1", listeners.back()->port());
  }
  BatchedPingManager manager;
  QElapsedTimer clock;
  clock.start();
  auto sweeping = manager.pingAndSortServers(servers, 1);

  std::vector<qint64> closedAtNs(listeners.size(), -1);
  const auto allClosed = [&] {
    return std::all_of(closedAtNs.begin(), closedAtNs.end(), [](qint64 at) { return at >= 0; });
  };
  // The watch has a limit so that a prober that needs this thread fails rather than hangs.
  while (!allClosed() && clock.elapsed() < 10'000) {
    for (size_t i = 0; i < listeners.size(); ++i) {
      if (closedAtNs[i] < 0 && listeners[i]->peerClosed()) closedAtNs[i] = clock.nsecsElapsed();
    }
  }
  const qint64 busyNs = clock.nsecsElapsed();
  auto result = test::runTask(std::move(sweeping));
  ASSERT_TRUE(std::holds_alternative<QList<Server>>(result));
  const QMap<QString, int> figures = BatchedPingManager::toPingMap(std::get<QList<Server>>(result));

  for (size_t i = 0; i < listeners.size(); ++i) {
    const Server& s = servers[static_cast<qsizetype>(i)];
    SCOPED_TRACE(s.name.toStdString());
    ASSERT_GE(closedAtNs[i], 0) << "the probe's connection was not closed while this thread was busy";
    // Whole milliseconds, rounded down, at least 1.
    const int bound = std::max<int>(1, static_cast<int>(closedAtNs[i] / 1'000'000));
    EXPECT_GE(figures.value(s.id), 1);
    EXPECT_LE(figures.value(s.id), bound) << "closed after " << closedAtNs[i] / 1e6 << " ms; busy for "
                                          << busyNs / 1e6 << " ms";
  }
}

// The real connector runs a whole sweep on its probe thread, from batch to batch
// and sample to sample. Here the application's thread does nothing but watch
// thirteen listeners (three batches of two samples each) until every one has seen
// its first connection closed: a prober that needed this thread to start a batch
// or a sample would leave the later batches waiting until the watch gives up.
TEST(BatchedPingManagerLoopback, ASweepGoesFromBatchToBatchWithoutTheApplicationThread) {
  std::vector<std::unique_ptr<WatchedListener>> listeners;
  QList<Server> servers;
  for (int i = 0; i < 13; ++i) {
    listeners.push_back(std::make_unique<WatchedListener>());
    servers << server(qPrintable(QStringLiteral("Watched %1").arg(i, 2, 10, QChar(u'0'))), "127.0.0.1",
                      listeners.back()->port());
  }
  // Neither of these is ever attempted; they still take their places in the batches.
  servers.insert(4, server("No host", "", 443));
  servers.insert(9, server("Over QUIC", "127.0.0.1", listeners.front()->port(), "hysteria2"));
  BatchedPingManager manager;
  QElapsedTimer clock;
  clock.start();
  auto sweeping = manager.pingAndSortServers(servers, 2);
  std::vector<bool> closed(listeners.size(), false);
  while (std::find(closed.begin(), closed.end(), false) != closed.end() && clock.elapsed() < 10'000) {
    for (size_t i = 0; i < listeners.size(); ++i) {
      if (!closed[i]) closed[i] = listeners[i]->peerClosed();
    }
  }
  for (size_t i = 0; i < listeners.size(); ++i) {
    EXPECT_TRUE(closed[i]) << "listener " << i << " was not reached while this thread was busy";
  }
  auto result = test::runTask(std::move(sweeping));
  ASSERT_TRUE(std::holds_alternative<QList<Server>>(result));
  const QList<Server>& out = std::get<QList<Server>>(result);
  ASSERT_EQ(out.size(), 15);
  for (const Server& s : out.mid(0, 13)) {
    EXPECT_TRUE(s.name.startsWith(q("Watched"))) << s.name.toStdString();
    EXPECT_GE(s.ping, 1);
    EXPECT_TRUE(s.isAvailable);
  }
  // Unknown latencies last, by name: the unprobed server and the UDP one.
  EXPECT_EQ(out[13].name, q("No host"));
  EXPECT_FALSE(out[13].isAvailable);
  EXPECT_EQ(out[14].name, q("Over QUIC"));
  EXPECT_TRUE(out[14].isAvailable);
  EXPECT_EQ(out[14].ping, -1);
}

// A sweep of the real connector that is cancelled part-way answers at once:
// the attempt in flight is aborted and no later batch starts.
TEST(BatchedPingManagerLoopback, CancellingASweepEndsItAndItsLaterBatches) {
  BlackHole hole;
  auto token = std::make_shared<CancellationToken>();
  BatchedPingManager manager(std::make_shared<QtTcpConnector>(token), 60s);
  QList<Server> servers;
  for (int i = 0; i < 20; ++i) servers << server(qPrintable(QStringLiteral("Hole %1").arg(i)), "127.0.0.1", hole.port());
  QTimer::singleShot(50ms, token.get(), [&] { token->cancel(); });
  // Uncancelled, the four batches would wait their whole 60 s limits twice each.
  auto result = test::runTask(manager.pingAndSortServers(servers, 2), 10s);
  ASSERT_TRUE(std::holds_alternative<QList<Server>>(result));
  for (const Server& s : std::get<QList<Server>>(result)) {
    EXPECT_EQ(s.ping, -1);
    EXPECT_FALSE(s.isAvailable);
  }
}

// Each way a sweep can end while its last batch is in flight. The batch holds an
// attempt that never ends by itself (the black hole) between one that connects
// and a server that is never attempted, so ending the hole's attempt answers the
// batch and ends the sweep on the probe thread while that thread is still going
// over the batch's attempts (and, when cancelled, over the connector's sweeps).
TEST(BatchedPingManagerLoopback, ASweepEndsWhileItsLastBatchIsInFlight) {
  enum class Ending { cancelled, stalled, connectorGone };
  const struct Case {
    const char* name;
    Ending ending;
  } cases[] = {
      {"the token is cancelled (the background task's time limit)", Ending::cancelled},
      {"the caller stops waiting for the batch", Ending::stalled},
      {"the connector goes, and its probe thread with it (the application's end)", Ending::connectorGone},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WatchedListener listener;
    BlackHole hole;
    auto token = std::make_shared<CancellationToken>();
    // Only the caller's own limit can end the batch before the hole's 60 s.
    const auto batchLimit = k.ending == Ending::stalled ? std::optional(50ms) : std::nullopt;
    auto connector = std::make_unique<QtTcpConnector>(token, batchLimit);
    const QString loopback = QStringLiteral("127.0.0.1");
    const std::vector<ProbeTarget> targets{{loopback, listener.port()}, {loopback, hole.port()}, {QString(), 443}};
    auto sweeping = connector->probeSweep(targets, 1, 60s, BatchedPingManager::kBatchSize);
    if (k.ending != Ending::stalled) {
      // The batch is under way on the probe thread once the listener has seen
      // its connection come and go.
      ASSERT_TRUE(test::spinUntil([&] { return listener.peerClosed(); }, 10s));
    }
    if (k.ending == Ending::cancelled) token->cancel();
    if (k.ending == Ending::connectorGone) connector.reset();
    const std::vector<int> figures = test::runTask(std::move(sweeping), 10s);
    ASSERT_EQ(figures.size(), 3u);
    EXPECT_EQ(figures[1], -1);
    EXPECT_EQ(figures[2], -1);
    if (k.ending == Ending::stalled) {
      // The probe thread takes its work in order: once a later attempt is
      // answered, it has ended the stalled batch. The connector still works.
      QTcpServer later;
      ASSERT_TRUE(later.listen(QHostAddress::LocalHost));
      EXPECT_GE(test::runTask(connector->connectOnce(loopback, later.serverPort(), 2s)), 1);
    }
  }
}

// Probe sockets connect directly even where the application has a proxy set. Qt
// never asks for a proxy for a loopback target, so a connection alone would
// prove nothing here: the socket's own setting is what is checked.
TEST(TcpProbe, ItsSocketCarriesNoProxy) {
  struct ApplicationProxy {
    ApplicationProxy() {
      QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    }
    ~ApplicationProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy)); }
  } applicationProxy;
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  TcpProbe probe(QStringLiteral("127.0.0.1"), listener.serverPort(), 2s);
  EXPECT_EQ(probe.socket().proxy().type(), QNetworkProxy::NoProxy);
  int figure = 0;
  QObject::connect(&probe, &TcpProbe::finished, [&](int latency) { figure = latency; });
  probe.start();
  EXPECT_EQ(probe.socket().proxy().type(), QNetworkProxy::NoProxy);
  EXPECT_TRUE(test::spinUntil([&] { return figure != 0; }, 5s));
  EXPECT_GE(figure, 1);
}
