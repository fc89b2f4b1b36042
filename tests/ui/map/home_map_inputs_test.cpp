#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "ui/home/home_view_model.h"
#include "ui/map/home_map_item.h"
#include "support/async_test.h"
#include "ui/support/fake_controller_port.h"

namespace tamrik::map {
namespace {

using test::FakeControllerPort;
using test::makeServer;

// A home map over a long server list, fed by the home page's view model as on
// the page, with the marker model's signals counted.
class LongListMap : public ::testing::Test {
 protected:
  void SetUp() override {
    static const char* countries[] = {"DE", "NL", "FR", "SE", "PL"};
    for (int i = 0; i < 300; ++i) {
      servers << makeServer(QStringLiteral("s%1").arg(i), QStringLiteral("Node %1").arg(i), countries[i % 5],
                            QStringLiteral("City %1").arg(i % 7), 20 + i);
    }
    homeVm.setPort(&port);
    item.setHomeModel(&homeVm);
  }

  void publish(const ProfileUiState& state) {
    port.publish(state);
    QCoreApplication::processEvents();  // the map takes a turn's changes as one
  }

  QString markerPing(int row) const {
    auto* markers = const_cast<HomeMapItem&>(item).markers();
    return markers->data(markers->index(row, 0), MapMarkerModel::PingTextRole).toString();
  }

  QList<Server> servers;
  FakeControllerPort port;
  ui::HomeViewModel homeVm;
  HomeMapItem item;
};

TEST_F(LongListMap, DrawsTheFirstServersAndStillFollowsASelectionPastThem) {
  publish(test::stateWith(servers, QString("s250")));
  EXPECT_EQ(item.markers()->rowCount(), kMaxDrawnServers);
  EXPECT_EQ(item.controller().drawnServers().back().id, "s119");
  // The camera's focus is the selected server even though it has no marker.
  ASSERT_TRUE(item.controller().focusServer());
  EXPECT_EQ(item.controller().focusServer()->id, "s250");
  EXPECT_EQ(item.controller().inputs().count(), 300u);
  EXPECT_EQ(markerPing(5), servers[5].formattedPing());

  // Connected to a server past the drawn ones: that one is the focus.
  publish(test::stateWith(servers, QString("s250"), VpnConnectionState::connected, QString("s299")));
  EXPECT_EQ(item.controller().focusServer()->id, "s299");
}

TEST_F(LongListMap, OnlyChangesToWhatItDrawsReachTheMarkers) {
  const ProfileUiState base = test::stateWith(servers, QString("s3"));
  publish(base);
  QSignalSpy resets(item.markers(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(item.markers(), &QAbstractItemModel::dataChanged);

  struct Case {
    const char* name;
    std::function<ProfileUiState()> next;
    int changedRows;  // -1: none expected at all
  };
  const std::vector<Case> cases = {
      {"a sweep starting", [&] { return base.copyWith({.isRefreshingPings = true}); }, -1},
      {"the traffic counters", [&] { return base.copyWith({.sessionUsage = SessionUsage{1000, 200, 1}}); }, -1},
      {"a new latency past the drawn servers",
       [&] {
         QList<Server> next = servers;
         next[200] = next[200].copyWith(5);
         return base.copyWith({.mapServers = next});
       },
       -1},
      {"the same servers as a new list", [&] { return base.copyWith({.mapServers = QList<Server>(servers.begin(), servers.end())}); }, -1},
      {"a new latency of a drawn server",
       [&] {
         QList<Server> next = servers;
         next[7] = next[7].copyWith(5);
         return base.copyWith({.mapServers = next});
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resets.clear();
    changes.clear();
    publish(c.next());
    EXPECT_EQ(resets.count(), 0);
    if (c.changedRows < 0) {
      EXPECT_EQ(changes.count(), 0);
    } else {
      ASSERT_EQ(changes.count(), c.changedRows);
      EXPECT_EQ(changes.first().at(0).value<QModelIndex>().row(), 7);
      EXPECT_EQ(markerPing(7), "5 ms");
    }
    publish(base);  // back to where each case starts
  }
}

TEST_F(LongListMap, OtherServersComingToBeDrawnTakeOverTheMarkersInPlace) {
  const ProfileUiState base = test::stateWith(servers, QString("s3"));
  publish(base);
  auto* markers = item.markers();
  QSignalSpy resets(markers, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(markers, &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(markers, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changes(markers, &QAbstractItemModel::dataChanged);
  const auto idAt = [&](int row) { return markers->data(markers->index(row, 0), MapMarkerModel::ServerIdRole).toString(); };

  // A server from past the drawn ones comes first (as a sweep reorders them):
  // every place shows its new server, and no marker is made again.
  QList<Server> reordered = servers;
  reordered.move(200, 0);
  publish(base.copyWith({.mapServers = reordered}));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserts.count(), 0);
  EXPECT_EQ(removes.count(), 0);
  ASSERT_EQ(markers->rowCount(), kMaxDrawnServers);
  EXPECT_EQ(idAt(0), "s200");
  EXPECT_EQ(idAt(1), "s0");
  EXPECT_EQ(idAt(kMaxDrawnServers - 1), QString("s%1").arg(kMaxDrawnServers - 2));
  EXPECT_EQ(markerPing(0), reordered[0].formattedPing());
  ASSERT_FALSE(changes.isEmpty());
  const auto roles = changes.first().at(2).value<QList<int>>();
  EXPECT_TRUE(roles.contains(MapMarkerModel::ServerIdRole));
  EXPECT_TRUE(roles.contains(MapMarkerModel::LabelRole));

  // Fewer servers drawn: the places past them go; more again: they come back.
  publish(base.copyWith({.mapServers = servers.mid(0, 50)}));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(removes.count(), 1);
  EXPECT_EQ(markers->rowCount(), 50);
  publish(base);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserts.count(), 1);
  ASSERT_EQ(markers->rowCount(), kMaxDrawnServers);
  EXPECT_EQ(idAt(0), "s0");
  EXPECT_EQ(idAt(kMaxDrawnServers - 1), QString("s%1").arg(kMaxDrawnServers - 1));
}

TEST_F(LongListMap, AHiddenMapTellsItsMarkersWhatChangedWhenItShows) {
  const ProfileUiState base = test::stateWith(servers, QString("s3"));
  publish(base);
  item.setVisible(false);
  QSignalSpy changes(item.markers(), &QAbstractItemModel::dataChanged);
  QList<Server> next = servers;
  next[7] = next[7].copyWith(5);
  publish(base.copyWith({.mapServers = next}));
  // The model is current for whoever reads it; its items are not told yet.
  EXPECT_EQ(markerPing(7), "5 ms");
  EXPECT_EQ(changes.count(), 0);
  // The camera rules still follow the selection while hidden.
  publish(test::stateWith(next, QString("s9")));
  ASSERT_TRUE(item.controller().focusServer());
  EXPECT_EQ(item.controller().focusServer()->id, "s9");
  EXPECT_EQ(changes.count(), 0);

  // Shown again: one change covering every row that changed meanwhile.
  item.setVisible(true);
  ASSERT_EQ(changes.count(), 1);
  const int first = changes.first().at(0).value<QModelIndex>().row();
  const int last = changes.first().at(1).value<QModelIndex>().row();
  EXPECT_LE(first, 3);  // the selection's emphasis left s3 ...
  EXPECT_GE(last, 9);   // ... for s9, and s7's latency between them
  const auto roles = changes.first().at(2).value<QList<int>>();
  EXPECT_TRUE(roles.contains(MapMarkerModel::PingTextRole));
  EXPECT_TRUE(roles.contains(MapMarkerModel::EmphasisedRole));
  item.setVisible(true);
  EXPECT_EQ(changes.count(), 1);
}

TEST(PacedMarkers, ManyNewMarkersComeAFewPerFrameInOrderAndStayCurrent) {
  // In a window each new row becomes a marker item: many of them come a batch
  // now and a batch per frame after, in list order, and the rows still to come
  // take position changes meanwhile. Fewer rows drop those still to come;
  // unpaced, all come at once.
  const auto rowsOf = [](int count, double x) {
    std::vector<MapMarkerModel::Row> rows;
    for (int i = 0; i < count; ++i)
      rows.push_back({.serverId = QString("s%1").arg(i), .label = QString("Node %1").arg(i), .point = {x, double(i)}});
    return rows;
  };
  const auto idAt = [](const MapMarkerModel& m, int row) {
    return m.data(m.index(row, 0), MapMarkerModel::ServerIdRole).toString();
  };
  MapMarkerModel model;
  model.setPaced(true);
  QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
  model.setRows(rowsOf(100, 1));
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.pendingCount(), 100u);

  std::vector<QPointF> moved;
  for (int i = 0; i < 100; ++i) moved.emplace_back(2.0, double(i));
  model.setPoints(moved);
  ASSERT_TRUE(test::spinUntil([&] { return model.rowCount() == 100; }));
  EXPECT_EQ(model.pendingCount(), 0u);
  EXPECT_GT(inserts.count(), 2);
  for (const QList<QVariant>& insert : inserts)
    EXPECT_LE(insert.at(2).toInt() - insert.at(1).toInt() + 1, int(MapMarkerModel::kRowsPerFrame));
  for (int row = 0; row < 100; ++row) {
    EXPECT_EQ(idAt(model, row), QString("s%1").arg(row));
    EXPECT_EQ(model.data(model.index(row, 0), MapMarkerModel::PointXRole).toDouble(), 2.0) << row;
  }

  // Fewer while some are still to come: those go, and nothing comes later.
  model.setRows(rowsOf(4, 3));
  EXPECT_EQ(model.rowCount(), 4);
  model.setRows(rowsOf(60, 3));
  model.setRows(rowsOf(12, 3));
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.pendingCount(), 8u);
  model.setRows(rowsOf(4, 3));
  EXPECT_EQ(model.pendingCount(), 0u);
  EXPECT_EQ(model.rowCount(), 4);

  // Unpaced again: what is still to come comes now, and new rows all at once.
  model.setRows(rowsOf(40, 4));
  model.setPaced(false);
  EXPECT_EQ(model.rowCount(), 40);
  model.setRows(rowsOf(100, 4));
  EXPECT_EQ(model.rowCount(), 100);
}

TEST(PacedMarkers, EachNewCharacterOfTheNamesIsLaidOutOnceAheadOfItsMarker) {
  // Given the names' font, the first marker with a character no name had
  // before comes after that character was laid out on its own; the
  // characters of plain ASCII never are, and none is laid out twice, however
  // many markers bring it. Every marker still comes, in order.
  const QStringList names = {"Frankfurt 1", "Москва 2", "Москва 3", "東京 4", "Москва 東京 ⚡ 5", "Frankfurt 6"};
  std::vector<MapMarkerModel::Row> rows;
  for (int i = 0; i < names.size(); ++i)
    rows.push_back({.serverId = QString("s%1").arg(i), .label = names[i], .name = names[i]});
  MapMarkerModel model;
  model.setPaced(true);
  model.setLabelFont(QFont(QStringLiteral("Sans"), 9));
  model.setRows(rows);
  ASSERT_TRUE(test::spinUntil([&] { return model.rowCount() == int(names.size()); }));
  // М, о, с, к, в, а; 東, 京; ⚡.
  EXPECT_EQ(model.charactersLaidOutAhead(), 9);
  for (int row = 0; row < model.rowCount(); ++row)
    EXPECT_EQ(model.data(model.index(row, 0), MapMarkerModel::ServerIdRole).toString(), QString("s%1").arg(row));

  // More markers with the same characters: nothing more is laid out ahead.
  for (int i = 0; i < 6; ++i)
    rows.push_back({.serverId = QString("t%1").arg(i), .label = names[i], .name = names[i]});
  model.setRows(rows);
  ASSERT_TRUE(test::spinUntil([&] { return model.rowCount() == int(rows.size()); }));
  EXPECT_EQ(model.charactersLaidOutAhead(), 9);
}

}  // namespace
}  // namespace tamrik::map
