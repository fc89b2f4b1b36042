// Latency refresh through the controller with a prober whose answers are scripted.

#include <gtest/gtest.h>

#include "road_controller_fixture.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::ScriptedResponse;
using test::spinUntil;

class LatencyFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    subs.route("/a", ScriptedResponse::text(200, test::vlessLink(test::uuidN(1), "203.0.113.1") + "\n" +
                                                     test::vlessLink(test::uuidN(2), "203.0.113.2") + "\n" +
                                                     test::vlessLink(test::uuidN(3), "203.0.113.3")));
    subs.route("/b", ScriptedResponse::text(200, test::vlessLink(test::uuidN(3), "203.0.113.3") + "\n" +
                                                     test::vlessLink(test::uuidN(4), "203.0.113.4")));
    h.connector->latency = {{"203.0.113.1", 80}, {"203.0.113.2", 20}, {"203.0.113.3", 50}, {"203.0.113.4", 10}};
    n = h.startedRoad();
    EXPECT_TRUE(runTask(n->importVlessSourceDetailed(subs.url("/a"))).success);
    EXPECT_TRUE(spinUntil([&] { return !n->state().isRefreshingPings && n->state().mapServers.first().ping > 0; }));
  }
  QList<int> pings() const {
    QList<int> out;
    for (const Server& s : n->state().mapServers) out.append(s.ping);
    return out;
  }

  test::RoadHarness h;
  test::HttpTestServer subs;
  std::unique_ptr<ProfileNotifier> n;
};

TEST_F(LatencyFlowTest, ResultsKeepTheListOrderAndKnownLatencies) {
  EXPECT_EQ(pings(), (QList<int>{80, 20, 50}));
  // The first server stops answering: it keeps 80 ms and counts as available.
  h.connector->latency.remove("203.0.113.1");
  runTask(n->refreshServerPings());
  EXPECT_EQ(pings(), (QList<int>{80, 20, 50}));
  EXPECT_TRUE(n->state().mapServers.first().isAvailable);
  EXPECT_FALSE(n->state().isRefreshingPings);
}

TEST_F(LatencyFlowTest, AStartsOwnDownloadMeasuresOnlyTheSelectedServer) {
  const int before = h.connector->calls;
  EXPECT_TRUE(runTask(n->importVlessSourceDetailed(subs.url("/b"), ImportMode::replace, ProfileNotifier::ImportSweep::selectedOnly)).success);
  // The selected (first) server gets its figure; the other waits until it is shown.
  EXPECT_TRUE(spinUntil([&] { return n->state().mapServers.first().ping > 0; }));
  EXPECT_EQ(pings(), (QList<int>{50, 0}));
  EXPECT_EQ(h.connector->calls - before, BatchedPingManager::kDefaultSamples);
  EXPECT_FALSE(n->state().isRefreshingPings);
  // A page that shows the other asks for it.
  runTask(n->refreshServerPings());
  EXPECT_EQ(pings(), (QList<int>{50, 10}));
}

TEST_F(LatencyFlowTest, OneForegroundRefreshAtATimeWhileBackgroundOnesRun) {
  h.connector->held = true;
  auto first = n->refreshServerPings();
  ASSERT_TRUE(n->state().isRefreshingPings);
  const int calls = h.connector->calls;
  runTask(n->refreshServerPingsFor({" " + n->state().mapServers.first().id + " ", ""}, true, false));
  EXPECT_EQ(h.connector->calls, calls);  // refused at once
  auto background = n->refreshServerPingsFor({n->state().mapServers.first().id, ""}, false, true);
  EXPECT_GT(h.connector->calls, calls);  // runs alongside
  h.connector->held = false;
  runTask(std::move(background));
  runTask(std::move(first));
  EXPECT_FALSE(n->state().isRefreshingPings);
}

TEST_F(LatencyFlowTest, ARefreshFinishingAfterAnImportDoesNotBringOldServersBack) {
  h.connector->held = true;
  h.connector->latency["203.0.113.3"] = 33;
  auto refresh = n->refreshServerPings();
  // The import's own refresh is refused while this one runs.
  EXPECT_TRUE(runTask(n->importVlessSourceDetailed(subs.url("/b"), ImportMode::replace)).success);
  h.connector->held = false;
  runTask(std::move(refresh));
  const ProfileUiState s = n->state();
  ASSERT_EQ(s.mapServers.size(), 2);
  EXPECT_EQ(s.mapServers[0].ping, 33);  // same id, measured copy
  EXPECT_EQ(s.mapServers[1].ping, 0);   // new server, not measured yet
  EXPECT_FALSE(s.isRefreshingPings);
}

// A subscription refresh rotates a server's REALITY key, short id and
// fingerprint while a sweep of the old list runs: the sweep's figures land on
// the refreshed records, so the list keeps the new key with the sweep's latency.
TEST_F(LatencyFlowTest, ASweepPlacedAfterARefreshKeepsTheRefreshedRecords) {
  const auto reality = [](const char* key, const char* sid, const char* fp) {
    return QStringLiteral("vless://%1@203.0.113.7:443?encryption=none&security=reality&pbk=%2&sid=%3&fp=%4"
                          "&sni=www.example.com&type=tcp#Rotating")
        .arg(test::uuidN(7), QLatin1String(key), QLatin1String(sid), QLatin1String(fp))
        .toUtf8();
  };
  const QByteArray oldLink = reality("Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw", "6ba85179", "chrome");
  const QByteArray newLink = reality("mZ3xkO2gD9m3SzgZ0Eo8Zc1mGdqQbHkRrXyVN7aQ0Qs", "0123abcd", "firefox");
  subs.route("/rot1", ScriptedResponse::text(200, oldLink + "\n" + test::vlessLink(test::uuidN(8), "203.0.113.8")));
  subs.route("/rot2", ScriptedResponse::text(200, newLink + "\n" + test::vlessLink(test::uuidN(8), "203.0.113.8")));
  h.connector->latency["203.0.113.7"] = 70;
  h.connector->latency["203.0.113.8"] = 90;
  EXPECT_TRUE(runTask(n->importVlessSourceDetailed(subs.url("/rot1"), ImportMode::replace)).success);
  ASSERT_TRUE(spinUntil([&] { return !n->state().isRefreshingPings; }));
  const QString id = n->state().mapServers.first().id;

  h.connector->held = true;
  h.connector->latency["203.0.113.7"] = 17;
  auto sweep = n->refreshServerPings();
  EXPECT_TRUE(runTask(n->importVlessSourceDetailed(subs.url("/rot2"), ImportMode::replace)).success);
  const Server refreshed = n->state().mapServers.first();
  ASSERT_EQ(refreshed.id, id);  // the same server, with new keys
  ASSERT_EQ(refreshed.vless->publicKey.value_or(QString()), "mZ3xkO2gD9m3SzgZ0Eo8Zc1mGdqQbHkRrXyVN7aQ0Qs");
  h.connector->held = false;
  runTask(std::move(sweep));

  const Server placed = n->state().mapServers.first();
  EXPECT_EQ(placed.id, id);
  EXPECT_EQ(placed.ping, 17);
  EXPECT_EQ(placed.vless->publicKey.value_or(QString()), "mZ3xkO2gD9m3SzgZ0Eo8Zc1mGdqQbHkRrXyVN7aQ0Qs");
  EXPECT_EQ(placed.vless->shortId.value_or(QString()), "0123abcd");
  EXPECT_EQ(placed.vless->fingerprint.value_or(QString()), "firefox");
  // Nothing but the latency differs from the refreshed record.
  EXPECT_TRUE(placed.copyWith(refreshed.ping, refreshed.isAvailable) == refreshed);
}

// Two sweeps of different servers end before either has placed its figures
// (each is placed on a worker): whichever is placed last goes into the list the
// other one published, so neither loses the other's figures.
TEST_F(LatencyFlowTest, ASweepPlacedAfterANewerListKeepsThatListsFigures) {
  h.connector->latency = {{"203.0.113.1", 11}, {"203.0.113.2", 22}, {"203.0.113.3", 33}};
  const QList<Server> servers = n->state().mapServers;
  auto rest = n->refreshServerPingsFor({servers[1].id, servers[2].id}, true, false);
  auto first = n->refreshServerPingsFor({servers[0].id}, false, true);
  runTask(std::move(rest));
  runTask(std::move(first));
  EXPECT_EQ(pings(), (QList<int>{11, 22, 33}));
  EXPECT_FALSE(n->state().isRefreshingPings);
}

// A list of many servers is searched for a refresh's servers on a worker; two
// foreground refreshes asked for at once still make one sweep, which measures
// every server once.
TEST_F(LatencyFlowTest, ManyServersMakeOneForegroundSweepAtATime) {
  constexpr int kCount = 600;
  QByteArray body;
  for (int i = 0; i < kCount; ++i) {
    const QString host = QStringLiteral("203.0.113.%1").arg(i % 200 + 1);
    h.connector->latency[host] = i % 200 + 1;
    body += test::vlessLink(test::uuidN(100 + i), host) + "\n";
  }
  subs.route("/many", ScriptedResponse::text(200, body));
  // An import that measures only its selected server, so the two below are the only foreground ones.
  ASSERT_TRUE(runTask(n->importVlessSourceDetailed(subs.url("/many"), ImportMode::replace,
                                                   ProfileNotifier::ImportSweep::selectedOnly))
                  .success);
  ASSERT_EQ(n->state().mapServers.size(), kCount);
  ASSERT_TRUE(spinUntil([&] { return n->state().mapServers.first().ping > 0; }));
  const int before = h.connector->calls;

  h.connector->held = true;
  auto a = n->refreshServerPings();
  auto b = n->refreshServerPings();
  ASSERT_TRUE(spinUntil([&] { return a.isReady() || b.isReady(); }));
  EXPECT_TRUE(n->state().isRefreshingPings);
  EXPECT_NE(a.isReady(), b.isReady());  // the other one sweeps
  h.connector->held = false;
  ASSERT_TRUE(spinUntil([&] { return a.isReady() && b.isReady() && !n->state().isRefreshingPings; }));
  EXPECT_EQ(h.connector->calls - before, kCount * BatchedPingManager::kDefaultSamples);
  const QList<Server> measured = n->state().mapServers;
  ASSERT_EQ(measured.size(), kCount);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(measured[i].ping, i % 200 + 1) << i;
}

TEST_F(LatencyFlowTest, SelectingAServerIsAUserPick) {
  const Server second = n->state().mapServers[1];
  EXPECT_TRUE(n->state().profile->manualServerSelection);  // set by the import
  runTask(n->selectServer(second));
  EXPECT_EQ(n->state().profile->selectedServerId, second.id);
  EXPECT_FALSE(n->state().profile->manualServerSelection);
  const auto record = n->state().profile;
  runTask(n->selectServer(second));
  EXPECT_EQ(n->state().profile, record);  // the same record: nothing written
}

TEST_F(LatencyFlowTest, ChoiceFollowsGamingMode) {
  // Import selection (first, 80 ms); gaming off keeps it.
  EXPECT_EQ(n->resolveAutoConnectServer()->id, n->state().mapServers[0].id);
  // A user's pick of a slow server in gaming mode moves to the best one.
  h.connector->latency["203.0.113.3"] = 300;
  runTask(n->refreshServerPings());
  runTask(n->selectServer(n->state().mapServers[2]));
  runTask(n->setGamingRoutingEnabled(true));
  EXPECT_EQ(n->resolveAutoConnectServer()->id, n->state().mapServers[1].id);
  EXPECT_EQ(n->state().profile->selectedServerId, n->state().mapServers[2].id);
}

}  // namespace
}  // namespace tamrik
