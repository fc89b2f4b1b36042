#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>

#include "servers/import/vless_import.h"
#include "support/async_test.h"
#include "ui/servers/avatar_store.h"
#include "ui/servers/server_list_view_model.h"
#include "ui/support/fake_controller_port.h"
#include "ui/theme/qt_printers.h"
#include "ui/support/page_harness.h"

using namespace std::chrono_literals;
using tamrik::ProfileUiState;
using tamrik::Server;
using tamrik::SubscriptionMeta;
using tamrik::VlessImport;
using tamrik::VpnConnectionState;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::PageHarness;
using tamrik::test::stateWith;
using tamrik::test::withLanguage;
using tamrik::test::withSubscriptionUrls;
using tamrik::ui::AvatarStore;
using tamrik::ui::ServerListViewModel;

namespace {

const char* kList = "ServerListScreen { anchors.fill: parent }";
const QString kA = "https://alpha.example/sub";
const QString kB = "https://beta.example/sub";
const QString kC = "https://gamma.example/sub";

QString groupId(int index, const QString& url) {
  return QStringLiteral("sub_%1_%2").arg(index).arg(VlessImport::_javaStringHash(url));
}

class ServerListPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pages never reach the network here: avatar downloads are refused and counted.
    AvatarStore::shared()->setFetch([this](QUrl) -> QCoro::Task<QByteArray> {
      ++avatarFetches;
      throw std::runtime_error("no network in page tests");
      co_return QByteArray();
    });
  }

  // Three subscriptions; pings in three bands, one unavailable, one unmeasured.
  ProfileUiState threeGroups(const QString& language) {
    Server down = makeServer("b2", "Warsaw", "PL", "Warsaw", 30);
    down.isAvailable = false;
    const QList<Server> servers = {makeServer("a1", "Frankfurt Premium", "DE", "Frankfurt", 40),
                                   makeServer("a2", "Amsterdam", "NL", "Amsterdam", 140),
                                   makeServer("b1", "New York", "US", "New York", 300), down,
                                   makeServer("c1", "Stockholm", "SE", "Stockholm", 0)};
    port.stores.serverIds.insert(kA, {"a1", "a2"});
    port.stores.serverIds.insert(kB, {"b1", "b2"});
    port.stores.serverIds.insert(kC, {"c1"});
    SubscriptionMeta alpha;
    alpha.title = "Alpha Network";
    alpha.description = "Fast servers in Europe, renewed every month";
    alpha.telegramUrl = "https://t.me/alpha_support";
    port.stores.meta.insert(kA, alpha);
    return withLanguage(withSubscriptionUrls(stateWith(servers, QString("a2")), {kA, kB, kC}), language);
  }

  int rows(PageHarness& page) {
    auto* list = page.find("serverListView");
    return list ? list->property("count").toInt() : -1;
  }

  FakeControllerPort port;
  int avatarFetches = 0;
};

TEST_F(ServerListPage, ShowsGroupsBadgesAndTheSelectionInEveryLanguage) {
  for (const char* language : {"en", "ru", "de"}) {
    port.publish(threeGroups(language));
    PageHarness page("screens", kList, &port, {860, 760});
    ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
    auto* vm = qobject_cast<ServerListViewModel*>(page.find("serverListModel"));
    ASSERT_NE(vm, nullptr);
    vm->toggleGroup(groupId(2, kC));
    page.settle(400);
    EXPECT_EQ(vm->listState(), ServerListViewModel::Groups) << language;
    EXPECT_EQ(rows(page), 3 + 4) << language;  // three headers, the collapsed one without rows
    EXPECT_EQ(page.text("groupTitle_" + groupId(0, kA)), "Alpha Network");
    EXPECT_NE(page.find("groupSupport_" + groupId(0, kA)), nullptr);
    EXPECT_FALSE(page.item("groupSupport_" + groupId(1, kB))->isVisible());
    // The collapsed card's row fades out, then goes.
    EXPECT_TRUE(tamrik::test::spinUntil([&] { return page.find("serverRow_c1") == nullptr; }, 5s)) << language;
    const QStringList badges = {page.find("serverPing_a1")->property("text").toString(),
                                page.find("serverPing_a2")->property("text").toString(),
                                page.find("serverPing_b1")->property("text").toString(),
                                page.find("serverPing_b2")->property("text").toString()};
    EXPECT_EQ(badges.mid(0, 3), QStringList({"40 ms", "140 ms", "300 ms"}));
    EXPECT_EQ(page.find("serverRow_a2")->property("highlight").toInt(), 1);
    EXPECT_EQ(page.find("serverRow_a1")->property("highlight").toInt(), 0);
    // No label is cut, and the header's buttons stay inside the page.
    for (const QString name : {"serverListTitle", "serverListImportLabel", "serverListPingLabel",
                               "serverListUpdateLabel", "serverListConnectTitle", "serverListConnectSubtitle"}) {
      auto* item = page.item(name);
      ASSERT_NE(item, nullptr) << name.toStdString();
      EXPECT_FALSE(item->property("truncated").toBool()) << language << " " << name.toStdString();
    }
    for (const QString& id : {groupId(0, kA), groupId(1, kB), groupId(2, kC)}) {
      EXPECT_FALSE(page.item("groupTitle_" + id)->property("truncated").toBool()) << language;
      EXPECT_FALSE(page.item("groupSummary_" + id)->property("truncated").toBool()) << language;
    }
    auto* update = page.item("serverListUpdate");
    const QPointF right = update->mapToScene(QPointF(update->width(), 0));
    EXPECT_LE(right.x(), page.window()->width() - 11) << language;
    page.grab(QStringLiteral("server-list-%1.png").arg(language));
  }
}

// The 18-second re-sweep with a long list: the list stays where the user
// scrolled it, the card the user closed stays closed, and the rows in view show
// the new figures. The new latencies regroup once; the groups come back with the
// same structure, so no row is built anew.
TEST_F(ServerListPage, AReSweepKeepsTheScrollPositionAndTheClosedCards) {
  QList<Server> servers;
  QStringList first;
  QStringList second;
  for (int i = 0; i < 400; ++i) {
    servers << makeServer(QStringLiteral("s%1").arg(i), QStringLiteral("Node %1").arg(i), "DE", "Frankfurt", 20 + i % 200);
    (i < 40 ? first : second) << servers.last().id;
  }
  port.stores.serverIds.insert(kA, first);
  port.stores.serverIds.insert(kB, second);
  const ProfileUiState state = withSubscriptionUrls(stateWith(servers, QString("s0")), {kA, kB});
  port.publish(state);
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  auto* vm = qobject_cast<ServerListViewModel*>(page.find("serverListModel"));
  ASSERT_NE(vm, nullptr);
  page.settle(200);
  ASSERT_EQ(vm->listState(), ServerListViewModel::Groups);
  page.click("groupToggleTap_" + groupId(0, kA));  // the first card closed
  page.settle(400);
  auto* list = page.item("serverListView");
  ASSERT_NE(list, nullptr);
  list->setProperty("contentY", 6000.0);
  page.settle(200);
  const double scrolled = list->property("contentY").toDouble();
  ASSERT_GT(scrolled, 5000.0);
  const int rowsBefore = rows(page);
  EXPECT_EQ(rowsBefore, 2 + 360);
  const int runs = vm->groupingRuns();
  QSignalSpy resets(vm->groupModel(), &QAbstractItemModel::modelReset);
  QSignalSpy removed(vm->groupModel(), &QAbstractItemModel::rowsRemoved);

  port.holdPings = true;
  vm->_onAutoPingTick();
  ASSERT_EQ(port.pingCalls.size(), 2);  // the page's first refresh, then the tick's
  EXPECT_TRUE(port.pingCalls.last().second);
  QList<Server> measured;
  for (const Server& server : servers) measured << server.copyWith(server.ping + 7);
  port.publish(state.copyWith({.mapServers = measured}));
  port.releasePings();
  page.settle(300);

  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(vm->groupingRuns(), runs + 1);
  EXPECT_EQ(list->property("contentY").toDouble(), scrolled);
  EXPECT_EQ(rows(page), rowsBefore);
  EXPECT_FALSE(vm->groupModel()->isExpanded(groupId(0, kA)));
  EXPECT_EQ(page.find("serverRow_s1"), nullptr);  // still closed
  // A row in view shows its new figure.
  const int row = vm->groupModel()->serverRow("s150");
  ASSERT_GE(row, 0);
  auto* badge = page.find("serverPing_s150");
  ASSERT_NE(badge, nullptr) << "row " << row << " is not in view";
  EXPECT_EQ(badge->property("text").toString(), measured[150].formattedPing());
}

TEST_F(ServerListPage, TheToggleCollapsesToHeaderAndDescriptionAndTapsSelect) {
  port.publish(threeGroups("en"));
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.settle(100);
  EXPECT_EQ(rows(page), 3 + 5);
  page.click("groupToggleTap_" + groupId(0, kA));
  page.settle(300);
  EXPECT_EQ(rows(page), 3 + 3);
  EXPECT_TRUE(page.item("groupDescription_" + groupId(0, kA))->isVisible());
  page.click("groupToggleTap_" + groupId(0, kA));
  page.settle(300);
  EXPECT_EQ(rows(page), 3 + 5);
  page.click("serverRowTap_b1");
  EXPECT_EQ(port.selectedIds, QStringList{"b1"});
  for (const QString name : {"serverListBackTap", "serverListImportTap", "serverListPingTap", "serverListUpdateTap",
                             "serverListConnectTap", "serverListNoticeSlot"}) {
    EXPECT_NE(page.find(name), nullptr) << name.toStdString();
  }
}

TEST_F(ServerListPage, TheConnectButtonIgnoresTapsWhileConnecting) {
  port.publish(stateWith({makeServer("a1", "Frankfurt")}, QString("a1"), VpnConnectionState::connecting));
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.settle(100);
  page.click("serverListConnectTap");
  EXPECT_EQ(port.toggleCalls, 0);
  auto* strip = page.item("serverListConnectStrip");
  ASSERT_NE(strip, nullptr);
  EXPECT_NEAR(strip->width(), strip->parentItem()->width() * 0.62, 0.01);
  port.publish(stateWith({makeServer("a1", "Frankfurt")}, QString("a1")));
  page.settle(50);
  page.click("serverListConnectTap");
  EXPECT_EQ(port.toggleCalls, 1);
  EXPECT_NEAR(strip->width(), strip->parentItem()->width(), 0.01);
}

TEST_F(ServerListPage, WithoutServersSaysSoAndThePingButtonIsOff) {
  port.publish(stateWith({}));
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.settle(50);
  EXPECT_TRUE(page.item("serverListEmpty")->isVisible());
  EXPECT_EQ(page.text("serverListEmpty"), "Servers not found");
  EXPECT_FALSE(page.item("serverListPing")->isEnabled());
  EXPECT_EQ(page.text("serverListConnectSubtitle"), "Select a server first");
}

}  // namespace
