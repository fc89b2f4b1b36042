/*
 * Tests the profile controller's setters against the stores of ControllerHarness. everySetter
 * lists each setter once, as a call plus a predicate on the published state, and several suites
 * reuse that table: one for persistence across a restart, one for writes the store refuses. Other
 * tests count stateChanged publications and plain-store writes to tell setters that always write
 * from setters that write only on a change. The rest cover toggle order, the side effects of
 * gaming, a failing push switch, setter tasks started together, and a file-backed store that
 * refuses a write or is destroyed before a change is awaited.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "engine/controller/controller_fakes.h"
#include "platform/write_refusals.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace tamrik::test;

namespace {

using Call = std::function<QCoro::Task<>(ProfileNotifier&)>;
using Check = std::function<bool(const ProfileUiState&)>;

// One setter under test, used both for the restart test and the refused-write test.
struct SetterCase {
  const char* name;
  Call call;
  Check check;  // holds after the call and again after a restart
};

// Every setter, each to a value other than the default.
std::vector<SetterCase> everySetter() {
  // The values also exercise normalization: the language code is kept with its spaces and case,
  // the port 70000 is stored as 65535, and the IP is trimmed.
  return {
      {"setCorePreference", [](ProfileNotifier& n) { return n.setCorePreference(CorePreference::singBox); },
       [](const ProfileUiState& s) { return s.profile->corePreference == CorePreference::singBox; }},
      {"setFastTrackEnabled", [](ProfileNotifier& n) { return n.setFastTrackEnabled(true); },
       [](const ProfileUiState& s) { return s.profile->fastTrackEnabled; }},
      {"setAutoMtuEnabled", [](ProfileNotifier& n) { return n.setAutoMtuEnabled(false); },
       [](const ProfileUiState& s) { return !s.profile->autoMtuEnabled; }},
      {"setFragmentationEnabled", [](ProfileNotifier& n) { return n.setFragmentationEnabled(true); },
       [](const ProfileUiState& s) { return s.profile->fragmentationEnabled; }},
      {"setMuxEnabled", [](ProfileNotifier& n) { return n.setMuxEnabled(true); },
       [](const ProfileUiState& s) { return s.profile->muxEnabled; }},
      {"setAnimationsEnabled", [](ProfileNotifier& n) { return n.setAnimationsEnabled(false); },
       [](const ProfileUiState& s) { return !s.profile->uiAnimationsEnabled; }},
      {"setUiFontFamily", [](ProfileNotifier& n) { return n.setUiFontFamily(UiFontFamily::mono); },
       [](const ProfileUiState& s) { return s.profile->uiFontFamily == UiFontFamily::mono; }},
      {"setUiFontScale", [](ProfileNotifier& n) { return n.setUiFontScale(UiFontScale::large); },
       [](const ProfileUiState& s) { return s.profile->uiFontScale == UiFontScale::large; }},
      {"setPushNotificationsEnabled", [](ProfileNotifier& n) { return n.setPushNotificationsEnabled(false); },
       [](const ProfileUiState& s) { return !s.profile->pushNotificationsEnabled; }},
      {"setLanguage", [](ProfileNotifier& n) { return n.setLanguage(QStringLiteral(" xx-Odd ")); },
       [](const ProfileUiState& s) { return s.profile->languageCode == QStringLiteral(" xx-Odd "); }},
      {"setParallelTunnelingEnabled", [](ProfileNotifier& n) { return n.setParallelTunnelingEnabled(true); },
       [](const ProfileUiState& s) { return s.profile->parallelTunnelingEnabled; }},
      {"setDynamicMimicryEnabled", [](ProfileNotifier& n) { return n.setDynamicMimicryEnabled(true); },
       [](const ProfileUiState& s) { return s.profile->dynamicMimicryEnabled; }},
      {"setVpnExcludedDomains",
       [](ProfileNotifier& n) { return n.setVpnExcludedDomains({QStringLiteral("a.example"), QStringLiteral("a.example")}); },
       [](const ProfileUiState& s) {
         // The duplicate entry is stored as given, not collapsed.
         return s.profile->vpnExcludedDomains == QStringList({QStringLiteral("a.example"), QStringLiteral("a.example")});
       }},
      {"setVpnIncludedDomains", [](ProfileNotifier& n) { return n.setVpnIncludedDomains({QStringLiteral("b.example")}); },
       [](const ProfileUiState& s) { return s.profile->vpnIncludedDomains == QStringList{QStringLiteral("b.example")}; }},
      {"setRuAppGuardEnabled", [](ProfileNotifier& n) { return n.setRuAppGuardEnabled(false); },
       [](const ProfileUiState& s) { return !s.profile->ruAppGuardEnabled; }},
      {"setTelegramWsProxyEnabled", [](ProfileNotifier& n) { return n.setTelegramWsProxyEnabled(true); },
       [](const ProfileUiState& s) { return s.profile->telegramWsProxyEnabled; }},
      {"setTelegramBypassPort", [](ProfileNotifier& n) { return n.setTelegramBypassPort(70000); },
       [](const ProfileUiState& s) { return s.profile->telegramBypassPort == 65535; }},
      {"setTelegramBypassIp", [](ProfileNotifier& n) { return n.setTelegramBypassIp(QStringLiteral("  10.0.0.1 ")); },
       [](const ProfileUiState& s) { return s.profile->telegramBypassIp == QStringLiteral("10.0.0.1"); }},
      {"setAppBypassMode", [](ProfileNotifier& n) { return n.setAppBypassMode(AppBypassMode::whitelist); },
       [](const ProfileUiState& s) { return s.profile->appBypassMode == AppBypassMode::whitelist; }},
      {"toggleAppExclusion", [](ProfileNotifier& n) { return n.toggleAppExclusion(QStringLiteral("chrome.exe")); },
       [](const ProfileUiState& s) { return s.profile->excludedApps == QStringList{QStringLiteral("chrome.exe")}; }},
      {"toggleAppPrioritization",
       [](ProfileNotifier& n) { return n.toggleAppPrioritization(QStringLiteral("telegram.exe")); },
       [](const ProfileUiState& s) { return s.profile->prioritizedApps == QStringList{QStringLiteral("telegram.exe")}; }},
      {"setConnectionRunMode", [](ProfileNotifier& n) { return n.setConnectionRunMode(ConnectionRunMode::tun); },
       [](const ProfileUiState& s) { return s.profile->connectionRunMode == ConnectionRunMode::tun; }},
      // Last of the record setters: it sets fast track and the performance mode too.
      {"setGamingRoutingEnabled", [](ProfileNotifier& n) { return n.setGamingRoutingEnabled(true); },
       [](const ProfileUiState& s) {
         // Requires all three fields, because gaming routing also turns on fast track and sets the
         // aggressive performance mode.
         return s.profile->gamingRoutingEnabled && s.profile->fastTrackEnabled &&
                s.profile->performanceMode == PerformanceMode::aggressive;
       }},
      {"setOnboardingSeen", [](ProfileNotifier& n) { return n.setOnboardingSeen(); },
       [](const ProfileUiState& s) { return s.onboardingSeen; }},
      {"setMapMode", [](ProfileNotifier& n) { return n.setMapMode(true); },
       [](const ProfileUiState& s) { return s.defaultMapMode; }},
  };
}

}  // namespace

// Every setter changes the published state, and a restart over the same stores
// gives the same values back.
TEST(SettingsSetters, EverySetterSurvivesARestart) {
  ControllerHarness h;
  const auto cases = everySetter();
  {
    auto n = h.started();
    // Each check runs right after its own call, on the same controller, so each setter sees every
    // earlier change.
    for (const SetterCase& c : cases) {
      runTask(c.call(*n));
      EXPECT_TRUE(c.check(n->state())) << c.name << " before the restart";
    }
  }
  // The first controller is destroyed at the end of its scope, before this start reads the same
  // stores; every check must still hold together, so no later setter may undo an earlier one.
  auto restarted = h.started();
  const ProfileUiState s = restarted->state();
  for (const SetterCase& c : cases) EXPECT_TRUE(c.check(s)) << c.name << " after the restart";
}

// The theme is the one setting a start always replaces (dark after every start).
TEST(SettingsSetters, ThemeIsPublishedButDarkAgainAfterARestart) {
  ControllerHarness h;
  {
    auto n = h.started();
    runTask(n->setThemeMode(ThemeModeOption::light));
    EXPECT_EQ(n->state().profile->themeMode, ThemeModeOption::light);
  }
  // Light was published before, yet a new start over the same stores shows dark.
  EXPECT_EQ(h.started()->state().profile->themeMode, ThemeModeOption::dark);
}

// Same value again: "always" setters still publish and write; "only when
// changed" setters do nothing.
TEST(SettingsSetters, SameValueWritesOnlyForTheAlwaysSetters) {
  struct Case {
    const char* name;
    Call call;
    bool writes;
  };
  const Profile d = Profile::initial();
  const Case cases[] = {
      {"setMuxEnabled", [d](ProfileNotifier& n) { return n.setMuxEnabled(d.muxEnabled); }, true},
      {"setCorePreference", [d](ProfileNotifier& n) { return n.setCorePreference(d.corePreference); }, true},
      {"setVpnExcludedDomains", [](ProfileNotifier& n) { return n.setVpnExcludedDomains({}); }, true},
      {"setAppBypassMode", [d](ProfileNotifier& n) { return n.setAppBypassMode(d.appBypassMode); }, true},
      {"setPushNotificationsEnabled",
       [d](ProfileNotifier& n) { return n.setPushNotificationsEnabled(d.pushNotificationsEnabled); }, false},
      {"setThemeMode", [](ProfileNotifier& n) { return n.setThemeMode(ThemeModeOption::dark); }, false},
      {"setLanguage", [d](ProfileNotifier& n) { return n.setLanguage(d.languageCode); }, false},
      {"setLanguageCode", [d](ProfileNotifier& n) { return n.setLanguageCode(d.languageCode); }, false},
      {"setTelegramBypassPort (0 after clamping)", [](ProfileNotifier& n) { return n.setTelegramBypassPort(-5); },
       false},
      {"setTelegramBypassIp (blank after trimming)", [](ProfileNotifier& n) { return n.setTelegramBypassIp(QStringLiteral("  ")); },
       false},
      {"setGamingRoutingEnabled", [](ProfileNotifier& n) { return n.setGamingRoutingEnabled(false); }, false},
      {"setConnectionRunMode", [](ProfileNotifier& n) { return n.setConnectionRunMode(ConnectionRunMode::proxy); },
       false},
  };
  // Each case gets its own harness, so writes and publications from earlier cases never count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto n = h.started();
    // Waiting until the app list is filled lets the start-up's own publication pass before
    // counting begins.
    spinUntil([&] { return !n->state().availableApps.isEmpty(); });
    int published = 0;
    QObject::connect(n.get(), &ProfileNotifier::stateChanged, [&] { ++published; });
    const auto recordBefore = n->state().profile;
    const int writes = h.plain->writeCount();
    runTask(c.call(*n));
    // Gives any queued publication or write time to arrive before the counts are read.
    spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(published, c.writes ? 1 : 0);
    EXPECT_EQ(h.plain->writeCount() - writes, c.writes ? 1 : 0);
    // A write must also come with a new profile record; for the no-op cases the record pointer
    // stays the same. For example, -5 clamps to 0, which the test expects to equal the stored
    // port, so nothing changes.
    EXPECT_EQ(n->state().profile.get() != recordBefore.get(), c.writes);
  }
}

TEST(SettingsSetters, TwoChangesWriteTwiceAndStateOnlyChangesWriteNothing) {
  ControllerHarness h;
  auto n = h.started();
  spinUntil([&] { return !n->state().availableApps.isEmpty(); });
  const int writes = h.plain->writeCount();
  runTask(n->setMuxEnabled(true));
  // The same record again (published anew) is not written again.
  runTask(n->setMuxEnabled(true));
  // Only the first call writes, although the second call sets the same value again.
  EXPECT_EQ(h.plain->writeCount() - writes, 1);
  runTask(n->setFragmentationEnabled(true));
  EXPECT_EQ(h.plain->writeCount() - writes, 2);
  // The map mode and onboarding flags live under their own keys, not in the record.
  const auto record = h.plain->getString(controller_keys::profileSettings);
  runTask(n->setMapMode(true));
  runTask(n->setOnboardingSeen());
  runTask(n->setOnboardingSeen());
  EXPECT_EQ(h.plain->getString(controller_keys::profileSettings), record);
  // The second setOnboardingSeen adds no write, because the flag is already true.
  EXPECT_EQ(h.plain->writeCount() - writes, 4);  // two record writes, one per flag key
  EXPECT_EQ(h.plain->getBool(controller_keys::defaultMapMode), std::optional<bool>(true));
  EXPECT_EQ(h.plain->getBool(controller_keys::onboardingSeen), std::optional<bool>(true));
}

TEST(SettingsSetters, GamingOnThenOffKeepsFastTrackAndTurnsTheGuardOn) {
  ControllerHarness h;
  auto n = h.started();
  runTask(n->setRuAppGuardEnabled(false));
  runTask(n->setGamingRoutingEnabled(true));
  const Profile on = *n->state().profile;
  EXPECT_TRUE(on.gamingRoutingEnabled);
  EXPECT_TRUE(on.fastTrackEnabled);
  EXPECT_EQ(on.performanceMode, PerformanceMode::aggressive);
  EXPECT_FALSE(on.ruAppGuardEnabled);
  // Turning gaming off keeps fast track and the aggressive mode, and turns the app guard on even
  // though it was off before gaming was enabled.
  runTask(n->setGamingRoutingEnabled(false));
  const Profile off = *n->state().profile;
  EXPECT_FALSE(off.gamingRoutingEnabled);
  EXPECT_TRUE(off.fastTrackEnabled);
  EXPECT_EQ(off.performanceMode, PerformanceMode::aggressive);
  EXPECT_TRUE(off.ruAppGuardEnabled);
}

TEST(SettingsSetters, TogglesRemoveTheFirstOccurrenceOrAppend) {
  ControllerHarness h;
  auto n = h.started();
  const QString a = QStringLiteral("a.exe"), b = QStringLiteral("b.exe");
  runTask(n->toggleAppExclusion(a));
  runTask(n->toggleAppExclusion(b));
  runTask(n->toggleAppExclusion(a));
  runTask(n->toggleAppExclusion(b));
  runTask(n->toggleAppExclusion(b));
  runTask(n->toggleAppExclusion(a));
  // Trace: a gives [a]; b gives [a,b]; a gives [b]; b gives []; b gives [b]; a gives [b,a].
  EXPECT_EQ(n->state().profile->excludedApps, QStringList({b, a}));
}

TEST(SettingsSetters, ToggleRemovesOnlyTheFirstOfTwoCopies) {
  ControllerHarness h;
  h.plain->setBool(controller_keys::privacySanitized, true);
  h.plain->setBool(controller_keys::tgBypassDefaultOff, true);
  // The seeded record lists a.exe twice, around b.exe.
  h.plain->setString(controller_keys::profileSettings, QStringLiteral("{\"prioritizedApps\":[\"a.exe\",\"b.exe\",\"a.exe\"]}"));
  auto n = h.started();
  runTask(n->toggleAppPrioritization(QStringLiteral("a.exe")));
  // Only the first a.exe is removed from [a,b,a], which leaves [b,a].
  EXPECT_EQ(n->state().profile->prioritizedApps, QStringList({QStringLiteral("b.exe"), QStringLiteral("a.exe")}));
}

TEST(SettingsSetters, RunModeWritesTheRecordThenItsOwnKey) {
  ControllerHarness h;
  auto n = h.started();
  runTask(n->setConnectionRunMode(ConnectionRunMode::tun));
  // The run mode is stored under its own key as the text "tun", and also inside the record.
  EXPECT_EQ(h.plain->getString(controller_keys::connectionRunMode), std::optional<QString>(QStringLiteral("tun")));
  const auto stored = ProfileNotifier::_readPersistedProfile(h.plain->getString(controller_keys::profileSettings));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->connectionRunMode, ConnectionRunMode::tun);
}

TEST(SettingsSetters, PushSwitchFollowsAndItsFailureStillStoresTheRecord) {
  ControllerHarness h;
  auto n = h.started();
  // The start-up makes one push call of its own; the test waits for it so that the setter's call
  // is the second.
  spinUntil([&] { return h.push->calls.size() == 1; });  // the start-up's own call
  h.push->fail = true;
  runTask(n->setPushNotificationsEnabled(false));
  // The setter's task completes without throwing, although the push switch fails.
  EXPECT_TRUE(spinUntil([&] { return h.push->calls.size() == 2; }));
  EXPECT_EQ(h.push->calls.last(), false);
  EXPECT_FALSE(n->state().profile->pushNotificationsEnabled);
  const auto stored = ProfileNotifier::_readPersistedProfile(h.plain->getString(controller_keys::profileSettings));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->pushNotificationsEnabled);
}

// Two changes started together each see the other's: every publication is made
// from the state current when it happens.
TEST(SettingsSetters, InterleavedChangesKeepEachOther) {
  ControllerHarness h;
  // make plus start, without waiting, so each setter task begins while start-up may still be
  // running.
  auto n = h.make();
  n->start();
  // All three tasks are created before any of them is run; all three values surviving shows that
  // no publication was built from an older snapshot.
  auto a = n->setMuxEnabled(true);
  auto b = n->setFragmentationEnabled(true);
  auto c = n->setMapMode(true);
  runTask(std::move(a));
  runTask(std::move(b));
  runTask(std::move(c));
  const ProfileUiState s = n->state();
  EXPECT_TRUE(s.profile->muxEnabled);
  EXPECT_TRUE(s.profile->fragmentationEnabled);
  EXPECT_TRUE(s.defaultMapMode);
}

namespace {

// A setting the plain store refuses: the setter fails with the storage text,
// the state shows the record the store still holds, and the controller says so,
// each time it happens; a later start has the stored value too.
TEST(SettingsSetters, ARefusedSettingIsToldEachTimeAndTheStoredValueShows) {
  const auto cases = everySetter();
  for (const SetterCase& c : cases) {
    // Those two are flags of their own, not settings of the record.
    if (QByteArray(c.name) == "setOnboardingSeen" || QByteArray(c.name) == "setMapMode") continue;
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto n = h.started();
    const std::optional<QString> stored = h.plain->getString(controller_keys::profileSettings);
    int told = 0;
    QObject::connect(n.get(), &ProfileNotifier::settingRefused, [&told] { ++told; });
    // From here on, every write to the plain store fails.
    h.plain->setFailWrites(true);
    // Two attempts show that the refusal is signalled and thrown each time, not just the first.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      bool refused = false;
      try {
        runTask(c.call(*n));
      } catch (const WriteRefusedError&) {
        refused = true;
      }
      EXPECT_TRUE(refused) << "attempt " << attempt;
      EXPECT_EQ(told, attempt);
      // The state still shows the stored record, not the value that was refused.
      EXPECT_FALSE(c.check(n->state())) << "attempt " << attempt;
    }
    h.plain->setFailWrites(false);
    EXPECT_EQ(h.plain->getString(controller_keys::profileSettings), stored);
    // The controller is destroyed before the restart, so the check runs only against what the
    // store kept.
    n.reset();
    EXPECT_FALSE(c.check(h.started()->state()));
  }
}

// The settings file on disk, written off the window thread. A change whose
// write the disk refuses (its folder has become a plain file) is refused as
// before: the setter fails with the storage text, the controller says so
// (the settings page's notice), the process is told (the home page's notice),
// and the state shows the stored record.
TEST(SettingsSetters, ASettingTheDiskRefusesOffTheWindowThreadIsToldAndUndone) {
  TempDir dir;
  const QString folder = dir.file(QStringLiteral("data"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ControllerHarness h;
  // The plain store is backed by a settings file inside this folder.
  h.plainFile = QDir(folder).filePath(QStringLiteral("settings.json"));
  auto n = h.started();
  int told = 0;
  QObject::connect(n.get(), &ProfileNotifier::settingRefused, [&told] { ++told; });
  // The folder is replaced by an empty file of the same name, so writing settings.json inside it
  // can no longer succeed.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  bool refused = false;
  try {
    runTask(n->setMuxEnabled(true));
  } catch (const WriteRefusedError&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(told, 1);
  // WriteRefusals is a process-wide instance, so this refusal stays visible to later code in the
  // same process.
  EXPECT_TRUE(WriteRefusals::instance().any());
  // The change was undone in the published state.
  EXPECT_FALSE(n->state().profile->muxEnabled);
}

// A change whose write is still on its way when the controller ends (the
// app quits) is on disk for the next start.
TEST(SettingsSetters, TheLastChangeIsOnDiskAfterAQuitRightAfterIt) {
  TempDir dir;
  ControllerHarness h;
  h.plainFile = dir.file(QStringLiteral("settings.json"));
  auto n = h.started();
  // Neither task is awaited; the controller is destroyed right after both have started.
  auto first = n->setFragmentationEnabled(true);
  auto last = n->setMuxEnabled(true);
  n.reset();
  // The new start reads both changes back from the file.
  const ProfileUiState s = h.started()->state();
  EXPECT_TRUE(s.profile->fragmentationEnabled);
  EXPECT_TRUE(s.profile->muxEnabled);
}

}  // namespace

