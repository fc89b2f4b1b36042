#include <gtest/gtest.h>

#include "road_fixtures.h"
#include "engine/controller/road/server_choice.h"

namespace tamrik::controller {
namespace {

Server srv(const QString& id, int ping, bool available = true, const QString& network = "tcp") {
  Server s;
  s.id = id;
  s.name = id;
  s.ping = ping;
  s.isAvailable = available;
  VlessMeta m;
  m.host = "203.0.113.1";
  m.port = 443;
  m.network = network;
  s.vless = m;
  return s;
}

TEST(MergePings, KeepsKnownLatenciesOverFailedMeasurements) {
  const QList<Server> before = {srv("a", 80), srv("b", 0), srv("c", 40)};
  const QList<Server> measured = {srv("c", 25), srv("a", -1, false), srv("b", -1, false)};
  const QList<Server> merged = _mergePingResultsPreservingKnown(measured, before);
  ASSERT_EQ(merged.size(), 3);
  EXPECT_EQ(merged[0].ping, 25);
  EXPECT_EQ(merged[1].ping, 80);
  EXPECT_TRUE(merged[1].isAvailable);
  EXPECT_EQ(merged[2].ping, -1);
  EXPECT_FALSE(merged[2].isAvailable);
}

// A sweep's figures placed into the list: into the very list that was measured
// by position, into a list published since by id. Either way a new latency wins,
// a failed one keeps a known latency and counts the server as available again.
TEST(MergePings, PlacesSweepFiguresIntoTheMeasuredOrANewerList) {
  const QList<Server> measured = {srv("a", 80), srv("b", 0), srv("c", 40)};
  const std::vector<MeasuredLatency> figures = {{-1, false}, {-1, false}, {25, true}};
  const QList<Server> same = placeSweepFigures(measured, measured, figures);
  ASSERT_EQ(same.size(), 3);
  EXPECT_EQ(same[0].ping, 80);
  EXPECT_TRUE(same[0].isAvailable);
  EXPECT_EQ(same[1].ping, -1);
  EXPECT_FALSE(same[1].isAvailable);
  EXPECT_EQ(same[2].ping, 25);
  EXPECT_EQ(measured[2].ping, 40);  // the measured list itself is left as it was

  // An import meanwhile: its order and its new server stay, a server that left
  // does not come back.
  const QList<Server> newer = {srv("x", 0), srv("c", 40), srv("a", 80)};
  const QList<Server> placed = placeSweepFigures(newer, measured, figures);
  ASSERT_EQ(placed.size(), 3);
  EXPECT_EQ(placed[0].id, "x");
  EXPECT_EQ(placed[0].ping, 0);
  EXPECT_EQ(placed[1].id, "c");
  EXPECT_EQ(placed[1].ping, 25);
  EXPECT_EQ(placed[2].id, "a");
  EXPECT_EQ(placed[2].ping, 80);
  EXPECT_TRUE(placed[2].isAvailable);
}

// Placed by id into a list that a refresh replaced meanwhile, only the latency
// comes from the sweep: the newer record's key, short id, fingerprint, security
// and name stay, with the known-latency rule reading the measured record.
TEST(MergePings, PlacingByIdTakesOnlyTheLatencyFromTheMeasuredServers) {
  Server a = srv("a", 80);
  a.vless.edit().publicKey = "old-key";
  Server b = srv("b", 30);
  b.vless.edit().publicKey = "old-key-b";
  const QList<Server> measured = {a, b};
  const std::vector<MeasuredLatency> figures = {{45, true}, {-1, false}};

  Server a2 = srv("a", 0, false);
  a2.name = "a renamed";
  a2.vless.edit().publicKey = "new-key";
  a2.vless.edit().shortId = "ab12";
  a2.vless.edit().fingerprint = "firefox";
  a2.vless.edit().security = "reality";
  Server b2 = srv("b", 0, false);
  b2.vless.edit().publicKey = "new-key-b";
  const QList<Server> refreshed = {b2, a2};
  const QList<Server> placed = placeSweepFigures(refreshed, measured, figures);
  ASSERT_EQ(placed.size(), 2);
  Server expectedA = a2;
  expectedA.ping = 45;
  expectedA.isAvailable = true;
  Server expectedB = b2;
  expectedB.ping = 30;  // did not answer: the latency it had when measured
  expectedB.isAvailable = true;
  EXPECT_EQ(placed[0], expectedB);
  EXPECT_EQ(placed[1], expectedA);
}

// Into a newer list, by id, whether the sweep measured a server or two or many:
// each server gets its own figure (the last one of an id measured twice), and a
// server the sweep did not measure stays as it is.
TEST(MergePings, PlacesFiguresByIdForFewAndManyMeasuredServers) {
  for (const int n : {1, 2, 8, 9, 30}) {
    SCOPED_TRACE(n);
    QList<Server> measured;
    std::vector<MeasuredLatency> figures;
    for (int i = 0; i < n; ++i) {
      measured.append(srv("s" + QString::number(i), 10 + i));
      figures.push_back({100 + i, true});
    }
    measured.append(srv("s0", 10));  // measured twice: the later figure counts
    figures.push_back({500, true});
    QList<Server> newer{srv("new", 0)};
    for (int i = n - 1; i >= 0; --i) newer.append(srv("s" + QString::number(i), 10 + i));
    const QList<Server> placed = placeSweepFigures(newer, measured, figures);
    ASSERT_EQ(placed.size(), newer.size());
    EXPECT_EQ(placed[0], newer[0]);
    for (qsizetype k = 1; k < placed.size(); ++k) {
      const int i = n - int(k);
      EXPECT_EQ(placed[k].id, "s" + QString::number(i));
      EXPECT_EQ(placed[k].ping, i == 0 ? 500 : 100 + i);
    }
  }
}

TEST(MergePings, WantedIdsAreTrimmedWithoutEmptyOnes) {
  EXPECT_EQ(wantedIds({" a ", "", "  ", "a", "b"}), (QSet<QString>{"a", "b"}));
}

// An import added beside other subscriptions: its servers take the place of
// its earlier ones (also those it no longer lists), the others stay in order.
TEST(ListWithImported, ReplacesTheSubscriptionsOwnServersInPlace) {
  const auto ids = [](const QList<Server>& list) {
    QStringList out;
    for (const Server& s : list) out << s.id;
    return out.join(' ');
  };
  const auto servers = [](const QString& spaced) {
    QList<Server> out;
    for (const QString& id : spaced.split(' ', Qt::SkipEmptyParts)) out << srv(id, 0);
    return out;
  };
  const struct {
    const char* note;
    const char* shown;
    QStringList earlier;
    const char* imported;
    const char* result;
  } cases[] = {
      {"first of two, refreshed", "a1 a2 b1", {"a1", "a2"}, "a3 a1", "a3 a1 b1"},
      {"second of two, refreshed", "a1 b1 b2", {"b1", "b2"}, "b2", "a1 b2"},
      {"a new one", "a1 a2", {}, "c1 c2", "a1 a2 c1 c2"},
      {"nothing shown", "", {"a1"}, "a1", "a1"},
      {"a server both list moves to the new", "a1 x b1", {"a1"}, "x a2", "x a2 b1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(listWithImported(servers(c.shown), c.earlier, servers(c.imported))), QString(c.result)) << c.note;
  }
}

TEST(SwitchToBest, Thresholds) {
  struct Case {
    int selected;
    int best;
    bool gaming;
    bool expected;
  };
  const Case cases[] = {
      {300, 200, true, true},   {300, 260, true, false}, {300, 254, true, true}, {300, 255, true, false},
      {219, 10, true, false},   {220, 10, true, true},   {0, 150, true, true},   {-1, 150, true, true},
      {300, 0, true, false},    {0, 0, true, false},     {300, 200, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_shouldSwitchToBestServer(srv("best", c.best), c.gaming, srv("sel", c.selected)), c.expected)
        << c.selected << " " << c.best << " " << c.gaming;
  }
}

struct ChoiceCase {
  const char* name;
  QList<Server> servers;
  std::optional<QString> selectedId;
  bool gaming;
  bool manual;
  std::optional<QString> expected;
};

TEST(ResolveAutoConnect, ChoiceTable) {
  const Server wsSel = srv("sel", 90, true, "ws");
  const Server tcpFast = srv("fast", 20, true, "tcp");
  const Server xhttpFast = srv("fast", 20, true, "xhttp");
  const Server slow = srv("sel", 300);
  const Server quick = srv("quick", 200);
  const ChoiceCase cases[] = {
      {"empty list", {}, std::nullopt, false, false, std::nullopt},
      {"no selection takes best", {srv("a", 50), srv("b", 30)}, std::nullopt, false, false, QString("b")},
      {"unavailable selection takes best", {srv("a", 50, false), srv("b", 30)}, QString("a"), false, true, QString("b")},
      {"unavailable selection, none usable", {srv("a", -1, false)}, QString("a"), false, true, std::nullopt},
      {"manual keeps selection", {srv("a", 300), srv("b", 10)}, QString("a"), true, true, QString("a")},
      {"manual ws moves to tcp", {wsSel, tcpFast}, QString("sel"), false, true, QString("fast")},
      {"manual ws stays when best xhttp", {wsSel, xhttpFast}, QString("sel"), false, true, QString("sel")},
      {"manual ws stays in gaming", {wsSel, tcpFast}, QString("sel"), true, true, QString("sel")},
      {"user pick without gaming always kept", {slow, srv("b", 5)}, QString("sel"), false, false, QString("sel")},
      {"user pick in gaming switches when slow", {slow, srv("b", 5)}, QString("sel"), true, false, QString("b")},
      {"user pick in gaming stays when close", {slow, srv("b", 260)}, QString("sel"), true, false, QString("sel")},
      {"unknown selected latency switches", {srv("sel", 0), quick}, QString("sel"), true, false, QString("quick")},
  };
  for (const ChoiceCase& c : cases) {
    ChoiceInputs in;
    in.servers = c.servers;
    for (const Server& s : c.servers)
      if (c.selectedId && s.id == *c.selectedId) in.selected = s;
    in.gaming = c.gaming;
    in.manualSelection = c.manual;
    const auto chosen = resolveAutoConnectServer(in);
    EXPECT_EQ(chosen ? std::optional<QString>(chosen->id) : std::nullopt, c.expected) << c.name;
  }
}

TEST(PingSnapshot, WhenAConnectWaitsForARefresh) {
  struct Case {
    const char* name;
    QList<Server> servers;
    bool selectedKnown;
    bool gaming;
    bool manual;
    bool refreshing;
    bool expected;
  };
  const Case cases[] = {
      {"refresh running", {srv("a", 0)}, false, false, false, true, false},
      {"no servers", {}, false, false, false, false, false},
      {"gaming off always", {srv("a", 30)}, true, false, true, false, true},
      {"gaming, nothing known", {srv("a", 0), srv("b", -1)}, false, true, true, false, true},
      {"gaming, known, import selection", {srv("a", 0), srv("b", 20)}, false, true, true, false, false},
      {"gaming, known, user pick without latency", {srv("a", 0), srv("b", 20)}, false, true, false, false, true},
      {"gaming, known, user pick with latency", {srv("a", 30)}, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    ChoiceInputs in;
    in.servers = c.servers;
    if (!c.servers.isEmpty()) in.selected = c.selectedKnown ? c.servers.first() : srv("a", 0);
    in.gaming = c.gaming;
    in.manualSelection = c.manual;
    EXPECT_EQ(needsPingSnapshotBeforeConnect(in, c.refreshing), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tamrik::controller
