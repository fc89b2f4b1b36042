/*
 * Tests ServiceLocator's process-wide state. A platform hook and a container can be registered
 * before init(); init() runs the hook once and then reports itself initialized. A hook that throws
 * leaves the locator uninitialized and open to a retry. LocatorFixture resets the locator on entry
 * and exit, and CountingPlatform counts its runs and can be told to throw.
 */
#include "app/service_locator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/bootstrap/bootstrap_app_model.h"
#include "common/errors.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

using namespace tamrik;

namespace {

struct CountingPlatform final : PlatformBootstrapService {
  int runs = 0;
  bool fail = false;
  QCoro::Task<> initialize() override {
    ++runs;
    if (fail) throw AppError(QStringLiteral("platform hook failed"));
    co_return;
  }
};

// Every test starts from an empty locator and leaves one behind.
struct LocatorFixture {
  test::TempDir dir;
  // Resetting in both the constructor and destructor keeps global state from passing from one test
  // to the next.
  LocatorFixture() { ServiceLocator::reset(); }
  ~LocatorFixture() { ServiceLocator::reset(); }
  AppPaths paths() const { return AppPaths::underRoot(dir.path()); }
};

// Returns the message of a std::logic_error thrown by app(), or an empty string when app() returns
// normally. Other exception types are not caught.
QString logicErrorOfApp() {
  try {
    ServiceLocator::app();
  } catch (const std::logic_error& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

}  // namespace

TEST(ServiceLocator, InitRunsThePlatformHookOnceAndKeepsWhatIsRegistered) {
  LocatorFixture f;
  auto platform = std::make_shared<CountingPlatform>();
  auto container = std::make_shared<AppServices>(f.paths());
  ServiceLocator::registerPlatformBootstrapService(platform);
  ServiceLocator::registerContainer(container);
  // A second registration does not replace the first.
  ServiceLocator::registerContainer(std::make_shared<AppServices>(f.paths()));
  // Registering a container does not initialize the locator: app() still throws this logic_error
  // until init() has run.
  EXPECT_EQ(logicErrorOfApp(), "ServiceLocator.init() must be called before requesting app widget.");

  test::runTask(ServiceLocator::init(f.paths()));
  // The second init() does not run the hook again, as runs == 1 below shows.
  test::runTask(ServiceLocator::init(f.paths()));
  EXPECT_TRUE(ServiceLocator::isInitialized());
  EXPECT_EQ(platform->runs, 1);
  EXPECT_EQ(ServiceLocator::container().get(), container.get());
  EXPECT_EQ(ServiceLocator::platformBootstrapService().get(), platform.get());
  // Repeated calls to app() and bootstrapper() return the same instance.
  EXPECT_EQ(&ServiceLocator::app(), &ServiceLocator::app());
  EXPECT_EQ(ServiceLocator::bootstrapper().get(), ServiceLocator::bootstrapper().get());
}

TEST(ServiceLocator, AFailingPlatformHookLeavesItUninitialisedWithTheError) {
  LocatorFixture f;
  auto platform = std::make_shared<CountingPlatform>();
  platform->fail = true;
  ServiceLocator::registerPlatformBootstrapService(platform);
  // What main reports on standard error before it ends with a non-zero code.
  QString reason;
  try {
    test::runTask(ServiceLocator::init(f.paths()));
  } catch (...) {
    reason = errorTextForm(std::current_exception());
  }
  EXPECT_TRUE(reason.contains("platform hook failed")) << reason.toStdString();
  EXPECT_FALSE(ServiceLocator::isInitialized());
  // While the locator is uninitialized, app() keeps throwing its logic_error.
  EXPECT_FALSE(logicErrorOfApp().isEmpty());
  // A later init tries again.
  platform->fail = false;
  test::runTask(ServiceLocator::init(f.paths()));
  EXPECT_TRUE(ServiceLocator::isInitialized());
  // The count covers both the failed run and the successful retry.
  EXPECT_EQ(platform->runs, 2);
}
