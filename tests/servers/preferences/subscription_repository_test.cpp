/*
 * Tests SubscriptionRepository against an InMemoryKeyValueStore and a FakeClock. The fixture
 * records every stateChanged emission, so a test can count publishes as well as check the state.
 * The cases cover an empty store, stored numbers with their range rules and wrong types, and
 * applyRemoteInfo writing all four keys and deriving the plan period from the time to expiry. They
 * also cover the rounding in remainingDays, store write failures, and dispose stopping further
 * publishes.
 */
#include <gtest/gtest.h>

#include "common/errors.h"
#include "platform/json_file_key_value_store.h"
#include "servers/preferences/subscription_repository.h"
#include "support/async_test.h"
#include "support/fake_clock.h"

namespace tamrik {
namespace {

// One day in milliseconds, the unit of the clock and of the expiry times.
constexpr qint64 kDay = 86'400'000;

class SubscriptionRepositoryTest : public ::testing::Test {
 protected:
  SubscriptionRepositoryTest() {
    QObject::connect(&repo, &SubscriptionRepository::stateChanged,
                     [this](const SubscriptionState& s) { published.append(s); });
  }
  test::FakeClock clock;
  std::shared_ptr<InMemoryKeyValueStore> store = std::make_shared<InMemoryKeyValueStore>();
  SubscriptionRepository repo{store, clock};
  QList<SubscriptionState> published;
};

TEST_F(SubscriptionRepositoryTest, NothingStoredGivesTheInitialStateOnce) {
  const auto s = repo.refresh();
  EXPECT_EQ(s, SubscriptionState{});
  ASSERT_EQ(published.size(), 1);
  EXPECT_EQ(published[0], SubscriptionState{});
}

TEST_F(SubscriptionRepositoryTest, StoredNumbersReadWithTheirRulesAndMalformedOnesAsDefaults) {
  // A negative used count reads as 0, a stored limit of 0 stays 0, and a zero expiry or period
  // reads as absent.
  store->setInt(subscription_keys::usedBytes, -5);
  store->setInt(subscription_keys::limitBytes, 0);
  store->setInt(subscription_keys::expiryAt, 0);
  store->setInt(subscription_keys::periodDays, 0);
  EXPECT_EQ(repo.refresh(), (SubscriptionState{0, 0, std::nullopt, std::nullopt}));

  // Values of the wrong type, even numeric text such as "12", are not parsed and give the
  // defaults.
  store->setString(subscription_keys::usedBytes, QStringLiteral("12"));
  store->setString(subscription_keys::limitBytes, QStringLiteral("abc"));
  store->setBool(subscription_keys::expiryAt, true);
  store->setString(subscription_keys::periodDays, QStringLiteral("30"));
  EXPECT_EQ(repo.refresh(), SubscriptionState{});
}

TEST_F(SubscriptionRepositoryTest, ApplyWritesTheKeysAndPublishesTheNewState) {
  const qint64 expiry = clock.nowMs() + 45 * kDay;
  // 45 days to expiry from no stored period gives a 90-day period, matching the first row of
  // PlanPeriodTable.
  test::runTask(repo.applyRemoteInfo(expiry, 5'000'000'000LL, 7));
  const SubscriptionState expected{7, 5'000'000'000LL, expiry, 90};
  EXPECT_EQ(repo.state(), expected);
  ASSERT_FALSE(published.isEmpty());
  EXPECT_EQ(published.last(), expected);
  EXPECT_EQ(published.size(), 2);  // the first read, then the applied state
  EXPECT_EQ(store->getInt(subscription_keys::usedBytes), 7);
  EXPECT_EQ(store->getInt(subscription_keys::limitBytes), 5'000'000'000LL);
  EXPECT_EQ(store->getInt(subscription_keys::expiryAt), expiry);
  EXPECT_EQ(store->getInt(subscription_keys::periodDays), 90);

  // All absent: the same state again, written and published.
  test::runTask(repo.applyRemoteInfo(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(published.size(), 3);
  EXPECT_EQ(published.last(), expected);

  // A total of 0 clears the limit; an expiry of 0 clears expiry and period.
  test::runTask(repo.applyRemoteInfo(0, 0, -3));
  EXPECT_EQ(repo.state(), (SubscriptionState{0, std::nullopt, std::nullopt, std::nullopt}));
  // Cleared values are stored as -1, and the negative used count -3 becomes 0 in the state.
  EXPECT_EQ(store->getInt(subscription_keys::limitBytes), -1);
  EXPECT_EQ(store->getInt(subscription_keys::expiryAt), -1);
  EXPECT_EQ(store->getInt(subscription_keys::periodDays), -1);
}

TEST_F(SubscriptionRepositoryTest, PlanPeriodTable) {
  struct Case {
    std::optional<qint64> currentPeriod;
    qint64 expiryFromNow;
    qint64 period;
  };
  // Traced rows: 45 days from a 30-day plan gives 90; exactly 30 days stays 30 but 1 ms more gives
  // 90; 91 days from 90 gives 180; an expiry already past gives 30; 200 and 400 days give 365;
  // with a 365-day plan and 10 days left the period stays 365.
  const Case cases[] = {
      {30, 45 * kDay, 90},        {365, 10 * kDay, 365},     {std::nullopt, 200 * kDay, 365},
      {std::nullopt, -kDay, 30},  {90, 91 * kDay, 180},      {100, 150 * kDay, 180},
      {30, 30 * kDay, 30},        {30, 30 * kDay + 1, 90},   {std::nullopt, 400 * kDay, 365},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiryFromNow);
    // -1 stores an absent period, and refresh reads it back so that each apply starts from the
    // row's current period.
    store->setInt(subscription_keys::periodDays, c.currentPeriod.value_or(-1));
    repo.refresh();
    test::runTask(repo.applyRemoteInfo(clock.nowMs() + c.expiryFromNow, std::nullopt, std::nullopt));
    EXPECT_EQ(repo.state().periodDays, c.period);
  }
  // After the last row the expiry is 400 days away, and remainingDays gives 365 + 35 = 400.
  EXPECT_EQ(repo.state().remainingDays(clock), 365 + 35);
}

TEST(SubscriptionState, RemainingDays) {
  test::FakeClock clock;
  const qint64 now = clock.nowMs();
  // Partial days round up: 1 ms or exactly one day gives 1, one day plus 1 ms gives 2, a past
  // expiry gives 0 and no expiry gives nullopt.
  EXPECT_EQ((SubscriptionState{0, {}, now + 1, {}}).remainingDays(clock), 1);
  EXPECT_EQ((SubscriptionState{0, {}, now + kDay, {}}).remainingDays(clock), 1);
  EXPECT_EQ((SubscriptionState{0, {}, now + kDay + 1, {}}).remainingDays(clock), 2);
  EXPECT_EQ((SubscriptionState{0, {}, now - 1, {}}).remainingDays(clock), 0);
  EXPECT_EQ((SubscriptionState{0, {}, std::nullopt, {}}).remainingDays(clock), std::nullopt);
}

TEST_F(SubscriptionRepositoryTest, StoreFailuresReachTheCallerAndDisposeStopsPublishing) {
  repo.refresh();
  store->setFailWrites(true);
  // With writes failing, applyRemoteInfo throws AppError to the caller.
  EXPECT_THROW(test::runTask(repo.applyRemoteInfo(std::nullopt, 1, 1)), AppError);
  store->setFailWrites(false);
  // After dispose, refresh and apply still complete but emit nothing.
  repo.dispose();
  const auto before = published.size();
  repo.refresh();
  test::runTask(repo.applyRemoteInfo(std::nullopt, 1, 1));
  EXPECT_EQ(published.size(), before);
}

}  // namespace
}  // namespace tamrik
