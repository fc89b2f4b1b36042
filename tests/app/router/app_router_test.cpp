/*
 * Tests the router: how route paths encode server ids, which page chain and shell branch a
 * location matches, the redirect guards, and navigation that keeps a separate stack for each shell
 * branch. RedirectFixture stands in for the controller by recording magic-link and pending-import
 * calls and by returning the sign-in state and profile flags set on it. The navigation tests check
 * the root and branch stacks, the location and the emitted signals after each go, push and pop.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/router/app_route_paths.h"
#include "app/router/app_router.h"
#include "app/router/route_guards.h"
#include "support/async_test.h"

using namespace tamrik;

namespace {

// Reduces a stack to its route names so whole stacks compare in one assertion.
QStringList names(const QList<RouteEntry>& stack) {
  QStringList out;
  for (const RouteEntry& e : stack) out << e.name;
  return out;
}

// The redirect over recorded controller calls.
struct RedirectFixture {
  bool authenticated = true;
  std::optional<RouterProfileFlags> flags;
  QStringList pendingImports;
  int magicLinkCalls = 0;

  // Each call builds a fresh redirect whose callbacks read the fixture's fields when they run, so
  // fields changed after building still take effect.
  RouteRedirect redirect() {
    AppRedirectServices services;
    services.loginWithMagicLink = [this] { ++magicLinkCalls; };
    services.setPendingImportUrl = [this](const QString& url) { pendingImports << url; };
    services.profileFlags = [this] { return flags; };
    services.isAuthenticated = [this] { return authenticated; };
    return makeAppRedirect(services);
  }
};

}  // namespace

TEST(AppRoutePathsTest, SpeedTestIdIsEncodedAndDecodedBack) {
  EXPECT_EQ(AppRoutePaths::speedtest("abc"), "/speedtest/abc");
  // Ids holding slashes, brackets, query and fragment characters, spaces and Cyrillic round-trip
  // through speedtest() and match(). The literal %41 also comes back unchanged, which shows a
  // percent sign is itself encoded.
  const QStringList ids = {"abc", "vless-[2001:db8::1]:443", "a/b?c#d", "name with spaces", "ключ", "%41"};
  for (const QString& id : ids) {
    const QString location = AppRoutePaths::speedtest(id);
    const RouteMatch match = AppRouter::match(location);
    ASSERT_FALSE(match.shell) << id.toStdString();
    ASSERT_EQ(match.chain.size(), 1);
    EXPECT_EQ(match.chain.first().name, "speedtest");
    EXPECT_EQ(match.chain.first().params.value("serverId").toString(), id) << location.toStdString();
  }
  // An empty id after the prefix gives no server id.
  EXPECT_FALSE(AppRoutePaths::speedtestServerId("/speedtest/").has_value());
}

TEST(AppRouterMatch, RoutesAndTheirStacks) {
  struct Case {
    const char* location;
    bool shell;
    int branch;
    QStringList chain;
  };
  // Shell routes report their branch (map 0, servers 1, settings 2), and settings children stack
  // on the settings page. Login, register and onboarding have no shell and branch -1. A trailing
  // slash or a query is ignored, while unknown, empty or too-long paths, and /speedtest without an
  // id, fall to the map.
  const Case cases[] = {
      {"/login", false, -1, {"login"}},
      {"/register", false, -1, {"register"}},
      {"/onboarding", false, -1, {"onboarding"}},
      {"/map", true, 0, {"map"}},
      {"/map?token=x", true, 0, {"map"}},
      {"/map/", true, 0, {"map"}},
      {"/servers", true, 1, {"servers"}},
      {"/settings", true, 2, {"settings"}},
      {"/settings/core", true, 2, {"settings", "settings-core"}},
      {"/settings/tunnel", true, 2, {"settings", "settings-tunnel"}},
      {"/settings/interface", true, 2, {"settings", "settings-interface"}},
      {"/settings/bypass", true, 2, {"settings", "settings-bypass"}},
      {"/settings/logs", true, 2, {"settings", "settings-logs"}},
      // Locations that match no route lead to the map.
      {"/nowhere", true, 0, {"map"}},
      {"/", true, 0, {"map"}},
      {"", true, 0, {"map"}},
      {"/settings/core/extra", true, 0, {"map"}},
      {"/speedtest", true, 0, {"map"}},
  };
  for (const Case& c : cases) {
    const RouteMatch match = AppRouter::match(c.location);
    EXPECT_EQ(match.shell, c.shell) << c.location;
    EXPECT_EQ(match.branch, c.branch) << c.location;
    EXPECT_EQ(names(match.chain), c.chain) << c.location;
  }
}

TEST(AppRouterRedirect, GuardsTable) {
  struct Case {
    const char* location;
    bool authenticated;
    std::optional<RouterProfileFlags> flags;
    std::optional<QString> expected;
  };
  // The cases show the first flag deciding whether onboarding was seen and the second whether home
  // is the map rather than the server list.
  const RouterProfileFlags seenMap{true, true};
  const RouterProfileFlags seenServers{true, false};
  const RouterProfileFlags notSeen{false, true};
  // Signed in, /login goes to onboarding or home, and /onboarding goes home once onboarding is
  // seen. Missing flags count as not seen. Signed out, every route goes to /login except /login
  // itself.
  const Case cases[] = {
      {"/map", true, seenMap, std::nullopt},
      {"/login", true, notSeen, "/onboarding"},
      {"/login", true, seenMap, "/map"},
      {"/login", true, seenServers, "/servers"},
      {"/onboarding", true, seenMap, "/map"},
      {"/onboarding", true, seenServers, "/servers"},
      {"/onboarding", true, notSeen, std::nullopt},
      {"/onboarding", true, std::nullopt, std::nullopt},  // no state: not seen
      {"/login", true, std::nullopt, "/onboarding"},
      {"/map", false, seenMap, "/login"},
      {"/settings/core", false, std::nullopt, "/login"},
      {"/login", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    RedirectFixture f;
    f.authenticated = c.authenticated;
    f.flags = c.flags;
    EXPECT_EQ(f.redirect()(c.location), c.expected) << c.location;
  }
  // Home before any state is the server list.
  EXPECT_EQ(OnboardingGuard::redirect(false, true, "/login", true), "/servers");
}

TEST(AppRouterRedirect, ImportLinkBecomesPendingImportWhateverTheSignInState) {
  for (bool authenticated : {true, false}) {
    RedirectFixture f;
    f.authenticated = authenticated;
    // The import link is stored as one pending https address, and the user lands on the map
    // whether signed in or not.
    const auto result = f.redirect()("tamrik://import/abc");
    EXPECT_EQ(result, "/map");
    ASSERT_EQ(f.pendingImports.size(), 1);
    EXPECT_TRUE(f.pendingImports.first().startsWith("https://")) << f.pendingImports.first().toStdString();
  }
}

TEST(AppRouterRedirect, TokenQueryQueuesMagicLinkAndKeepsTheLocation) {
  RedirectFixture f;
  f.flags = RouterProfileFlags{true, true};
  auto redirect = f.redirect();
  // A token query leaves the location as it is. The magic-link call is posted to the event loop,
  // so it is counted only after spinning.
  EXPECT_EQ(redirect("/map?token=x"), std::nullopt);
  EXPECT_EQ(f.magicLinkCalls, 0);  // queued, not run inside the redirect
  test::spinUntil([&] { return f.magicLinkCalls == 1; }, std::chrono::seconds(2));
  EXPECT_EQ(f.magicLinkCalls, 1);
  // An empty token queues nothing, so the count stays at one.
  EXPECT_EQ(redirect("/map?token="), std::nullopt);
  test::spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(f.magicLinkCalls, 1);
}

TEST(AppRouterNavigation, StartsAtMapOrTheDefaultRoute) {
  // The root path starts at the map, while a deep link is kept as the initial location for the
  // redirect to handle.
  EXPECT_EQ(AppRouter::initialLocationFor("/"), "/map");
  EXPECT_EQ(AppRouter::initialLocationFor("tamrik://import/abc"), "tamrik://import/abc");

  AppRouter router;
  router.start();
  EXPECT_EQ(router.location(), "/map");
  EXPECT_EQ(names(router.rootStack()), QStringList{"shell"});
  EXPECT_EQ(names(router.branchStack(0)), QStringList{"map"});
  EXPECT_FALSE(router.canPop());

  RedirectFixture f;
  // Started on the import link, the router records one pending import and settles on the map.
  AppRouter linked(f.redirect(), "tamrik://import/abc");
  linked.start();
  EXPECT_EQ(linked.location(), "/map");
  EXPECT_EQ(f.pendingImports.size(), 1);
}

TEST(AppRouterNavigation, BranchesKeepTheirOwnStacks) {
  AppRouter router;
  router.start();
  QSignalSpy resets(&router, &AppRouter::rootReset);
  QSignalSpy branchPushes(&router, &AppRouter::branchPush);

  // Moving to another shell route switches branch and builds that branch's stack from the match,
  // without resetting the root or emitting branchPush.
  router.go("/settings/core");
  EXPECT_EQ(router.currentBranch(), 2);
  EXPECT_EQ(router.location(), "/settings/core");
  EXPECT_EQ(names(router.branchStack(2)), (QStringList{"settings", "settings-core"}));
  EXPECT_TRUE(router.canPop());
  EXPECT_EQ(resets.count(), 0);        // the shell stays
  EXPECT_EQ(branchPushes.count(), 0);  // a branch built now reads its stack

  router.go("/servers");
  router.go("/map");
  // After all three branches have been shown, switching away has left settings' stack intact.
  EXPECT_EQ(router.visitedBranches(), (QVariantList{true, true, true}));
  EXPECT_EQ(names(router.branchStack(2)), (QStringList{"settings", "settings-core"}));

  // Back to settings: its root page is reused and what was above it goes.
  QSignalSpy popTo(&router, &AppRouter::branchPopTo);
  router.go("/settings");
  EXPECT_EQ(names(router.branchStack(2)), QStringList{"settings"});
  // branchPopTo carries the branch index, 2, and the stack size left after popping, 1.
  ASSERT_EQ(popTo.count(), 1);
  EXPECT_EQ(popTo.first().at(0).toInt(), 2);
  EXPECT_EQ(popTo.first().at(1).toInt(), 1);

  // A child pushed onto the shown branch.
  router.push("/settings/logs");
  EXPECT_EQ(names(router.branchStack(2)), (QStringList{"settings", "settings-logs"}));
  EXPECT_EQ(branchPushes.count(), 1);
  // Popping the child returns to the branch root. A pop with only the root left changes nothing.
  router.pop();
  EXPECT_EQ(router.location(), "/settings");
  EXPECT_FALSE(router.canPop());
  router.pop();  // nothing left to pop
  EXPECT_EQ(router.location(), "/settings");
}

TEST(AppRouterNavigation, TopLevelPagesPushAboveTheShellOrReplaceIt) {
  AppRouter router;
  router.start();
  router.go("/settings/core");
  // A top-level page such as speedtest is pushed over the shell, keeping its decoded id in the
  // entry's params.
  router.push(AppRoutePaths::speedtest("srv/1"));
  EXPECT_EQ(names(router.rootStack()), (QStringList{"shell", "speedtest"}));
  EXPECT_EQ(router.rootStack().last().params.value("serverId").toString(), "srv/1");
  EXPECT_EQ(router.location(), AppRoutePaths::speedtest("srv/1"));
  router.pop();
  EXPECT_EQ(router.location(), "/settings/core");  // the shell was alive underneath

  router.push("/register");
  router.go("/servers");  // back into the shell, the page above it goes
  EXPECT_EQ(names(router.rootStack()), QStringList{"shell"});
  EXPECT_EQ(router.currentBranch(), 1);

  QSignalSpy resets(&router, &AppRouter::rootReset);
  // A non-shell page replaces the whole root stack, dropping the shell and its visited flags.
  // Returning to a shell route builds a fresh shell with empty branch stacks, and each of the two
  // replacements emits rootReset.
  router.go("/login");
  EXPECT_EQ(names(router.rootStack()), QStringList{"login"});
  EXPECT_EQ(router.visitedBranches(), (QVariantList{false, false, false}));
  router.go("/map");
  EXPECT_EQ(names(router.rootStack()), QStringList{"shell"});
  EXPECT_EQ(names(router.branchStack(1)), QStringList());  // a new shell starts empty
  EXPECT_EQ(resets.count(), 2);

  // An unknown location lands on the map.
  router.go("/does-not-exist");
  EXPECT_EQ(router.location(), "/map");
}
