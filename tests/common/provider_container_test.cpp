#include "common/provider_container.h"

#include <gtest/gtest.h>

#include "support/async_test.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

struct Service {
  int id = 0;
};

int g_builds = 0;

const Provider<Service> plainProvider{QStringLiteral("plainProvider"), [](ProviderContainer&) {
                                        ++g_builds;
                                        return std::make_shared<Service>(Service{g_builds});
                                      }};

const AsyncProvider<Service> slowProvider{QStringLiteral("slowProvider"),
                                          [](ProviderContainer&) -> QCoro::Task<std::shared_ptr<Service>> {
                                            ++g_builds;
                                            co_await sleepFor(20ms);
                                            co_return std::make_shared<Service>(Service{g_builds});
                                          }};

const AsyncProvider<Service> failingProvider{QStringLiteral("failingProvider"),
                                             [](ProviderContainer&) -> QCoro::Task<std::shared_ptr<Service>> {
                                               ++g_builds;
                                               co_await sleepFor(10ms);
                                               throw AppError(QStringLiteral("init failed"));
                                             }};

// Reads the failing one: its failure reaches this provider's readers too.
const AsyncProvider<Service> dependentProvider{QStringLiteral("dependentProvider"),
                                               [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<Service>> {
                                                 co_await c.readAsync(failingProvider);
                                                 co_return std::make_shared<Service>();
                                               }};

// A plain provider that reads itself.
extern const Provider<Service> selfProvider;
const Provider<Service> selfProvider{QStringLiteral("selfProvider"), [](ProviderContainer& c) { return c.read(selfProvider); }};

// Two asynchronous providers waiting for each other, after a first wait.
extern const AsyncProvider<Service> cycleB;
const AsyncProvider<Service> cycleA{QStringLiteral("cycleA"), [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<Service>> {
                                      co_await c.readAsync(slowProvider);
                                      std::shared_ptr<Service> b = co_await c.readAsync(cycleB);
                                      co_return b;
                                    }};
const AsyncProvider<Service> cycleB{QStringLiteral("cycleB"), [](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<Service>> {
                                      std::shared_ptr<Service> a = co_await c.readAsync(cycleA);
                                      co_return a;
                                    }};

QCoro::Task<std::shared_ptr<Service>> readBoth(ProviderContainer& c, std::shared_ptr<Service>* first) {
  auto a = c.readAsync(slowProvider);
  auto b = c.readAsync(slowProvider);
  *first = co_await std::move(a);
  std::shared_ptr<Service> second = co_await std::move(b);
  co_return second;
}

QCoro::Task<QStringList> failuresOfTwoReaders(ProviderContainer& c) {
  QStringList texts;
  auto a = c.readAsync(failingProvider);
  auto b = c.readAsync(dependentProvider);
  try {
    co_await std::move(a);
  } catch (const AppError& e) {
    texts.append(e.message());
  }
  try {
    co_await std::move(b);
  } catch (const AppError& e) {
    texts.append(e.message());
  }
  try {
    co_await c.readAsync(failingProvider);
  } catch (const AppError& e) {
    texts.append(e.message());
  }
  co_return texts;
}

class ProviderContainerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_builds = 0; }
};

}  // namespace

TEST_F(ProviderContainerTest, PlainProviderBuildsOnceOnFirstRead) {
  ProviderContainer c;
  EXPECT_EQ(g_builds, 0);
  auto a = c.read(plainProvider);
  auto b = c.read(plainProvider);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(g_builds, 1);
  EXPECT_TRUE(c.isBuilt(&plainProvider));
}

TEST_F(ProviderContainerTest, ConcurrentAsyncReadersShareOneBuild) {
  ProviderContainer c;
  std::shared_ptr<Service> first;
  auto second = test::runTask(readBoth(c, &first));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(g_builds, 1);
  // A later read takes the cached value.
  EXPECT_EQ(test::runTask(c.readAsync(slowProvider)).get(), first.get());
  EXPECT_EQ(g_builds, 1);
}

TEST_F(ProviderContainerTest, AFailedBuildFailsEveryReaderAndIsNotRetried) {
  ProviderContainer c;
  const QStringList texts = test::runTask(failuresOfTwoReaders(c));
  EXPECT_EQ(texts, QStringList({QStringLiteral("init failed"), QStringLiteral("init failed"),
                                QStringLiteral("init failed")}));
  EXPECT_EQ(g_builds, 1);
}

TEST_F(ProviderContainerTest, OverridesReplaceServicesBeforeFirstRead) {
  ProviderContainer c;
  auto fake = std::make_shared<Service>(Service{42});
  c.overrideWithValue(plainProvider, fake);
  c.overrideWith(failingProvider, [](ProviderContainer&) -> QCoro::Task<std::shared_ptr<Service>> {
    co_return std::make_shared<Service>(Service{7});
  });
  EXPECT_EQ(c.read(plainProvider).get(), fake.get());
  EXPECT_EQ(test::runTask(c.readAsync(failingProvider))->id, 7);
  // The dependent provider now builds on the replacement.
  EXPECT_TRUE(test::runTask(c.readAsync(dependentProvider)));
  EXPECT_EQ(g_builds, 0);
}

TEST_F(ProviderContainerTest, DisposeHooksRunOnceNewestFirst) {
  QStringList order;
  const Provider<Service> first{QStringLiteral("first"), [](ProviderContainer&) { return std::make_shared<Service>(); },
                                [&order](Service&) { order.append(QStringLiteral("first")); }};
  const AsyncProvider<Service> second{
      QStringLiteral("second"),
      [](ProviderContainer&) -> QCoro::Task<std::shared_ptr<Service>> { co_return std::make_shared<Service>(); },
      [&order](Service&) { order.append(QStringLiteral("second")); }};
  {
    ProviderContainer c;
    c.read(first);
    test::runTask(c.readAsync(second));
    c.dispose();
    c.dispose();
    EXPECT_EQ(order, QStringList({QStringLiteral("second"), QStringLiteral("first")}));
    EXPECT_THROW(c.read(first), AppError);
  }
  EXPECT_EQ(order.size(), 2);
}

TEST_F(ProviderContainerTest, AProviderReadingItselfThrowsInsteadOfRecursing) {
  ProviderContainer c;
  EXPECT_THROW(c.read(selfProvider), AppError);
}

TEST_F(ProviderContainerTest, AsyncProvidersWaitingForEachOtherFailInsteadOfHanging) {
  ProviderContainer c;
  try {
    test::runTask(c.readAsync(cycleA));
    FAIL() << "no cycle reported";
  } catch (const TimeoutError&) {
    FAIL() << "the cycle hung";
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("cycle"))) << e.message().toStdString();
  }
}
