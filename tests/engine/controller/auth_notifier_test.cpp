/*
 * Checks that AuthNotifier stays fixed on a local guest user: the initial state, build() and the
 * static guestState() agree, sign-in calls change nothing and publish nothing, and the guest's
 * JSON keeps a fixed key order with null placeholders.
 */
#include "engine/controller/auth_notifier.h"

#include <gtest/gtest.h>

#include "support/async_test.h"

using namespace tamrik;

TEST(AuthNotifier, StartsSignedInAsTheLocalGuest) {
  AuthNotifier auth;
  const AuthState& s = auth.state();
  ASSERT_TRUE(s.user);
  EXPECT_EQ(s.user->id, QStringLiteral("local-guest"));
  EXPECT_EQ(s.user->name, QStringLiteral("Local Mode"));
  EXPECT_TRUE(s.user->isPremium);
  EXPECT_FALSE(s.isLoading);
  EXPECT_FALSE(s.errorMessage);
  EXPECT_EQ(auth.build(), AuthNotifier::guestState());
}

TEST(AuthNotifier, SignInsChangeNothingWhateverIsTyped) {
  AuthNotifier auth;
  int changes = 0;
  // Counts every stateChanged emission, so the test proves the login calls publish nothing, not
  // merely that they end in the same state.
  QObject::connect(&auth, &AuthNotifier::stateChanged, [&] { ++changes; });
  test::runTask(auth.login(QString(), QString()));
  test::runTask(auth.login(QStringLiteral("me@example.com"), QStringLiteral("hunter2")));
  test::runTask(auth.loginWithMagicLink(QStringLiteral("tok")));
  EXPECT_EQ(auth.state(), AuthNotifier::guestState());
  EXPECT_EQ(changes, 0);
}

TEST(AuthNotifier, GuestJsonHasTheFixedKeysInOrder) {
  const Json j = AuthNotifier::guestUser().toJson();
  std::vector<std::string> keys;
  // The expected list is not alphabetical, so the match holds only if Json keeps keys in insertion
  // order.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "id", "name", "avatarUrl", "subscription_url", "plan_name",
                                            "is_premium", "total_traffic", "used_traffic", "expiry_date"}));
  EXPECT_EQ(j["is_premium"], true);
  for (const char* key : {"subscription_url", "plan_name", "total_traffic", "used_traffic", "expiry_date"}) {
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  AuthUser dated = AuthNotifier::guestUser();
  // Epoch zero in UTC is a known instant, so the expected text pins the format: ISO date-time with
  // milliseconds and a Z suffix.
  dated.expiryDate = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  EXPECT_EQ(dated.toJson()["expiry_date"], "1970-01-01T00:00:00.000Z");
}
