#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui/servers/server_group_model.h"
#include "ui/servers/server_list_rules.h"
#include "ui/theme/theme_values.h"
#include "ui/support/fake_controller_port.h"
#include "ui/theme/qt_printers.h"

using tamrik::Server;
using tamrik::test::makeServer;
using namespace tamrik::ui;

namespace {

SubscriptionGroupVm group(const QString& id, QList<Server> servers) {
  SubscriptionGroupVm g;
  g.id = id;
  g.title = id;
  g.bestPing = _bestPing(servers);
  g.servers = std::move(servers);
  return g;
}

// The model's signals, counted.
struct Signals {
  explicit Signals(ServerGroupModel* m)
      : reset(m, &QAbstractItemModel::modelReset),
        changed(m, &QAbstractItemModel::dataChanged),
        inserted(m, &QAbstractItemModel::rowsInserted),
        removed(m, &QAbstractItemModel::rowsRemoved) {}
  int total() const { return int(reset.size() + changed.size() + inserted.size() + removed.size()); }
  QSignalSpy reset, changed, inserted, removed;
};

QStringList column(const ServerGroupModel& m, int role) {
  QStringList out;
  for (int r = 0; r < m.rowCount(); ++r) out << m.data(m.index(r), role).toString();
  return out;
}

class ServerGroupModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.setGroups({group("a", {makeServer("a1", "A1", "DE", "B", 40), makeServer("a2", "A2", "DE", "B", 0)}),
                     group("b", {makeServer("b1", "B1", "FR", "P", 120)}),
                     group("local", {makeServer("l1", "L1", "NL", "A", 300), makeServer("a1", "A1", "DE", "B", 40)})});
  }
  ServerGroupModel model;
};

TEST_F(ServerGroupModelTest, FlattensHeadersAndRowsInGroupOrder) {
  EXPECT_EQ(column(model, ServerGroupModel::KindRole),
            QStringList({"header", "server", "server", "header", "server", "header", "server", "server"}));
  EXPECT_EQ(column(model, ServerGroupModel::ServerIdRole), QStringList({"", "a1", "a2", "", "b1", "", "l1", "a1"}));
  EXPECT_EQ(model.data(model.index(0), ServerGroupModel::SummaryRole).toString(), "40 ms  -  2 servers");
  EXPECT_EQ(model.data(model.index(1), ServerGroupModel::PingTextRole).toString(), "40 ms");
  EXPECT_EQ(model.data(model.index(2), ServerGroupModel::PingTextRole).toString(), "-");
  EXPECT_EQ(column(model, ServerGroupModel::LastInCardRole),
            QStringList({"false", "false", "true", "false", "true", "false", "false", "true"}));
}

TEST_F(ServerGroupModelTest, CollapseAndExpandMoveOneRangeAndKeepTheFlag) {
  Signals s(&model);
  model.toggleGroup("a");
  ASSERT_EQ(s.removed.size(), 1);
  EXPECT_EQ(s.removed[0][1].toInt(), 1);
  EXPECT_EQ(s.removed[0][2].toInt(), 2);
  EXPECT_EQ(model.rowCount(), 6);
  EXPECT_FALSE(model.isExpanded("a"));
  EXPECT_TRUE(model.data(model.index(0), ServerGroupModel::LastInCardRole).toBool());
  // The collapsed card still counts every server in its summary.
  EXPECT_EQ(model.data(model.index(0), ServerGroupModel::SummaryRole).toString(), "40 ms  -  2 servers");
  // A regrouping with the same structure keeps the card collapsed.
  model.setGroups(model.groups());
  EXPECT_EQ(model.rowCount(), 6);
  model.toggleGroup("a");
  ASSERT_EQ(s.inserted.size(), 1);
  EXPECT_EQ(s.inserted[0][1].toInt(), 1);
  EXPECT_EQ(s.inserted[0][2].toInt(), 2);
  EXPECT_EQ(model.rowCount(), 8);
  EXPECT_EQ(s.reset.size(), 0);
}

TEST_F(ServerGroupModelTest, APingChangeIsADataChangeOnItsRowsOnly) {
  Signals s(&model);
  auto next = model.groups();
  next[0].servers[0] = next[0].servers[0].copyWith(25);
  next[0].bestPing = 25;
  next[2].servers[1] = next[2].servers[1].copyWith(25);
  next[1].servers[0] = next[1].servers[0].copyWith(120, false);  // now unavailable
  model.setGroups(next);
  EXPECT_EQ(s.reset.size(), 0);
  QList<QPair<int, int>> ranges;
  for (const auto& args : s.changed) ranges << qMakePair(args[0].toModelIndex().row(), args[1].toModelIndex().row());
  EXPECT_EQ(ranges, (QList<QPair<int, int>>{{0, 0}, {1, 1}, {4, 4}, {7, 7}}));
  EXPECT_EQ(model.data(model.index(1), ServerGroupModel::PingTextRole).toString(), "25 ms");
  EXPECT_EQ(model.data(model.index(4), ServerGroupModel::PingColorRole).value<QColor>(), latencyBandColor(false, 120));
}

// A sweep's new records go to every place a server shows, collapsed cards
// included, without a reset; a new name is shown too, though names are worked out
// once per server.
TEST_F(ServerGroupModelTest, ASweepUpdatesEveryShowingOfAServerInPlace) {
  model.toggleGroup("b");
  EXPECT_EQ(column(model, ServerGroupModel::NameRole), QStringList({"", "A1", "A2", "", "", "L1", "A1"}));
  Signals s(&model);
  model.updateServers({makeServer("a1", "A1", "DE", "B", 25), makeServer("a2", "A2", "DE", "B", 0),
                       makeServer("b1", "B1", "FR", "P", 90), makeServer("l1", "L1 renamed", "NL", "A", 300)});
  EXPECT_EQ(s.reset.size() + s.inserted.size() + s.removed.size(), 0);
  QList<int> rows;
  for (const auto& args : s.changed) {
    for (int r = args[0].toModelIndex().row(); r <= args[1].toModelIndex().row(); ++r) rows << r;
  }
  std::sort(rows.begin(), rows.end());
  // Both cards showing a1 with their best pings, b's header (its row is hidden), l1.
  EXPECT_EQ(rows, (QList<int>{0, 1, 3, 4, 5, 6}));
  EXPECT_EQ(column(model, ServerGroupModel::PingTextRole), QStringList({"", "25 ms", "-", "", "", "300 ms", "25 ms"}));
  EXPECT_EQ(model.data(model.index(5), ServerGroupModel::NameRole).toString(), "L1 renamed");
  EXPECT_EQ(model.data(model.index(4), ServerGroupModel::SummaryRole).toString(), "25 ms  -  2 servers");
  model.toggleGroup("b");
  EXPECT_EQ(model.data(model.index(4), ServerGroupModel::PingTextRole).toString(), "90 ms");
  EXPECT_EQ(model.groups()[1].bestPing, 90);

  // The same records again: nothing to announce.
  const int before = s.total();
  model.updateServers({makeServer("a1", "A1", "DE", "B", 25), makeServer("b1", "B1", "FR", "P", 90)});
  EXPECT_EQ(s.total(), before);
}

// A grouping compared on a worker may arrive after the shown groups have
// moved on (a sweep's records taken over in place): the change is then worked
// out again against what is shown, never applied to the wrong rows.
TEST_F(ServerGroupModelTest, AChangeWorkedOutAgainstOlderGroupsIsComparedAgain) {
  const auto basis = model.groups();
  auto next = basis;
  next[1].servers[0] = next[1].servers[0].copyWith(90);
  next[1].bestPing = 90;
  ServerGroupModel::GroupsChange change = ServerGroupModel::compareGroups(basis, next);
  EXPECT_TRUE(change.sameStructure);
  EXPECT_EQ(change.headers, std::vector<int>{1});
  EXPECT_EQ(change.servers, (std::vector<std::pair<int, int>>{{1, 0}}));
  // Meanwhile a1 got a new record in both its cards.
  model.updateServers({makeServer("a1", "A1", "DE", "B", 25)});
  Signals s(&model);
  model.setGroups(next, basis, change);
  EXPECT_EQ(s.reset.size(), 0);
  QList<int> rows;
  for (const auto& args : s.changed) {
    for (int r = args[0].toModelIndex().row(); r <= args[1].toModelIndex().row(); ++r) rows << r;
  }
  std::sort(rows.begin(), rows.end());
  // a1 goes back to the grouping's 40 ms in both cards, b1 shows 90 ms.
  EXPECT_EQ(rows, (QList<int>{0, 1, 3, 4, 5, 7}));
  EXPECT_EQ(column(model, ServerGroupModel::PingTextRole),
            QStringList({"", "40 ms", "-", "", "90 ms", "", "300 ms", "40 ms"}));
}

TEST_F(ServerGroupModelTest, OnlyAStructureChangeResets) {
  struct Case {
    const char* name;
    std::function<void(QList<SubscriptionGroupVm>&)> change;
    bool resets;
  };
  const Case cases[] = {
      {"same groups", [](auto&) {}, false},
      {"a renamed title", [](auto& g) { g[1].title = "Renamed"; }, false},
      {"the same servers under another group id", [](auto& g) { g[2].id = "sub_0_1"; }, false},
      {"servers in another order", [](auto& g) { std::swap(g[0].servers[0], g[0].servers[1]); }, true},
      {"a server more", [](auto& g) { g[1].servers << makeServer("b2", "B2"); }, true},
      {"a group less", [](auto& g) { g.removeLast(); }, true},
  };
  const auto base = model.groups();
  for (const auto& c : cases) {
    model.setGroups(base);
    Signals s(&model);
    auto next = base;
    c.change(next);
    model.setGroups(next);
    EXPECT_EQ(s.reset.size(), c.resets ? 1 : 0) << c.name;
  }
}

// The servers an import showed ungrouped come back under their subscription:
// the rows stay, and each of that card's rows (its header too) tells its new
// group id; a card that was closed (its new id opens) is shown afresh.
TEST_F(ServerGroupModelTest, AGroupUnderAnotherIdKeepsItsRowsWhileAsOpen) {
  const auto base = model.groups();
  auto next = base;
  next[2].id = "sub_2_7";
  next[2].title = "Provider";
  {
    Signals s(&model);
    model.setGroups(next);
    EXPECT_EQ(s.reset.size(), 0);
    EXPECT_EQ(column(model, ServerGroupModel::GroupIdRole),
              QStringList({"a", "a", "a", "b", "b", "sub_2_7", "sub_2_7", "sub_2_7"}));
    EXPECT_EQ(model.data(model.index(5), ServerGroupModel::TitleRole).toString(), "Provider");
    bool told = false;
    for (const auto& args : s.changed) {
      const QList<int> roles = args[2].value<QList<int>>();
      if (args[0].toModelIndex().row() == 5 && args[1].toModelIndex().row() == 7 &&
          roles.contains(ServerGroupModel::GroupIdRole))
        told = true;
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(model.headerRow("sub_2_7"), 5);
    EXPECT_EQ(model.serverRow("l1"), 6);
  }
  model.setGroups(base);
  model.toggleGroup("local");
  Signals s(&model);
  model.setGroups(next);
  EXPECT_EQ(s.reset.size(), 1);
  EXPECT_EQ(model.rowCount(), 8);
  EXPECT_EQ(model.serverRow("l1"), 6);
}

TEST_F(ServerGroupModelTest, AHighlightMoveTouchesTheOldAndNewRowsOfThatServer) {
  model.setHighlight(QString("b1"), std::nullopt);
  Signals s(&model);
  model.setHighlight(QString("a1"), std::nullopt);
  QList<int> rows;
  for (const auto& args : s.changed) {
    for (int r = args[0].toModelIndex().row(); r <= args[1].toModelIndex().row(); ++r) rows << r;
    EXPECT_EQ(args[2].value<QList<int>>(), QList<int>{ServerGroupModel::HighlightRole});
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (QList<int>{1, 4, 7}));  // a1 twice, b1 once
  EXPECT_EQ(model.data(model.index(7), ServerGroupModel::HighlightRole).toInt(), int(RowHighlight::selected));
  model.setHighlight(QString("a1"), QString("a1"));
  EXPECT_EQ(model.data(model.index(1), ServerGroupModel::HighlightRole).toInt(), int(RowHighlight::connected));
  const int before = s.total();
  model.setHighlight(QString("a1"), QString("a1"));
  EXPECT_EQ(s.total(), before);
}

}  // namespace
