/*
 * Checks that the ping sweep worker parses the last saved VLESS payload, probes each server over
 * TCP and stores one latency per server in the background ping map, with -1 for a server it cannot
 * reach. Local QTcpServer listeners give reachable targets and a closed port gives an unreachable
 * one. It also covers payloads with nothing to measure, a connector that throws and a run
 * cancelled before it starts.
 */
#include "app/workers/ping_sweep_worker.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpServer>

#include "app/workers/worker_fixture.h"
#include "support/http_test_server.h"

using namespace tamrik;
using namespace std::chrono_literals;
using tamrik::test::HttpTestServer;
using tamrik::test::WorkerWorld;
using tamrik::test::WorldServiceFactory;

namespace {

QString link(const QString& name, quint16 port) {
  return QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:%1?type=tcp&security=none#%2")
      .arg(port)
      .arg(name);
}

// Yields once and then throws, so every probe ends in an error rather than a latency and the sweep
// fails.
struct ThrowingConnector final : TcpConnector {
  QCoro::Task<int> connectOnce(QString, int, std::chrono::milliseconds) override {
    co_await sleepFor(0ms);
    throw AppError(QStringLiteral("socket layer broke"));
  }
};

TEST(PingSweepWorkerTest, ProbesTheLastSubscriptionsServersAndStoresTheirLatencies) {
  WorkerWorld world;
  QTcpServer first;
  QTcpServer second;
  ASSERT_TRUE(first.listen(QHostAddress::LocalHost));
  ASSERT_TRUE(second.listen(QHostAddress::LocalHost));
  // A port with no listener, so the third server ends up as -1 in the map.
  const quint16 closed = HttpTestServer::closedPort();
  test::runTask(world.preferences->saveLastVlessPayload(
      link("One", first.serverPort()) + u'\n' + link("Two", second.serverPort()) + u'\n' + link("Off", closed)));

  EXPECT_TRUE(test::runNamedTask(std::make_shared<WorldServiceFactory>(world), QStringLiteral("ping_sweep_worker")));

  const QMap<QString, qint64> pings = test::runTask(world.preferences->getBackgroundPingMap());
  ASSERT_EQ(pings.size(), 3);
  int reachable = 0;
  int unreachable = 0;
  // Ports differ per run, so the test counts outcomes instead of matching servers to values: two
  // positive latencies and one -1.
  for (const qint64 ping : pings) {
    if (ping > 0) ++reachable;
    if (ping == -1) ++unreachable;
  }
  EXPECT_EQ(reachable, 2);
  EXPECT_EQ(unreachable, 1);
  const QStringList lines = world.logLinesTagged(PingSweepWorker::kTag);
  ASSERT_EQ(lines.size(), 1);
  const auto match = QRegularExpression(QStringLiteral("^info\\|PingSweepWorker\\|Ping sweep complete for 3 servers "
                                                       "\\(best=(\\d+)ms\\)$"))
                         .match(lines[0]);
  ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
  // The logged best must equal the smallest positive latency stored, e.g. stored 3, 5 and -1 give
  // best=3ms.
  qint64 best = std::numeric_limits<qint64>::max();
  for (const qint64 ping : pings)
    if (ping > 0) best = std::min(best, ping);
  EXPECT_EQ(match.captured(1).toLongLong(), best);
}

TEST(PingSweepWorkerTest, NoReachableServerGivesBestMinusOne) {
  WorkerWorld world;
  test::runTask(world.preferences->saveLastVlessPayload(link("Off", HttpTestServer::closedPort())));
  EXPECT_TRUE(test::runNamedTask(std::make_shared<WorldServiceFactory>(world), QStringLiteral("ping_sweep_worker")));
  EXPECT_EQ(world.logLinesTagged(PingSweepWorker::kTag),
            QStringList{"info|PingSweepWorker|Ping sweep complete for 1 servers (best=-1ms)"});
  // The one unreachable server is the only -1 in the saved JSON.
  EXPECT_EQ(world.plain->getString(prefs_keys::backgroundPingMap).value_or(QString()).count(QStringLiteral("-1")), 1);
}

TEST(PingSweepWorkerTest, NothingToMeasureSucceedsWithoutStoring) {
  // The null payload is never saved, so it covers the case where no payload exists; blank text and
  // text without links give no servers either.
  for (const QString& payload : {QString(), QStringLiteral("   "), QStringLiteral("no links in here")}) {
    SCOPED_TRACE(payload.toStdString());
    WorkerWorld world;
    if (!payload.isNull()) test::runTask(world.preferences->saveLastVlessPayload(payload));
    EXPECT_TRUE(test::runNamedTask(std::make_shared<WorldServiceFactory>(world), QStringLiteral("ping_sweep_worker")));
    EXPECT_FALSE(world.plain->contains(prefs_keys::backgroundPingMap));
    EXPECT_TRUE(world.logLinesTagged(PingSweepWorker::kTag).isEmpty());
  }
}

TEST(PingSweepWorkerTest, AFailedSweepAnswersNoAndKeepsTheStoredMap) {
  WorkerWorld world;
  test::runTask(world.preferences->saveBackgroundPingMap({{QStringLiteral("old"), 12.0}}));
  test::runTask(world.preferences->saveLastVlessPayload(link("One", 443)));
  auto factory = std::make_shared<WorldServiceFactory>(world);
  // The factory hands the run this prober in place of the real one, so the failure happens inside
  // the worker.
  factory->prober = std::make_shared<BatchedPingManager>(std::make_shared<ThrowingConnector>());

  EXPECT_FALSE(test::runNamedTask(factory, QStringLiteral("ping_sweep_worker")));

  // The earlier map survives untouched, and the failure shows both in the worker's warning and in
  // the dispatcher's success=false line.
  EXPECT_EQ(world.plain->getString(prefs_keys::backgroundPingMap), QStringLiteral("{\"old\":12}"));
  EXPECT_EQ(world.logLinesTagged(PingSweepWorker::kTag),
            QStringList{"warn|PingSweepWorker|Ping sweep failed (Failure(type=FailureType.unknown, message=Unable to "
                        "complete ping sweep))"});
  EXPECT_TRUE(world.logLines().contains("warn|BackgroundTasks|Task ping_sweep_worker finished (success=false)"));
}

TEST(PingSweepWorkerTest, ACancelledSweepStoresNothing) {
  WorkerWorld world;
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  test::runTask(world.preferences->saveLastVlessPayload(link("One", listener.serverPort())));
  auto token = std::make_shared<CancellationToken>();
  // Cancelled before the run and shared by the connector and the worker, so the run throws
  // CancelledError and writes no map.
  token->cancel();
  auto prober = std::make_shared<BatchedPingManager>(std::make_shared<QtTcpConnector>(token));
  PingSweepWorker worker(world.preferences, *world.logger, prober, token);
  EXPECT_THROW(test::runTask(worker.run()), CancelledError);
  EXPECT_FALSE(world.plain->contains(prefs_keys::backgroundPingMap));
}

}  // namespace
