// The onboarding over the real controller and the router's real guards: where
// "/login" and "/onboarding" lead before and after the onboarding, and what
// finishing it stores.

#include <gtest/gtest.h>

#include <memory>

#include "app/bootstrap/app_wiring.h"
#include "app/router/app_route_paths.h"
#include "app/router/app_router.h"
#include "engine/controller/auth_notifier.h"
#include "engine/controller/road/import_text.h"
#include "engine/controller/road/road_controller_fixture.h"
#include "support/async_test.h"
#include "ui/home/notifier_controller_port.h"
#include "ui/onboarding/onboarding_view_model.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::spinUntil;

// start must run before openOnboarding, because the view model is wired to the router and port
// that start creates.
struct Routing {
  test::RoadHarness h;
  std::shared_ptr<ProfileNotifier> notifier;
  std::shared_ptr<AuthNotifier> auth = std::make_shared<AuthNotifier>();
  std::unique_ptr<AppRouter> router;
  std::unique_ptr<ui::NotifierControllerPort> port;

  // A controller started over the stores as they are, and a router over it.
  void start() {
    notifier = h.startedRoad();
    // The router uses the app's real redirect guards over this notifier and auth state.
    router = std::make_unique<AppRouter>(makeAppRedirect(redirectServicesFor(notifier, auth)));
    router->start();
    port = std::make_unique<ui::NotifierControllerPort>(notifier.get());
  }
  std::unique_ptr<ui::OnboardingViewModel> openOnboarding() {
    auto vm = std::make_unique<ui::OnboardingViewModel>();
    // A short success pause lets finish lead to navigation within the test's wait.
    vm->setSuccessPause(10ms);
    vm->setPort(port.get());
    // The view model's navigation requests go straight to the real router.
    QObject::connect(vm.get(), &ui::OnboardingViewModel::goRequested, router.get(), &AppRouter::go);
    return vm;
  }
};

TEST(OnboardingRouting, LoginLeadsToOnboardingUntilItIsDoneThenToTheChosenStartView) {
  struct Case {
    const char* name;
    bool storedMap;
    QString startView;
  };
  // A fresh profile starts on /servers, while one with map mode stored starts on /map.
  const Case cases[] = {{"fresh profile", false, "/servers"}, {"map view stored", true, "/map"}};
  for (const Case& c : cases) {
    Routing r;
    r.start();
    if (c.storedMap) runTask(r.notifier->setMapMode(true));
    ASSERT_TRUE(r.notifier->value().has_value());
    EXPECT_FALSE(r.notifier->state().onboardingSeen);

    r.router->go(AppRoutePaths::login);
    EXPECT_EQ(r.router->location(), "/onboarding") << c.name;

    auto vm = r.openOnboarding();
    ASSERT_TRUE(vm->finishEnabled()) << c.name;
    // Finishing stores the onboarding flag, and the router then leaves for the start view.
    vm->finish();
    ASSERT_TRUE(spinUntil([&] { return r.router->location() == c.startView; }, 10s))
        << c.name << ": " << r.router->location().toStdString();
    EXPECT_TRUE(r.notifier->state().onboardingSeen) << c.name;
    EXPECT_EQ(r.notifier->state().defaultMapMode, c.storedMap) << c.name;

    // Once the flag is set, both /login and /onboarding redirect to the start view.
    r.router->go(AppRoutePaths::login);
    EXPECT_EQ(r.router->location(), c.startView) << c.name;
    r.router->go(AppRoutePaths::onboarding);
    EXPECT_EQ(r.router->location(), c.startView) << c.name;

    // The flag is kept: a new run goes straight to the start view.
    vm.reset();
    // The view model, router and port go before the notifier, because the port and view model were
    // given raw pointers. A new start then reads the same harness stores again.
    r.router.reset();
    r.port.reset();
    r.notifier.reset();
    r.start();
    r.router->go(AppRoutePaths::login);
    EXPECT_EQ(r.router->location(), c.startView) << c.name;
  }
}

// The link passes the view model's own input check, but the controller refuses it. The button then
// offers Retry, and the onboarding is not marked as seen.
TEST(OnboardingRouting, AnAppLinkTheParserCannotConvertMeetsTheControllersRefusal) {
  Routing r;
  r.start();
  auto vm = r.openOnboarding();
  vm->inputChanged(QStringLiteral("tamrik://open/abc"));
  ASSERT_TRUE(vm->importEnabled());
  vm->importLink(QStringLiteral("tamrik://open/abc"));
  // Importing is asynchronous, so the test waits for it to end before checking the outcome.
  ASSERT_TRUE(spinUntil([&] { return !vm->importing(); }, 10s));
  EXPECT_EQ(vm->importButtonLabel(), "Retry");
  EXPECT_EQ(vm->importError(), controller::import_text::kOnlySubscriptionLinks);
  EXPECT_FALSE(r.notifier->state().onboardingSeen);
}

}  // namespace
}  // namespace tamrik
