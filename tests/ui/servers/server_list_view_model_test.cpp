/*
 * Tests ServerListViewModel by publishing ProfileUiState values through a FakeControllerPort and
 * then checking the view model's texts and flags and the rows of its ServerGroupModel. The fake's
 * switches (hold, holdPings, holdStores) keep an import, a ping sweep or a stored-id read pending,
 * so a test can look at the page while that work runs and again after release. Counters such as
 * groupingRuns and storeReads show whether a publication caused a regrouping or a read. Tests with
 * more than kOffThreadGroupingFrom servers group on a worker and wait for the result with
 * spinUntil.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "servers/import/vless_import.h"
#include "support/async_test.h"
#include "ui/servers/server_list_rules.h"
#include "ui/servers/server_list_view_model.h"
#include "ui/support/fake_controller_port.h"
#include "ui/theme/qt_printers.h"

using namespace std::chrono_literals;
using tamrik::ProfileUiState;
using tamrik::ProfileUiStatePatch;
using tamrik::Server;
using tamrik::SessionUsage;
using tamrik::VpnConnectionState;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::stateWith;
using tamrik::test::withSubscriptionUrls;
using namespace tamrik::ui;

namespace {

// Two addresses in this list order; a tie between them goes to kB, and their positions are the
// indexes that subscription group ids start with.
const QString kA = "https://a.example/sub";
const QString kB = "https://b.example/sub";

// vm is declared after port, so it is destroyed first and never outlives the raw port pointer it
// is given in SetUp.
class ServerListViewModelTest : public ::testing::Test {
 protected:
  // Each test gets a fresh port and view model with no avatar store; the port is attached last,
  // once the view model is set up.
  void SetUp() override {
    port = std::make_unique<FakeControllerPort>();
    vm = std::make_unique<ServerListViewModel>();
    vm->setAvatarStore(nullptr);
    vm->setPort(port.get());
  }
  // The view model's own group model, so spies placed on it see every change the view model makes
  // to the rows.
  ServerGroupModel& model() const { return *vm->groupModel(); }
  // Group ids in card order, e.g. {"local"} when no server was matched to a subscription.
  QStringList groupIds() const {
    QStringList ids;
    for (const auto& g : model().groups()) ids << g.id;
    return ids;
  }
  // One entry per flattened row, headers giving an empty id, so {"", "b2", "b1"} is one open card
  // holding two servers.
  QStringList rowIds() const {
    QStringList ids;
    for (int r = 0; r < model().rowCount(); ++r) {
      ids << model().data(model().index(r), ServerGroupModel::ServerIdRole).toString();
    }
    return ids;
  }
  // Two subscriptions with stored ids, the second one's servers shown.
  ProfileUiState twoSubscriptions() {
    // The ids go into both maps the fake keeps: stores.serverIds is what grouping reads, and
    // storedServerIds is what the Update config tests below set to steer which address is
    // downloaded.
    port->stores.serverIds.insert(kA, {"a1"});
    port->stores.serverIds.insert(kB, {"b1", "b2"});
    port->storedServerIds = {{kA, {"a1"}}, {kB, {"b1", "b2"}}};
    // b1 is selected, and both shown servers are kB's, so they form the card of the address at
    // index 1.
    return withSubscriptionUrls(stateWith({b1, b2}, QString("b1")), {kA, kB});
  }

  std::unique_ptr<FakeControllerPort> port;
  std::unique_ptr<ServerListViewModel> vm;
  const Server b1 = makeServer("b1", "Berlin 1", "DE", "Berlin", 42);
  const Server b2 = makeServer("b2", "Paris 2", "FR", "Paris", 130);
};

// An empty list causes no store read, and the connect subtitle asks for a selection.
TEST_F(ServerListViewModelTest, WithoutServersTheListSaysSoAndPingIsOff) {
  port->publish(stateWith({}));
  EXPECT_EQ(vm->listState(), ServerListViewModel::Empty);
  EXPECT_EQ(vm->emptyText(), "Servers not found");
  EXPECT_FALSE(vm->pingEnabled());
  EXPECT_EQ(vm->connectSubtitle(), "Select a server first");
  EXPECT_EQ(port->storeReads, 0);  // nothing to group, nothing read
  EXPECT_FALSE(vm->loadErrorVisible());
  // The load error is flagged on the fake and only shows once the next state is published.
  port->failedStart = true;
  port->publish(stateWith({}));
  EXPECT_TRUE(vm->loadErrorVisible());
  EXPECT_EQ(vm->loadErrorText(), "Some data could not be loaded. Showing cached server list.");
}

// The ping header follows isRefreshingPings: while it is set the button reads "Updating...", is
// disabled, and refreshPings sends nothing.
TEST_F(ServerListViewModelTest, HeaderLabelsFollowTheRefreshFlags) {
  port->publish(twoSubscriptions());
  EXPECT_EQ(vm->pingLabel(), "Ping");
  EXPECT_TRUE(vm->pingEnabled());
  EXPECT_FALSE(vm->pingBusy());
  ProfileUiStatePatch busy;
  busy.isRefreshingPings = true;
  port->publish(port->current.copyWith(busy));
  EXPECT_EQ(vm->pingLabel(), "Updating...");
  EXPECT_TRUE(vm->pingBusy());
  EXPECT_FALSE(vm->pingEnabled());
  vm->refreshPings();
  EXPECT_TRUE(port->pingCalls.isEmpty());
  // A ping refresh leaves the subscription update button's label untouched.
  EXPECT_EQ(vm->updateLabel(), "Update config");
}

// "Update config" downloads the subscription the shown servers came from, as stored.
TEST_F(ServerListViewModelTest, UpdateConfigDownloadsTheShownSubscriptionAsStored) {
  // One download choice: the addresses, the servers shown, the stored ids per address and the
  // address expected to be imported.
  struct Case {
    const char* name;
    QStringList urls;
    QList<Server> shown;
    QMap<QString, QStringList> stored;
    QString expected;
  };
  // The address whose stored ids hold the shown servers wins; with nothing shown or a tie, the
  // later address wins; the address is only trimmed, its trailing slash kept.
  const Case cases[] = {
      {"the shown servers are the second subscription's", {kA, kB}, {b1}, {{kA, {"a1"}}, {kB, {"b1"}}}, kB},
      {"the shown servers are the first subscription's", {kA, kB}, {makeServer("a1", "A")}, {{kA, {"a1"}}, {kB, {"b1"}}}, kA},
      {"nothing shown: the newest address", {kA, kB}, {}, {{kA, {"a1"}}, {kB, {"b1"}}}, kB},
      {"a tie goes to the later address", {kA, kB}, {b1}, {{kA, {"b1"}}, {kB, {"b1"}}}, kB},
      {"the trailing slash stays", {"https://h.example/s/"}, {}, {}, "https://h.example/s/"},
      {"trimmed, nothing else", {"  https://h.example/s/  "}, {}, {}, "https://h.example/s/"},
  };
  // importCalls is cleared and the state published again, so each case counts only its own
  // download; the fake answers at once, so the updating flag is already down.
  for (const auto& c : cases) {
    port->importCalls.clear();
    port->storedServerIds = c.stored;
    port->publish(withSubscriptionUrls(stateWith(c.shown), c.urls));
    vm->refreshSubscription();
    EXPECT_EQ(port->importCalls, QStringList{c.expected}) << c.name;
    EXPECT_FALSE(vm->updating()) << c.name;
  }
}

// None of the three addresses is an http one (blank, another scheme, a custom scheme), so no
// import runs and each tap gets its own snack bar.
TEST_F(ServerListViewModelTest, UpdateConfigWithoutAnHttpAddressSaysSoEveryTime) {
  QSignalSpy snacks(vm.get(), &ServerListViewModel::snackBarRequested);
  port->publish(withSubscriptionUrls(stateWith({b1}), {"  ", "ftp://x", "tamrik://local-json"}));
  vm->refreshSubscription();
  vm->refreshSubscription();
  EXPECT_TRUE(port->importCalls.isEmpty());
  ASSERT_EQ(snacks.size(), 2);
  EXPECT_EQ(snacks[1][0].toString(), "No links in subscription list to refresh");
}

// With hold set the import stays pending, so the second tap lands while updating() is true and is
// dropped: only one import is recorded after release.
TEST_F(ServerListViewModelTest, UpdateConfigRunsOnceAtATimeAndClearsItsFlagOnEveryWayOut) {
  QSignalSpy snacks(vm.get(), &ServerListViewModel::snackBarRequested);
  port->publish(withSubscriptionUrls(stateWith({b1}), {kA}));
  port->hold = true;
  vm->refreshSubscription();
  EXPECT_TRUE(vm->updating());
  EXPECT_EQ(vm->updateLabel(), "Updating...");
  vm->refreshSubscription();
  port->release();
  EXPECT_EQ(port->importCalls.size(), 1);
  EXPECT_FALSE(vm->updating());
  ASSERT_EQ(snacks.size(), 1);
  // The snack bar shows the message of the import's answer.
  EXPECT_EQ(snacks[0][0].toString(), port->importAnswer.message);

  // An import that throws still clears the updating flag, and it was called, not skipped.
  port->throwOnImport = true;
  vm->refreshSubscription();
  EXPECT_FALSE(vm->updating());
  EXPECT_EQ(port->importCalls.size(), 2);
}

// A tick sends a sweep only when a state exists, the controller is not measuring in the
// foreground, and there are servers.
TEST_F(ServerListViewModelTest, TheTickSkipsWhileTheLastBackgroundSweepRuns) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int calls;
  };
  const Case cases[] = {
      {"no state yet", [&] { port->published = false; }, 0},
      {"the controller measures in the foreground",
       [&] {
         ProfileUiStatePatch busy;
         busy.isRefreshingPings = true;
         port->publish(stateWith({b1}).copyWith(busy));
       },
       0},
      {"no servers", [&] { port->publish(stateWith({})); }, 0},
      {"servers", [&] { port->publish(stateWith({b1, b2, b1})); }, 1},
  };
  for (const auto& c : cases) {
    port->pingCalls.clear();
    c.setup();
    vm->_onAutoPingTick();
    ASSERT_EQ(port->pingCalls.size(), c.calls) << c.name;
  }
  // The last case's sweep: every server once, in list order, in the background.
  port->pingCalls.clear();
  // Holding the pings leaves this sweep unfinished, so the next two ticks find it running and send
  // nothing.
  port->holdPings = true;
  vm->_onAutoPingTick();
  ASSERT_EQ(port->pingCalls.size(), 1);
  EXPECT_EQ(port->pingCalls[0].first, QStringList({"b1", "b2"}));
  EXPECT_TRUE(port->pingCalls[0].second);
  vm->_onAutoPingTick();
  vm->_onAutoPingTick();
  EXPECT_EQ(port->pingCalls.size(), 1);
  EXPECT_TRUE(vm->backgroundSweepRunning());
  // Releasing ends the sweep and lowers backgroundSweepRunning, so the next tick starts a new one.
  port->releasePings();
  EXPECT_FALSE(vm->backgroundSweepRunning());
  vm->_onAutoPingTick();
  EXPECT_EQ(port->pingCalls.size(), 2);
}

// The button and the page being shown each send a foreground measurement (second is false); the
// page's may come later, hence the wait of up to five seconds.
TEST_F(ServerListViewModelTest, ThePingButtonAndTheFirstFrameMeasureInTheForeground) {
  port->publish(stateWith({b1, b2}));
  vm->refreshPings();
  vm->pageShown();
  tamrik::test::spinUntil([&] { return port->pingCalls.size() == 2; }, 5s);
  ASSERT_EQ(port->pingCalls.size(), 2);
  for (const auto& call : port->pingCalls) {
    EXPECT_EQ(call.first, QStringList({"b1", "b2"}));
    EXPECT_FALSE(call.second);
  }
}

// The import publishes its servers before it writes their stored ids; the list
// groups again once the controller says the writes are done.
TEST_F(ServerListViewModelTest, RegroupsWhenTheImportHasWrittenItsIds) {
  // No stored ids yet, so both servers land in the local card.
  port->publish(withSubscriptionUrls(stateWith({b1, b2}), {kB}));
  EXPECT_EQ(groupIds(), QStringList{"local"});
  // The stores now hold kB's ids in the order b2, b1; announcing the writes makes the list
  // regroup, and that stored order becomes the row order.
  port->stores.serverIds.insert(kB, {"b2", "b1"});
  port->announceStores();
  ASSERT_EQ(model().groups().size(), 1);
  EXPECT_TRUE(model().groups()[0].id.startsWith("sub_0_"));
  EXPECT_EQ(rowIds(), QStringList({"", "b2", "b1"}));
}

// A read that throws and a read held past the 20 ms limit must both end with the servers in one
// local card.
TEST_F(ServerListViewModelTest, AFailedOrSlowReadShowsTheServersUngrouped) {
  struct Case {
    const char* name;
    bool throws, holds;
  };
  const Case cases[] = {{"the read fails", true, false}, {"the read is slower than the limit", false, true}};
  for (const auto& c : cases) {
    // Each case builds its own port and page so the held read cannot reach the fixture's view
    // model; page is declared after local and so is destroyed first.
    FakeControllerPort local;
    local.stores.serverIds.insert(kB, {"b1"});
    local.throwOnStores = c.throws;
    local.holdStores = c.holds;
    ServerListViewModel page;
    page.setAvatarStore(nullptr);
    page.setStoresReadLimit(20ms);
    page.setPort(&local);
    local.publish(withSubscriptionUrls(stateWith({b1, b2}), {kB}));
    // spinUntil is needed because the slow case only ends once the limit has passed.
    ASSERT_TRUE(tamrik::test::spinUntil([&] { return page.listState() == ServerListViewModel::Groups; }, 5s)) << c.name;
    ASSERT_EQ(page.groupModel()->groups().size(), 1) << c.name;
    EXPECT_EQ(page.groupModel()->groups()[0].id, "local") << c.name;
    EXPECT_EQ(page.groupModel()->groups()[0].servers.size(), 2) << c.name;
    // The held read is let go before the page and port go out of scope.
    local.releaseStores();
  }
}

// A ping change starts one grouping run; while its stored-id read is held, the shown groups stay,
// with no spinner, and the row still reads 42 ms.
TEST_F(ServerListViewModelTest, APingChangeRegroupsOnceAndKeepsTheOldGroupsUntilThen) {
  port->publish(twoSubscriptions());
  ASSERT_EQ(vm->listState(), ServerListViewModel::Groups);
  const int runs = vm->groupingRuns();
  QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
  port->holdStores = true;
  port->publish(withSubscriptionUrls(stateWith({b1.copyWith(35), b2}, QString("b1")), {kA, kB}));
  EXPECT_EQ(vm->groupingRuns(), runs + 1);
  EXPECT_EQ(vm->listState(), ServerListViewModel::Groups);  // no spinner over shown groups
  const int row = model().serverRow("b1");
  EXPECT_EQ(model().data(model().index(row), ServerGroupModel::PingTextRole).toString(), "42 ms");
  // Once the read ends the same row shows 35 ms through a data change, with no model reset.
  port->releaseStores();
  EXPECT_EQ(model().data(model().index(row), ServerGroupModel::PingTextRole).toString(), "35 ms");
  EXPECT_EQ(reset.size(), 0);
}

// The first run is held and the second delivered at once; when the first ends later its result
// must not replace the newer rows.
TEST_F(ServerListViewModelTest, ARunThatEndsAfterANewerOneIsDropped) {
  port->publish(twoSubscriptions());
  port->holdStores = true;
  port->publish(withSubscriptionUrls(stateWith({makeServer("old", "Old")}), {kA, kB}));  // held
  EXPECT_EQ(vm->listState(), ServerListViewModel::Groups);
  port->holdStores = false;
  port->publish(withSubscriptionUrls(stateWith({b2}), {kA, kB}));  // delivered at once
  EXPECT_EQ(rowIds(), QStringList({"", "b2"}));
  port->releaseStores();  // the older run ends last
  EXPECT_EQ(rowIds(), QStringList({"", "b2"}));
}

// A tap is checked against the latest state, not the rows on screen: b2 still has a row but is no
// longer a server, so only n1 is selected.
TEST_F(ServerListViewModelTest, ARowTapSelectsFromTheCurrentState) {
  port->publish(twoSubscriptions());
  ASSERT_NE(model().serverRow("b2"), -1);
  // The state moves on (an import replaced the servers) before the groups do.
  port->holdStores = true;
  port->publish(withSubscriptionUrls(stateWith({makeServer("n1", "New")}), {kA, kB}));
  ASSERT_NE(model().serverRow("b2"), -1);
  vm->selectServerById("b2");
  EXPECT_TRUE(port->selectedIds.isEmpty());
  vm->selectServerById("n1");
  EXPECT_EQ(port->selectedIds, QStringList{"n1"});
  port->releaseStores();
}

// Only the selected id changes, so nothing is regrouped; the two data changes are b1's row losing
// the highlight and b2's row gaining it.
TEST_F(ServerListViewModelTest, ASelectionChangeMovesTheHighlightWithoutRegrouping) {
  port->publish(twoSubscriptions());
  const int runs = vm->groupingRuns();
  QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
  ProfileUiStatePatch patch;
  auto record = *port->current.profile;
  record.selectedServerId = QString("b2");
  patch.profile = record;
  port->publish(port->current.copyWith(patch));
  EXPECT_EQ(vm->groupingRuns(), runs);  // same ids, pings and addresses
  EXPECT_EQ(reset.size(), 0);
  EXPECT_EQ(changed.size(), 2);
  EXPECT_EQ(model().data(model().index(model().serverRow("b2")), ServerGroupModel::HighlightRole).toInt(),
            int(RowHighlight::selected));
  EXPECT_EQ(model().data(model().index(model().serverRow("b1")), ServerGroupModel::HighlightRole).toInt(),
            int(RowHighlight::plain));
}

// While connected the controller publishes every second for the traffic alone.
TEST_F(ServerListViewModelTest, UsageOnlyPublicationsCostNothing) {
  auto state = twoSubscriptions();
  ProfileUiStatePatch up;
  up.connectionState = VpnConnectionState::connected;
  up.connectedServerId = QString("b1");
  port->publish(state.copyWith(up));
  const int runs = vm->groupingRuns();
  const int reads = port->storeReads;
  QSignalSpy texts(vm.get(), &ServerListViewModel::textsChanged);
  QSignalSpy list(vm.get(), &ServerListViewModel::listStateChanged);
  QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
  for (int i = 1; i <= 50; ++i) {
    ProfileUiStatePatch usage;
    usage.sessionUsage = SessionUsage{i * 1000, i * 100, 1};
    port->publish(port->current.copyWith(usage));
  }
  // None of them regroups, reads the stores, or emits any text, list or row signal.
  EXPECT_EQ(vm->groupingRuns(), runs);
  EXPECT_EQ(port->storeReads, reads);
  EXPECT_EQ(texts.size() + list.size() + changed.size() + reset.size(), 0);
}

// A core that stops while a server is selected leaves a notice whose message ends with the core's
// own line, after a line break.
TEST_F(ServerListViewModelTest, ACoreThatStoppedWhileConnectedShowsANoticeWithItsLine) {
  port->publish(stateWith({b1}, QString("b1")));
  emit port->coreStopped(QString("FATAL[0042] router: lost"));
  ASSERT_TRUE(vm->noticeSlot()->hasNotice());
  EXPECT_EQ(vm->noticeSlot()->title(), "Connection lost");
  EXPECT_TRUE(vm->noticeSlot()->message().endsWith("\nFATAL[0042] router: lost"));
}

// A failed toggle answer raises a notice; while connecting the button is disabled, so a tap is
// ignored and the notice stays until the state is connected.
TEST_F(ServerListViewModelTest, AFailedConnectShowsANoticeUntilTheConnectionComesUp) {
  port->publish(stateWith({b1}, QString("b1")));
  port->toggleAnswer = QString("Windows start-up failed: core exited");
  vm->connectTapped();
  EXPECT_EQ(port->toggleCalls, 1);
  ASSERT_TRUE(vm->noticeSlot()->hasNotice());
  port->publish(stateWith({b1}, QString("b1"), VpnConnectionState::connecting));
  EXPECT_FALSE(vm->connectEnabled());
  vm->connectTapped();
  EXPECT_EQ(port->toggleCalls, 1);
  EXPECT_TRUE(vm->noticeSlot()->hasNotice());
  port->publish(stateWith({b1}, QString("b1"), VpnConnectionState::connected, QString("b1")));
  EXPECT_FALSE(vm->noticeSlot()->hasNotice());
  EXPECT_EQ(vm->connectTitle(), "Connected");
}

// A language change alone retitles the local card and its summary and changes the page title.
TEST_F(ServerListViewModelTest, GroupTextsFollowTheLanguage) {
  port->publish(stateWith({b1}));
  ASSERT_EQ(groupIds(), QStringList{"local"});
  EXPECT_EQ(model().data(model().index(0), ServerGroupModel::TitleRole).toString(), "Local servers");
  port->publish(tamrik::test::withLanguage(stateWith({b1}), "ru"));
  EXPECT_EQ(model().data(model().index(0), ServerGroupModel::TitleRole).toString(),
            QString::fromUtf8("Локальные серверы"));
  EXPECT_EQ(model().data(model().index(0), ServerGroupModel::SummaryRole).toString(),
            QString::fromUtf8("42 ms  -  серверов: 1"));
  EXPECT_EQ(vm->titleText(), QString::fromUtf8("Серверы"));
}

// Many servers are grouped on a worker: a sweep's new latencies still arrive as
// changed rows of the same cards, a collapsed card stays collapsed, and a
// grouping that a newer one overtook is dropped.
TEST_F(ServerListViewModelTest, ManyServersRegroupOnAWorkerInPlace) {
  // Stored ids cover all but the last two servers, so there are two cards: the subscription with
  // count - 2 rows and a local card with two, which is then collapsed.
  const int count = int(ServerListViewModel::kOffThreadGroupingFrom) + 100;
  QList<Server> servers;
  QStringList ids;
  for (int i = 0; i < count; ++i) {
    servers << makeServer(QString("s%1").arg(i), QString("Server %1").arg(i), "DE", "Berlin", 40);
    ids << servers.last().id;
  }
  port->stores.serverIds.insert(kA, ids.mid(0, count - 2));
  auto state = withSubscriptionUrls(stateWith(servers), {kA});
  port->publish(state);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return vm->listState() == ServerListViewModel::Groups; }, 10s));
  ASSERT_EQ(groupIds().size(), 2);
  vm->toggleGroup("local");
  QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
  const int runs = vm->groupingRuns();
  // A sweep publishes every server again with one new ping.
  auto sweep = [&](int ping) {
    QList<Server> measured;
    for (const Server& server : servers) measured << server.copyWith(ping);
    ProfileUiStatePatch patch;
    patch.mapServers = measured;
    port->publish(port->current.copyWith(patch));
  };
  // Two sweeps start two worker runs; only the newer one's 55 ms must end up on screen.
  sweep(70);  // overtaken before it is delivered
  sweep(55);
  EXPECT_EQ(vm->groupingRuns(), runs + 2);
  const int row = model().serverRow("s0");
  ASSERT_TRUE(tamrik::test::spinUntil(
      [&] { return model().data(model().index(row), ServerGroupModel::PingTextRole).toString() == "55 ms"; }, 10s));
  EXPECT_EQ(reset.size(), 0);
  EXPECT_FALSE(model().isExpanded("local"));
  // The subscription header and its rows, plus the collapsed local header, so no rows came back;
  // the hidden servers still got 55 ms.
  EXPECT_EQ(model().rowCount(), 1 + (count - 2) + 1);
  EXPECT_EQ(model().groups()[1].servers.last().ping, 55);
}

// Many servers are not walked on the window thread to decide whether to group:
// the list already grouped is left alone, and any other list (here the same ids
// and latencies, one server renamed) is grouped and compared on a worker; of
// two such lists the newer one is shown, its change made in place.
TEST_F(ServerListViewModelTest, ManyServersRegroupOnlyForAnotherListAndTheNewestWins) {
  // All ids are stored under kA, so there is a single card of count rows and s0 is selected.
  const int count = int(ServerListViewModel::kOffThreadGroupingFrom) + 10;
  QList<Server> servers;
  QStringList ids;
  for (int i = 0; i < count; ++i) {
    servers << makeServer(QString("s%1").arg(i), QString("Server %1").arg(i), "DE", "Berlin", 40);
    ids << servers.last().id;
  }
  port->stores.serverIds.insert(kA, ids);
  port->publish(withSubscriptionUrls(stateWith(servers, QString("s0")), {kA}));
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return vm->listState() == ServerListViewModel::Groups; }, 10s));
  ASSERT_EQ(groupIds().size(), 1);
  const int runs = vm->groupingRuns();
  QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);

  // The same list with another selection: the highlight moves, nothing is grouped.
  auto record = *port->current.profile;
  record.selectedServerId = QString("s1");
  ProfileUiStatePatch selection;
  selection.profile = record;
  port->publish(port->current.copyWith(selection));
  EXPECT_EQ(vm->groupingRuns(), runs);
  EXPECT_EQ(model().data(model().index(model().serverRow("s1")), ServerGroupModel::HighlightRole).toInt(),
            int(RowHighlight::selected));

  // Replaces s3 with a renamed copy, keeping id and ping, and returns the name the row is expected
  // to show.
  const auto renamed = [&](const QString& name) {
    QList<Server> next = servers;
    next[3] = makeServer("s3", name, "DE", "Berlin", 40);
    ProfileUiStatePatch patch;
    patch.mapServers = next;
    port->publish(port->current.copyWith(patch));
    return next[3].cleanName();
  };
  // Two renames start two worker runs; the first is overtaken, and the second's name is applied to
  // s3's row in place.
  renamed("First rename");  // overtaken before it is delivered
  const QString shown = renamed("Second rename");
  EXPECT_EQ(vm->groupingRuns(), runs + 2);
  const int row = model().serverRow("s3");
  ASSERT_TRUE(tamrik::test::spinUntil(
      [&] { return model().data(model().index(row), ServerGroupModel::NameRole).toString() == shown; }, 10s));
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return vm->listState() == ServerListViewModel::Groups; }, 10s));
  EXPECT_EQ(model().groups()[0].servers[3].name, "Second rename");
  EXPECT_EQ(reset.size(), 0);
  // One header and every server, with no reset, so the change did not rebuild the list.
  EXPECT_EQ(model().rowCount(), 1 + count);
}

// kA's stored a1 is not among the servers, so the first card is kB's, collapsed here to its header
// alone.
TEST_F(ServerListViewModelTest, CollapsedGroupsStayCollapsedAcrossRegroupings) {
  port->publish(twoSubscriptions());
  const QString id = model().groups()[0].id;
  vm->toggleGroup(id);
  EXPECT_EQ(rowIds(), QStringList({""}));
  // The new list adds l1, which no address stores, so the rows are kB's collapsed header, then an
  // open local card.
  port->publish(withSubscriptionUrls(stateWith({b1, b2, makeServer("l1", "Local")}), {kA, kB}));
  EXPECT_EQ(rowIds(), QStringList({"", "", "l1"}));  // the subscription card stays collapsed; the new local one opens
  EXPECT_FALSE(model().isExpanded(id));
}

}  // namespace
