/*
 * Tests the two one-time start-up migrations a ProfileNotifier runs over its plain store before
 * reading the profile record. One turns telegramWsProxyEnabled off. The other strips saved
 * servers, subscription addresses and related keys from both stores. Each is guarded by its own
 * boolean marker, tgBypassDefaultOff or privacySanitized, so a test presets one marker to isolate
 * the other migration. Controllers come from ControllerHarness, and restarts over the same stores
 * check that the markers hold.
 */
#include <gtest/gtest.h>

#include "engine/controller/controller_fakes.h"

using namespace tamrik;
using namespace tamrik::test;

namespace {

// Both a missing key and unparsable text give a JSON null rather than an error.
Json storedJson(InMemoryKeyValueStore& plain) {
  const auto text = plain.getString(controller_keys::profileSettings);
  if (!text) return nullptr;
  return parseJson(*text).value_or(Json(nullptr));
}

}  // namespace

TEST(Migrations, TelegramBypassTurnsOffOnceAndALaterChoiceStays) {
  ControllerHarness h;
  // With privacySanitized preset, the clean-up stays out, so only the telegramWsProxyEnabled
  // migration touches the record.
  h.plain->setBool(controller_keys::privacySanitized, true);
  h.plain->setString(controller_keys::profileSettings, QStringLiteral("{\"telegramWsProxyEnabled\":true,\"muxEnabled\":true}"));
  {
    auto n = h.started();
    EXPECT_FALSE(n->state().profile->telegramWsProxyEnabled);
    EXPECT_TRUE(n->state().profile->muxEnabled);
    // The marker is written during this first start, which is why the user's later true, set just
    // below, survives the next start.
    EXPECT_EQ(h.plain->getBool(controller_keys::tgBypassDefaultOff), std::optional<bool>(true));
    runTask(n->setTelegramWsProxyEnabled(true));
  }
  // A second start over the same stores sees the marker and leaves the later choice in place.
  EXPECT_TRUE(h.started()->state().profile->telegramWsProxyEnabled);
}

TEST(Migrations, TelegramBypassMarkerIsSetEvenWithNothingToChange) {
  // The cases are a missing record, blank text, unparsable text and a record already false. In
  // each, the marker must still be set and the stored string left exactly as it was.
  for (const char* stored : {"", "   ", "{broken", "{\"telegramWsProxyEnabled\":false}"}) {
    SCOPED_TRACE(stored);
    ControllerHarness h;
    h.plain->setBool(controller_keys::privacySanitized, true);
    // Only the empty literal makes *stored false, and it leaves the key absent rather than storing
    // empty text.
    if (*stored) h.plain->setString(controller_keys::profileSettings, QString::fromUtf8(stored));
    const auto before = h.plain->getString(controller_keys::profileSettings);
    h.started();
    EXPECT_EQ(h.plain->getBool(controller_keys::tgBypassDefaultOff), std::optional<bool>(true));
    EXPECT_EQ(h.plain->getString(controller_keys::profileSettings), before);
  }
}

TEST(Migrations, PrivacyCleanUpRunsOnceAndRemovesWhatIdentifiesTheUser) {
  ControllerHarness h;
  h.plain->setString(controller_keys::profileSettings,
                     QStringLiteral("{\"savedServers\":[{\"id\":\"a\"}],\"selectedServerId\":\"a\","
                                    "\"favoriteServerIds\":[\"a\"],\"subscriptionUrls\":[\"https://example.com/s/t\"],"
                                    "\"profileName\":\"Mine\",\"telegramWsProxyEnabled\":false}"));
  // Seeds every kind of data the clean-up removes: the record's server and address fields, the
  // pending import and repository cache keys, the four subscription counters, and the facade's
  // entries in the secure store.
  h.plain->setString(controller_keys::pendingImport, QStringLiteral("https://example.com/s/pending"));
  h.plain->setString(controller_keys::serverRepositoryCache, QStringLiteral("[]"));
  h.plain->setInt(subscription_keys::usedBytes, 5);
  h.plain->setInt(subscription_keys::limitBytes, 6);
  h.plain->setInt(subscription_keys::expiryAt, 7);
  h.plain->setInt(subscription_keys::periodDays, 30);
  runTask(h.secure->write(prefs_keys::subscriptionUrls, QStringLiteral("[\"https://example.com/s/t\"]")));
  runTask(h.secure->write(controller_keys::pendingImport, QStringLiteral("https://example.com/s/pending")));

  auto n = h.started();
  const Json stored = storedJson(*h.plain);
  EXPECT_EQ(stored["savedServers"], Json::array());
  EXPECT_TRUE(stored["selectedServerId"].is_null());
  EXPECT_EQ(stored["favoriteServerIds"], Json::array());
  EXPECT_EQ(stored["subscriptionUrls"], Json::array());
  // profileName is not among the removed fields and must survive the rewrite.
  EXPECT_EQ(stored["profileName"], "Mine");
  for (const QString& key : {controller_keys::pendingImport, controller_keys::serverRepositoryCache,
                             subscription_keys::usedBytes, subscription_keys::limitBytes, subscription_keys::expiryAt,
                             subscription_keys::periodDays}) {
    EXPECT_FALSE(h.plain->contains(key)) << key.toStdString();
  }
  // The facade's sensitive entries and the pending address are gone from the secure store.
  EXPECT_FALSE(runTask(h.secure->read(prefs_keys::subscriptionUrls)).isFound());
  EXPECT_FALSE(runTask(h.secure->read(controller_keys::pendingImport)).isFound());
  EXPECT_EQ(h.plain->getBool(controller_keys::privacySanitized), std::optional<bool>(true));
  // The first published state is built from the cleaned record, so it already lacks the removed
  // data.
  const ProfileUiState s = n->state();
  EXPECT_EQ(s.profile->profileName, QStringLiteral("Mine"));
  EXPECT_TRUE(s.profile->subscriptionUrls.isEmpty());
  EXPECT_EQ(s.subscription.usedBytes, 0);
  EXPECT_FALSE(s.pendingImportUrl);

  // Marker set: a second start leaves new data alone.
  runTask(h.secure->write(controller_keys::pendingImport, QStringLiteral("https://example.com/s/next")));
  h.plain->setInt(subscription_keys::usedBytes, 9);
  auto again = h.started();
  // One value from each store comes back unchanged, showing that neither store was cleaned a
  // second time.
  EXPECT_EQ(again->state().pendingImportUrl, std::optional<QString>(QStringLiteral("https://example.com/s/next")));
  EXPECT_EQ(again->state().subscription.usedBytes, 9);
}

// The Telegram migration runs first: it sees the record before the privacy
// clean-up rewrites it, and both markers end up set.
TEST(Migrations, RunInOrderBeforeTheRecordIsRead) {
  ControllerHarness h;
  h.plain->setString(controller_keys::profileSettings,
                     QStringLiteral("{\"telegramWsProxyEnabled\":true,\"favoriteServerIds\":[\"x\"]}"));
  auto n = h.started();
  const Json stored = storedJson(*h.plain);
  // Both migrations' edits end up in the one stored record, so the clean-up's rewrite keeps the
  // earlier telegramWsProxyEnabled change.
  EXPECT_EQ(stored["telegramWsProxyEnabled"], false);
  EXPECT_EQ(stored["favoriteServerIds"], Json::array());
  EXPECT_FALSE(n->state().profile->telegramWsProxyEnabled);
  EXPECT_TRUE(n->state().profile->favoriteServerIds.isEmpty());
  EXPECT_EQ(h.plain->getBool(controller_keys::tgBypassDefaultOff), std::optional<bool>(true));
  EXPECT_EQ(h.plain->getBool(controller_keys::privacySanitized), std::optional<bool>(true));
}

TEST(Migrations, APlainStoreFailureSetsTheMarkerAndFailsTheStart) {
  ControllerHarness h;
  // Only the privacy clean-up is left to run, so it alone meets the failing removals.
  h.plain->setBool(controller_keys::tgBypassDefaultOff, true);
  // A store whose removals fail while writes succeed.
  class RemovalFails final : public KeyValueStore {
   public:
    explicit RemovalFails(std::shared_ptr<InMemoryKeyValueStore> inner) : m(std::move(inner)) {}
    std::optional<QString> getString(const QString& k) const override { return m->getString(k); }
    std::optional<qint64> getInt(const QString& k) const override { return m->getInt(k); }
    std::optional<bool> getBool(const QString& k) const override { return m->getBool(k); }
    bool contains(const QString& k) const override { return m->contains(k); }
    QStringList keys() const override { return m->keys(); }
    bool setString(const QString& k, const QString& v) override { return m->setString(k, v); }
    bool setInt(const QString& k, qint64 v) override { return m->setInt(k, v); }
    bool setBool(const QString& k, bool v) override { return m->setBool(k, v); }
    // Every removal reports failure while sets still pass through to the inner store, so the
    // marker can be written but the keys cannot be removed.
    bool remove(const QString&) override { return false; }
    std::shared_ptr<InMemoryKeyValueStore> m;
  };
  auto failing = std::make_shared<RemovalFails>(h.plain);
  ControllerServices services = h.services();
  services.preferenceStore = [failing]() -> QCoro::Task<std::shared_ptr<KeyValueStore>> {
    std::shared_ptr<KeyValueStore> s = failing;
    co_return s;
  };
  ProfileNotifier n(services);
  // The failed removal reaches the caller as an AppError from build() and leaves the controller in
  // Status::failed.
  EXPECT_THROW(runTask(n.build()), AppError);
  EXPECT_EQ(n.status(), ProfileNotifier::Status::failed);
  // The marker is set even though the start failed, so the clean-up is tried at most once.
  EXPECT_EQ(h.plain->getBool(controller_keys::privacySanitized), std::optional<bool>(true));
  // The next start no longer runs the clean-up and succeeds.
  ProfileNotifier next(services);
  // With both markers set, no removal is attempted, and the same failing store now lets the start
  // complete.
  EXPECT_NO_THROW(runTask(next.build()));
}
