/*
 * Tests how a ProfileNotifier builds its first ProfileUiState: from a saved record plus side keys
 * and secure entries, from the run-mode key when no usable record exists, or from defaults when
 * the store fails or is slow. It also covers mapping the platform VPN snapshot to a connection
 * state, deriving session usage, and subscription events that touch only the subscription. Further
 * cases cover a failed repository that keeps the record unwritten, changes made during a slow
 * start, and concurrent build() calls sharing one start. Every controller comes from
 * ControllerHarness, whose short limits keep timeouts within test time.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <thread>

#include "engine/controller/controller_fakes.h"

using namespace tamrik;
using namespace tamrik::test;
using namespace std::chrono_literals;

namespace {

// A saved record as an earlier run wrote it (servers and addresses never are).
Json savedRecord() {
  // Each field the start test reads back gets a non-default value, so any field the start drops or
  // resets shows up as a mismatch.
  Profile p = Profile::initial();
  p.profileName = QStringLiteral("Work");
  p.languageCode = QStringLiteral("ru");
  p.themeMode = ThemeModeOption::light;
  p.connectionRunMode = ConnectionRunMode::tun;
  p.muxEnabled = true;
  p.advancedMtu = 1380;
  p.excludedApps = {QStringLiteral("chrome.exe")};
  // The selection and favourites are kept though no servers are saved, so the test can check that
  // the id is restored yet nothing resolves as selected.
  p.selectedServerId = QStringLiteral("srv-1");
  p.favoriteServerIds = {QStringLiteral("srv-1")};
  p.telegramBypassPort = 1080;
  p.uiFontScale = UiFontScale::large;
  p.appBypassMode = AppBypassMode::whitelist;
  p.pushNotificationsEnabled = false;
  // The test stores the dumped text of this form, so the start parses exactly what toPersistedJson
  // produces.
  return p.toPersistedJson();
}

// Both markers set, so the migrations leave the stored record alone.
void markMigrated(InMemoryKeyValueStore& plain) {
  plain.setBool(controller_keys::privacySanitized, true);
  plain.setBool(controller_keys::tgBypassDefaultOff, true);
}

bool isDisplayAddress(const QString& ip) {
  const QStringList parts = ip.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    bool ok = false;
    const int n = part.toInt(&ok);
    if (!ok || n < 0 || n > 254) return false;
  }
  return true;
}

}  // namespace

TEST(ControllerStart, FirstStateFromSavedRecordFieldByField) {
  ControllerHarness h;
  markMigrated(*h.plain);
  h.plain->setString(controller_keys::profileSettings, dumpJson(savedRecord()));
  h.plain->setString(controller_keys::connectionRunMode, QStringLiteral("proxy"));  // the record decides
  h.plain->setBool(controller_keys::onboardingSeen, true);
  h.plain->setBool(controller_keys::defaultMapMode, true);
  h.plain->setInt(subscription_keys::usedBytes, 500);
  // These two live in the secure store, unlike the plain keys above, so the first state must merge
  // both sources.
  runTask(h.secure->write(controller_keys::pendingImport, QStringLiteral("https://example.com/sub/abc")));
  runTask(h.secure->write(prefs_keys::subscriptionUrls, QStringLiteral("[\"https://example.com/sub/abc\"]")));

  auto n = h.started();
  ASSERT_EQ(n->status(), ProfileNotifier::Status::ready);
  const ProfileUiState s = n->state();
  const Profile& p = *s.profile;
  EXPECT_EQ(p.profileName, QStringLiteral("Work"));
  EXPECT_EQ(p.languageCode, QStringLiteral("ru"));
  EXPECT_EQ(p.themeMode, ThemeModeOption::dark);  // always dark after a start
  EXPECT_EQ(p.connectionRunMode, ConnectionRunMode::tun);
  EXPECT_TRUE(p.muxEnabled);
  EXPECT_EQ(p.advancedMtu, 1380);
  EXPECT_EQ(p.excludedApps, QStringList{QStringLiteral("chrome.exe")});
  EXPECT_EQ(p.favoriteServerIds, QStringList{QStringLiteral("srv-1")});
  EXPECT_EQ(p.telegramBypassPort, 1080);
  EXPECT_EQ(p.uiFontScale, UiFontScale::large);
  EXPECT_EQ(p.appBypassMode, AppBypassMode::whitelist);
  EXPECT_FALSE(p.pushNotificationsEnabled);
  // The saved record holds no addresses, so this list can only come from the secure-store entry
  // written above.
  EXPECT_EQ(p.subscriptionUrls, QStringList{QStringLiteral("https://example.com/sub/abc")});
  // No servers are stored, so nothing shows as selected; the stored pick waits
  // for the import that brings the list back.
  EXPECT_TRUE(s.mapServers.isEmpty());
  EXPECT_TRUE(p.savedServers.isEmpty());
  EXPECT_EQ(p.selectedServerId, std::optional<QString>(QStringLiteral("srv-1")));
  EXPECT_FALSE(s.selectedServer().has_value());
  EXPECT_FALSE(s.connectedServer().has_value());
  EXPECT_EQ(s.connectionState, VpnConnectionState::disconnected);
  EXPECT_EQ(s.sessionUsage, SessionUsage::zero());
  EXPECT_FALSE(s.connectedServerId.has_value());
  EXPECT_FALSE(s.isRefreshingPings);
  EXPECT_TRUE(isDisplayAddress(s.currentIp)) << s.currentIp.toStdString();
  EXPECT_TRUE(s.onboardingSeen);
  EXPECT_TRUE(s.defaultMapMode);
  EXPECT_EQ(s.pendingImportUrl, std::optional<QString>(QStringLiteral("https://example.com/sub/abc")));
  EXPECT_EQ(s.subscription.usedBytes, 500);
  // The push switch follows the restored setting; the platform's two calls failed.
  EXPECT_TRUE(spinUntil([&] { return !h.push->calls.isEmpty(); }));
  EXPECT_EQ(h.push->calls, QList<bool>{false});
  // Both FakeVpnPlatform modes default to platformError: the snapshot fails, the isRunning
  // fallback is tried once, and neither is retried.
  EXPECT_EQ(h.vpn->snapshotCalls, 1);
  EXPECT_EQ(h.vpn->runningCalls, 1);
  // The applications list falls back to the fixed four, in order.
  EXPECT_TRUE(spinUntil([&] { return !n->state().availableApps.isEmpty(); }));
  EXPECT_EQ(n->state().availableApps, ProfileNotifier::fallbackApps());
  EXPECT_EQ(n->state().availableApps.first().packageName, QStringLiteral("telegram.exe"));
}

// The cases trace the rule. A record that parses decides alone and gives proxy when it lacks a
// mode. The key is used only when the record is missing or unreadable, and must equal tun exactly,
// so TUN gives proxy.
TEST(ControllerStart, RunModeRules) {
  struct Case {
    const char* name;
    std::optional<QString> record;
    std::optional<QString> key;
    ConnectionRunMode expected;
  };
  const Case cases[] = {
      {"no record, key tun", std::nullopt, QStringLiteral("tun"), ConnectionRunMode::tun},
      {"no record, no key", std::nullopt, std::nullopt, ConnectionRunMode::proxy},
      {"no record, unknown key", std::nullopt, QStringLiteral("TUN"), ConnectionRunMode::proxy},
      {"unreadable record, key tun", QStringLiteral("{not json"), QStringLiteral("tun"), ConnectionRunMode::tun},
      {"record without mode, key tun", QStringLiteral("{\"profileName\":\"x\"}"), QStringLiteral("tun"),
       ConnectionRunMode::proxy},
      {"record tun, key proxy", QStringLiteral("{\"connectionRunMode\":\"tun\"}"), QStringLiteral("proxy"),
       ConnectionRunMode::tun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    // The preset markers keep the migrations from rewriting the seeded record.
    markMigrated(*h.plain);
    if (c.record) h.plain->setString(controller_keys::profileSettings, *c.record);
    if (c.key) h.plain->setString(controller_keys::connectionRunMode, *c.key);
    auto n = h.started();
    EXPECT_EQ(n->state().profile->connectionRunMode, c.expected);
  }
}

TEST(ControllerStart, WithoutAStoreOrWithASlowOneStartsWithDefaults) {
  // Both a failing store and a hanging one must end in ready with defaults, since the saved record
  // is never reached.
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow store" : "failing store");
    ControllerHarness h;
    h.plain->setString(controller_keys::profileSettings, dumpJson(savedRecord()));
    if (slow) {
      h.storeHangs = true;  // past the (shortened) 300 ms limit
    } else {
      h.storeFails = true;
    }
    // started() blocks until build() ends, and a hanging store is handed out only when the harness
    // ends, so reaching ready shows the preferenceStore limit cut the wait short.
    auto n = h.started();
    ASSERT_EQ(n->status(), ProfileNotifier::Status::ready);
    const ProfileUiState s = n->state();
    EXPECT_EQ(s.profile->connectionRunMode, ConnectionRunMode::proxy);
    EXPECT_EQ(s.profile->themeMode, ThemeModeOption::dark);
    EXPECT_EQ(s.profile->profileName, Profile::initial().profileName);
    EXPECT_TRUE(s.mapServers.isEmpty());
    // onboardingSeen and defaultMapMode also come from the plain store, so without it they stay
    // false.
    EXPECT_FALSE(s.onboardingSeen);
    EXPECT_FALSE(s.defaultMapMode);
    EXPECT_FALSE(s.pendingImportUrl.has_value());
  }
}

// The start-up's news and the wait's limit can fall due in the same turn of the
// event loop (a loaded machine): the wait gives up, and the wake-up queued for it
// must not resume it once it is over.
TEST(ControllerStart, AWaitForTheStartThatRunsOutAsNewsArrivesIsHarmless) {
  ControllerHarness h;
  // make() leaves the controller unstarted, so only the timer below emits statusChanged.
  auto n = h.make();
  // Created first, so it fires first once both are due.
  QTimer::singleShot(1ms, Qt::PreciseTimer, n.get(), [&n] { emit n->statusChanged(); });
  // The wait's 1 ms limit matches the timer's delay, so both fall due in the same turn.
  auto waited = n->whenReady(1ms);
  // Keep the loop away until both timers are due.
  std::this_thread::sleep_for(20ms);
  // The wait reports false: its limit ended it even though a statusChanged emission was due in the
  // same turn.
  EXPECT_FALSE(runTask(std::move(waited)));
  // Delivers any wake-up still queued for the finished wait; the test passes only if that does not
  // resume it.
  QCoreApplication::sendPostedEvents();
  // A normal start afterwards shows the stale wake-up left the controller unharmed.
  runTask(n->build());
  EXPECT_EQ(n->status(), ProfileNotifier::Status::ready);
}

TEST(ControllerStart, PlatformSnapshotMapsToConnectionState) {
  struct Case {
    const char* name;
    FakeVpnPlatform::Mode snapshotMode;
    VpnState vpnState;
    FakeVpnPlatform::Mode runningMode;
    bool running;
    VpnConnectionState expected;
  };
  using M = FakeVpnPlatform::Mode;
  // A snapshot that answers decides alone: disconnecting counts as connecting, error as
  // disconnected, and running is ignored. After a platformError snapshot, the isRunning fallback
  // gives connecting when true. A missing handler, a second failure or two hangs give
  // disconnected, and the hangs end at the 100 ms limits.
  const Case cases[] = {
      {"connected", M::answer, VpnState::connected, M::answer, false, VpnConnectionState::connected},
      {"connecting", M::answer, VpnState::connecting, M::answer, false, VpnConnectionState::connecting},
      {"disconnecting", M::answer, VpnState::disconnecting, M::answer, false, VpnConnectionState::connecting},
      {"error", M::answer, VpnState::error, M::answer, false, VpnConnectionState::disconnected},
      {"platform error, running", M::platformError, VpnState::disconnected, M::answer, true,
       VpnConnectionState::connecting},
      {"platform error twice", M::platformError, VpnState::disconnected, M::platformError, true,
       VpnConnectionState::disconnected},
      {"snapshot hangs, running hangs", M::hang, VpnState::disconnected, M::hang, true,
       VpnConnectionState::disconnected},
      {"no handler", M::missingPlugin, VpnState::disconnected, M::answer, true, VpnConnectionState::disconnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    h.vpn->snapshotMode = c.snapshotMode;
    h.vpn->snapshot.state = c.vpnState;
    h.vpn->runningMode = c.runningMode;
    h.vpn->running = c.running;
    auto n = h.started();
    EXPECT_EQ(n->state().connectionState, c.expected);
  }
}

TEST(ControllerStart, SessionUsageFromSnapshot) {
  VpnRuntimeSnapshot snap;
  snap.stats.rxBytes = -5;
  snap.stats.txBytes = 70;
  snap.stats.duration = std::chrono::seconds(10);
  // Negative rxBytes are clamped to 0 and txBytes pass through. startedAtMs is the clock minus the
  // duration: 100000 - 10000 = 90000 ms.
  EXPECT_EQ(ProfileNotifier::_sessionUsageFromSnapshot(snap, 100'000), (SessionUsage{0, 70, 90'000}));
  snap.stats.duration = std::chrono::seconds(0);
  // A zero duration gives 0 rather than the current clock time of 100000.
  EXPECT_EQ(ProfileNotifier::_sessionUsageFromSnapshot(snap, 100'000).startedAtMs, 0);
  snap.stats.duration = std::chrono::seconds(500);  // longer than the clock has run
  // 500 s exceeds the 100 s the clock has run, so the start time is 0 rather than -400000.
  EXPECT_EQ(ProfileNotifier::_sessionUsageFromSnapshot(snap, 100'000).startedAtMs, 0);
}

TEST(ControllerStart, SubscriptionEventsChangeOnlyTheSubscriptionAndWriteNothing) {
  ControllerHarness h;
  auto n = h.started();
  // Waiting for availableApps lets the start's late changes land before the snapshot, so the
  // comparison sees only the subscription event.
  spinUntil([&] { return !n->state().availableApps.isEmpty(); });
  const ProfileUiState before = n->state();
  const int writes = h.plain->writeCount();
  // The 1000 and 250 reappear below as totalBytes and usedBytes.
  runTask(h.repository->applyRemoteInfo(std::nullopt, 1000, 250));
  const ProfileUiState after = n->state();
  EXPECT_EQ(after.subscription.usedBytes, 250);
  EXPECT_EQ(after.subscription.totalBytes, std::optional<qint64>(1000));
  // The same pointer shows that the profile object is shared between the two states, not rebuilt.
  EXPECT_EQ(after.profile.get(), before.profile.get());
  // Putting the old subscription back into the new state must reproduce the old state exactly, so
  // nothing else changed.
  EXPECT_EQ(after.copyWith({.subscription = before.subscription}), before);
  // Only the repository's own keys were written, not the record.
  EXPECT_FALSE(h.plain->contains(controller_keys::profileSettings));
  EXPECT_GT(h.plain->writeCount(), writes);
}

TEST(ControllerStart, ARepositoryFailureFailsTheStartAndLaterChangesAreNotStored) {
  ControllerHarness h;
  markMigrated(*h.plain);
  const QString stored = dumpJson(savedRecord());
  h.plain->setString(controller_keys::profileSettings, stored);
  ControllerServices services = h.services();
  // A provider that throws makes build() fail, and its message reaches buildError with an
  // Exception: prefix.
  services.subscriptionRepository = []() -> QCoro::Task<std::shared_ptr<SubscriptionRepository>> {
    throw AppError(QStringLiteral("repository broken"));
    co_return std::shared_ptr<SubscriptionRepository>();
  };
  ProfileNotifier n(services);
  EXPECT_THROW(runTask(n.build()), AppError);
  EXPECT_EQ(n.status(), ProfileNotifier::Status::failed);
  EXPECT_EQ(n.buildError(), std::optional<QString>(QStringLiteral("Exception: repository broken")));
  // The operation works on the default state, but never writes it over the user's record.
  runTask(n.setMuxEnabled(false));
  EXPECT_FALSE(n.state().profile->muxEnabled);
  // The stored text is compared verbatim, so any rewrite of the record, even with equal content,
  // fails the check.
  EXPECT_EQ(h.plain->getString(controller_keys::profileSettings), std::optional<QString>(stored));
}

// R1: a publication made while the store is still being obtained waits for the
// first state and is applied on top of it; the user's record survives.
TEST(ControllerStart, EarlyPublicationDuringSlowStartKeepsTheStoredRecord) {
  ControllerHarness h;
  markMigrated(*h.plain);
  h.plain->setString(controller_keys::profileSettings, dumpJson(savedRecord()));
  // 150 ms is under the shortened 300 ms preferenceStore limit, so the start succeeds, just late.
  h.storeDelay = 150ms;  // slow, but within the limit
  auto n = h.make();
  // start() begins the build without waiting for it, leaving the status loading while the two
  // calls below are made.
  n->start();
  ASSERT_EQ(n->status(), ProfileNotifier::Status::loading);
  // The router's import-link guard and a tray action, during the cold start.
  auto pending = n->setPendingImportUrl(QStringLiteral("https://example.com/sub/new"));
  auto toggle = n->setMapMode(true);
  // Nothing has been published or written yet.
  EXPECT_FALSE(n->value().has_value());
  // Running the tasks drives the start to completion, and each change is then applied over the
  // loaded state.
  runTask(std::move(pending));
  runTask(std::move(toggle));
  ASSERT_EQ(n->status(), ProfileNotifier::Status::ready);
  const ProfileUiState s = n->state();
  EXPECT_EQ(s.profile->profileName, QStringLiteral("Work"));
  EXPECT_EQ(s.pendingImportUrl, std::optional<QString>(QStringLiteral("https://example.com/sub/new")));
  EXPECT_TRUE(s.defaultMapMode);
  // Parsing the stored text with the controller's own reader shows that the record written after
  // the changes still holds the saved fields.
  const auto storedNow = ProfileNotifier::_readPersistedProfile(h.plain->getString(controller_keys::profileSettings));
  ASSERT_TRUE(storedNow);
  EXPECT_EQ(storedNow->profileName, QStringLiteral("Work"));
  EXPECT_EQ(storedNow->excludedApps, QStringList{QStringLiteral("chrome.exe")});
}

TEST(ControllerStart, TwoStartsShareOneBuild) {
  ControllerHarness h;
  auto n = h.make();
  // Both tasks are created before either runs. Equal results and a single getSnapshot call show
  // that the second build() joins the first rather than starting again.
  auto first = n->build();
  auto second = n->build();
  const ProfileUiState a = runTask(std::move(first));
  const ProfileUiState b = runTask(std::move(second));
  EXPECT_EQ(a, b);
  EXPECT_EQ(h.vpn->snapshotCalls, 1);
}
