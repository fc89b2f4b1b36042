// The download a start runs for its emptied server list: when it runs, which
// address it takes (the card's refresh's), the pages' spinners meanwhile, and
// its message shown once. First over a fake controller, then over the real one
// and a loopback subscription server.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "engine/controller/road/road_controller_fixture.h"
#include "support/async_test.h"
#include "ui/controller/profile_adapter.h"
#include "ui/home/home_view_model.h"
#include "ui/home/startup_refresh.h"
#include "ui/servers/server_list_view_model.h"
#include "ui/support/fake_controller_port.h"

using namespace std::chrono_literals;
using tamrik::ImportResult;
using tamrik::ProfileUiState;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::stateWith;
using tamrik::test::withSubscriptionUrls;
using tamrik::ui::HomeViewModel;
using tamrik::ui::ServerListViewModel;
using tamrik::ui::StartupRefresh;

namespace {

// The pages over one port, and every snack bar they asked for.
struct Pages {
  explicit Pages(tamrik::ui::ControllerPort* port) {
    home.setPort(port);
    list.setPort(port);
    list.setStoresReadLimit(2s);
    QObject::connect(&home, &HomeViewModel::snackBarRequested, [this](const QString& t) { messages << "home:" + t; });
    QObject::connect(&list, &ServerListViewModel::snackBarRequested,
                     [this](const QString& t) { messages << "list:" + t; });
  }
  HomeViewModel home;
  ServerListViewModel list;
  QStringList messages;
};

// A start downloads every address a refresh could, one after the other, in
// their order; the card's refresh button takes one of them.
TEST(StartupRefresh, RunsOnlyForAnEmptyListWithAnAddressAndTakesEveryStoredAddress) {
  struct Case {
    const char* note;
    QList<tamrik::Server> servers;
    QStringList urls;
    QStringList downloaded;  // at the start
  };
  const Case cases[] = {
      {"one address", {}, {"https://a.example/sub"}, {"https://a.example/sub"}},
      {"several: each in turn",
       {},
       {"https://a.example/sub", "  ", "ftp://x.example/", "HTTPS://B.example/sub"},
       {"https://a.example/sub", "HTTPS://B.example/sub"}},
      {"servers are there", {makeServer("s1", "Berlin")}, {"https://a.example/sub"}, {}},
      {"no address", {}, {}, {}},
      {"no address a refresh can download", {}, {"ftp://x.example/", " "}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ProfileUiState state = withSubscriptionUrls(stateWith(c.servers), c.urls);
    // What the card's refresh button downloads for this state.
    FakeControllerPort card;
    card.publish(state);
    HomeViewModel cardPage;
    cardPage.setPort(&card);
    cardPage.refreshSubscription();
    tamrik::test::spinUntil([&] { return !cardPage.refreshing(); }, 5s);

    FakeControllerPort port;
    port.publish(state);
    Pages pages(&port);
    StartupRefresh::of(&port)->firstFrameShown();
    tamrik::test::spinUntil([&] { return !pages.home.refreshing(); }, 5s);
    if (c.servers.isEmpty() && !card.importCalls.isEmpty()) {
      EXPECT_EQ(port.importCalls, c.downloaded);
      ASSERT_EQ(card.importCalls.size(), 1);
      EXPECT_TRUE(c.downloaded.contains(card.importCalls.first()));
      EXPECT_EQ(pages.messages, QStringList{"home:" + port.importAnswer.message});
      // Nothing is shown yet, so the stored ids (a large list of a large
      // subscription) cannot change the choice and are not read.
      EXPECT_EQ(port.serverIdReads, 0);
    } else {
      EXPECT_EQ(port.importCalls, QStringList());
      EXPECT_EQ(pages.messages, QStringList());
    }
  }
}

TEST(StartupRefresh, RunsOncePerStartAndWaitsForTheFirstState) {
  FakeControllerPort port;
  port.published = false;
  port.current = withSubscriptionUrls(stateWith({}), {"https://a.example/sub"});
  StartupRefresh* refresh = StartupRefresh::of(&port);
  EXPECT_EQ(StartupRefresh::of(&port), refresh);  // the port's one
  refresh->firstFrameShown();
  tamrik::test::spinFor(20ms);
  EXPECT_EQ(port.importCalls, QStringList());  // the state is not there yet
  port.publish(port.current);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return port.importCalls.size() == 1; }, 5s));
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return !refresh->running(); }, 5s));

  // Another frame, another page: still the one download of this start.
  refresh->firstFrameShown();
  Pages later(&port);
  StartupRefresh::of(&port)->firstFrameShown();
  tamrik::test::spinFor(20ms);
  EXPECT_EQ(port.importCalls.size(), 1);
}

TEST(StartupRefresh, ThePagesSpinWhileItRunsAndOneShownPageTellsItsMessage) {
  FakeControllerPort port;
  port.importAnswer = ImportResult{false, "Failed to download subscription. Check URL and internet connection"};
  port.publish(withSubscriptionUrls(stateWith({}), {"https://a.example/sub"}));
  Pages pages(&port);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return pages.list.listState() == ServerListViewModel::Empty; }, 5s));
  QSignalSpy listStates(&pages.list, &ServerListViewModel::listStateChanged);
  pages.home.setShown(false);  // the user is on the server list

  port.hold = true;
  StartupRefresh::of(&port)->firstFrameShown();
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return port.importCalls.size() == 1; }, 5s));
  EXPECT_TRUE(pages.home.refreshing());
  EXPECT_TRUE(pages.list.updating());
  EXPECT_EQ(pages.list.listState(), ServerListViewModel::Loading);
  EXPECT_GE(listStates.size(), 1);
  // The card and "Update config" do not start a second download meanwhile.
  pages.home.refreshSubscription();
  pages.list.refreshSubscription();
  EXPECT_EQ(port.importCalls.size(), 1);

  port.release();
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return !pages.home.refreshing(); }, 5s));
  EXPECT_FALSE(pages.list.updating());
  EXPECT_EQ(pages.list.listState(), ServerListViewModel::Empty);
  EXPECT_EQ(pages.messages, QStringList{"list:" + port.importAnswer.message});
  pages.home.setShown(true);
  EXPECT_EQ(pages.messages.size(), 1);  // once
}

TEST(StartupRefresh, AMessageNoPageShowedWaitsForTheNextPageShown) {
  FakeControllerPort port;
  port.publish(withSubscriptionUrls(stateWith({}), {"https://a.example/sub"}));
  Pages pages(&port);
  pages.home.setShown(false);
  pages.list.setShown(false);  // the user is on the settings
  StartupRefresh::of(&port)->firstFrameShown();
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return port.importCalls.size() == 1 && !pages.home.refreshing(); }, 5s));
  EXPECT_EQ(pages.messages, QStringList());
  pages.home.setShown(true);
  pages.list.setShown(true);
  EXPECT_EQ(pages.messages, QStringList{"home:" + port.importAnswer.message});
}

// The real controller over in-memory stores, started with a subscription address
// stored (as the last run left it) and, as after every start, no servers.
struct LiveStart {
  explicit LiveStart(tamrik::test::ScriptedResponse answer) : LiveStart({{"/sub", std::move(answer)}}) {}
  // Several subscriptions, stored in this order.
  explicit LiveStart(QList<std::pair<QString, tamrik::test::ScriptedResponse>> answers) {
    QStringList quoted;
    for (auto& [path, answer] : answers) {
      subs.route(path, answer);
      quoted << "\"" + subs.url(path) + "\"";
    }
    h.plain->setBool(tamrik::controller_keys::privacySanitized, true);
    h.plain->setBool(tamrik::controller_keys::tgBypassDefaultOff, true);
    tamrik::test::runTask(h.secure->write(tamrik::prefs_keys::subscriptionUrls, "[" + quoted.join(',') + "]"));
    notifier = h.startedRoad();
    adapter = std::make_unique<tamrik::ProfileAdapter>(notifier.get());
    port = tamrik::ui::controllerPortFor(adapter.get());
    pages = std::make_unique<Pages>(port);
  }
  tamrik::test::HttpTestServer subs;
  tamrik::test::RoadHarness h;
  std::unique_ptr<tamrik::ProfileNotifier> notifier;
  std::unique_ptr<tamrik::ProfileAdapter> adapter;
  tamrik::ui::ControllerPort* port = nullptr;
  std::unique_ptr<Pages> pages;
};

TEST(StartupRefreshLive, ALoopbackSubscriptionComesBackWithoutATap) {
  LiveStart live(tamrik::test::ScriptedResponse::text(
      200, tamrik::test::vlessLink(tamrik::test::uuidN(1), "203.0.113.10", 443, "Frankfurt 1") + "\n" +
               tamrik::test::vlessLink(tamrik::test::uuidN(2), "203.0.113.11", 443, "Paris 2")));
  ASSERT_TRUE(live.notifier->state().mapServers.isEmpty());
  ASSERT_EQ(live.notifier->state().profile->subscriptionUrls, QStringList{live.subs.url("/sub")});

  StartupRefresh::of(live.port)->firstFrameShown();
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return live.notifier->state().mapServers.size() == 2; }, 10s));
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return !live.pages->home.refreshing(); }, 10s));
  EXPECT_EQ(live.subs.hits("/sub"), 1);
  EXPECT_EQ(live.pages->messages, QStringList{"home:Imported 2 server(s) from link"});
  EXPECT_TRUE(live.notifier->state().mapServers[0].name.contains("Frankfurt 1"));
  // The servers carry secrets: the plain store holds none of them.
  for (const QString& key : live.h.plain->keys()) {
    const QString value = live.h.plain->getString(key).value_or(QString());
    EXPECT_FALSE(value.contains(tamrik::test::uuidN(1))) << key.toStdString();
  }
}

// Two subscriptions added side by side: a start brings both back, each in its
// group, one download each; one that fails leaves the other's servers shown
// and tells its failure.
TEST(StartupRefreshLive, EveryStoredSubscriptionComesBackInItsGroup) {
  using tamrik::test::ScriptedResponse;
  using tamrik::test::uuidN;
  using tamrik::test::vlessLink;
  const ScriptedResponse first = ScriptedResponse::text(200, vlessLink(uuidN(1), "203.0.113.10", 443, "Frankfurt 1") +
                                                                 "\n" + vlessLink(uuidN(2), "203.0.113.11", 443, "Paris 2"));
  const ScriptedResponse second = ScriptedResponse::text(200, vlessLink(uuidN(3), "203.0.113.12", 443, "Tokyo 3"));
  for (const bool secondFails : {false, true}) {
    SCOPED_TRACE(secondFails ? "the second fails" : "both answer");
    LiveStart live({{"/one", first}, {"/two", secondFails ? ScriptedResponse::text(503, "busy") : second}});
    StartupRefresh::of(live.port)->firstFrameShown();
    // A failing download is tried more than once (the fetcher's attempts).
    ASSERT_TRUE(tamrik::test::spinUntil([&] { return live.subs.hits("/two") >= 1 && !live.pages->home.refreshing(); }, 15s));
    EXPECT_EQ(live.subs.hits("/one"), 1);
    if (!secondFails) {
      EXPECT_EQ(live.subs.hits("/two"), 1);
    }
    const QList<tamrik::Server> shown = live.notifier->state().mapServers;
    ASSERT_EQ(shown.size(), secondFails ? 2 : 3);
    EXPECT_TRUE(shown[0].name.contains("Frankfurt 1"));
    if (!secondFails) {
      EXPECT_TRUE(shown[2].name.contains("Tokyo 3"));
    }
    auto ids = tamrik::test::runTask(live.h.facade()->getSubscriptionServerIds());
    EXPECT_EQ(ids.value(live.subs.url("/one")).value_or(QStringList()), (QStringList{shown[0].id, shown[1].id}));
    if (!secondFails) {
      EXPECT_EQ(ids.value(live.subs.url("/two")).value_or(QStringList()), QStringList{shown[2].id});
      EXPECT_EQ(live.pages->messages, QStringList{"home:Imported 1 server(s) from link"});
    } else {
      EXPECT_EQ(live.pages->messages,
                QStringList{"home:Failed to download subscription. Check URL and internet connection"});
    }
  }
}

TEST(StartupRefreshLive, OfflineOrFailingItTellsTheDownloadsOwnMessageOnce) {
  tamrik::test::ScriptedResponse dropped;
  dropped.dropConnection = true;
  const struct {
    const char* note;
    tamrik::test::ScriptedResponse answer;
  } cases[] = {
      {"the server is busy", tamrik::test::ScriptedResponse::text(503, "busy")},
      {"the connection drops", dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    LiveStart live(c.answer);
    QSignalSpy running(StartupRefresh::of(live.port), &StartupRefresh::runningChanged);
    StartupRefresh::of(live.port)->firstFrameShown();
    ASSERT_TRUE(tamrik::test::spinUntil([&] { return running.size() >= 2 && !live.pages->home.refreshing(); }, 15s));
    EXPECT_TRUE(live.notifier->state().mapServers.isEmpty());
    EXPECT_EQ(live.pages->messages,
              QStringList{"home:Failed to download subscription. Check URL and internet connection"});
    EXPECT_EQ(live.pages->list.listState(), ServerListViewModel::Empty);
  }
}

}  // namespace
