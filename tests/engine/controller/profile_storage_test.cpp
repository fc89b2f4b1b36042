/*
 * Checks how ProfileNotifier turns a stored profile text into a Profile, and a stored run-mode
 * text into a ConnectionRunMode. An absent or malformed record gives no profile. A valid object is
 * read value by value, and each unreadable value falls back to Profile::initial() on its own. A
 * table of JSON records with predicates covers those fallbacks. A round trip through
 * toPersistedJson and dumpJson checks that the reader accepts what the writer produces, and the
 * last test pins the run-mode key's exact matching.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/controller/profile_notifier.h"

using namespace tamrik;

namespace {

// Wraps the reader so cases can be written as UTF-8 literals; the reader itself takes an optional
// text, where std::nullopt stands for no stored record at all.
std::optional<Profile> readRecord(const char* json) {
  return ProfileNotifier::_readPersistedProfile(QString::fromUtf8(json));
}

}  // namespace

// Only a JSON object counts as a record: invalid text, an array or a bare string all give none,
// while an empty object gives the full default profile.
TEST(StoredRecordReader, AbsentEmptyOrNonObjectGivesNone) {
  EXPECT_FALSE(ProfileNotifier::_readPersistedProfile(std::nullopt));
  EXPECT_FALSE(readRecord(""));
  EXPECT_FALSE(readRecord("{broken"));
  EXPECT_FALSE(readRecord("[1,2]"));
  EXPECT_FALSE(readRecord("\"text\""));
  EXPECT_EQ(readRecord("{}"), Profile::initial());
}

// One unreadable value falls back alone; the rest of the record is kept.
TEST(StoredRecordReader, EachValueFallsBackOnItsOwn) {
  // Each case pairs a record with a predicate over the parsed profile and a label; predicates that
  // capture d compare against the default, so they stay right if Profile::initial() changes.
  struct Case {
    const char* json;
    std::function<bool(const Profile&)> holds;
    const char* what;
  };
  const Profile d = Profile::initial();
  // The port cases show the number rules: " 1080 " is trimmed to 1080, 1080.9 is cut to 1080,
  // "abc" keeps the default 0, and 70000 is kept as it is.
  const Case cases[] = {
      {R"({"muxEnabled":"yes","profileName":"Home"})",
       [d](const Profile& p) { return p.muxEnabled == d.muxEnabled && p.profileName == QStringLiteral("Home"); },
       "a text for a yes/no keeps only that default"},
      {R"({"themeMode":3,"languageCode":"de"})",
       [](const Profile& p) { return p.themeMode == ThemeModeOption::dark && p.languageCode == QStringLiteral("de"); },
       "a number under an enumeration matches no name"},
      {R"({"encryptionLevel":"hard"})", [](const Profile& p) { return p.encryptionLevel == EncryptionLevel::hard; },
       "a known name"},
      {R"({"encryptionLevel":"bogus"})", [](const Profile& p) { return p.encryptionLevel == EncryptionLevel::balanced; },
       "an unknown name keeps the default"},
      {R"({"corePreference":"auto"})", [](const Profile& p) { return p.corePreference == CorePreference::automatic; },
       "the stored form of the automatic value"},
      {R"({"excludedApps":"chrome.exe"})", [](const Profile& p) { return p.excludedApps.isEmpty(); },
       "a text where a list belongs gives an empty list"},
      {R"({"excludedApps":[1,null,"a"]})",
       [](const Profile& p) {
         // Elements that are not text are kept by their JSON text form, so the number 1 becomes
         // "1" and null becomes "null" rather than being dropped.
         return p.excludedApps == QStringList({QStringLiteral("1"), QStringLiteral("null"), QStringLiteral("a")});
       },
       "list elements by their text form"},
      {R"({"telegramBypassPort":" 1080 "})", [](const Profile& p) { return p.telegramBypassPort == 1080; },
       "a padded text"},
      {R"({"telegramBypassPort":1080.9})", [](const Profile& p) { return p.telegramBypassPort == 1080; },
       "a fraction is cut"},
      {R"({"telegramBypassPort":"abc"})", [](const Profile& p) { return p.telegramBypassPort == 0; },
       "letters keep the default"},
      {R"({"telegramBypassPort":70000})", [](const Profile& p) { return p.telegramBypassPort == 70000; },
       "no range check when reading"},
      {R"({"telegramBypassIp":"  1.2.3.4 "})", [](const Profile& p) { return p.telegramBypassIp == QStringLiteral("1.2.3.4"); },
       "the address is trimmed"},
      {R"({"advancedMtu":1400.0})", [](const Profile& p) { return p.advancedMtu == 1400; },
       "a whole number written with a fraction part"},
      {R"({"advancedMtu":"1400","autoMtuEnabled":false})",
       [d](const Profile& p) { return p.advancedMtu == d.advancedMtu && !p.autoMtuEnabled; },
       "a text for a number keeps only that default"},
      {R"({"selectedServerId":null,"avatarUri":7})",
       [](const Profile& p) { return !p.selectedServerId && !p.avatarUri; }, "null and a wrong type keep none"},
      {R"({"uiFontScale":"large","uiFontFamily":"mono","performanceMode":"aggressive","appBypassMode":"whitelist","fastTrackEnabled":true,"prioritizedApps":["x.exe"]})",
       [](const Profile& p) {
         // These settings are set by screens rather than by the connect flow; the case checks that
         // the reader restores them along with the rest.
         return p.uiFontScale == UiFontScale::large && p.uiFontFamily == UiFontFamily::mono &&
                p.performanceMode == PerformanceMode::aggressive && p.appBypassMode == AppBypassMode::whitelist &&
                p.fastTrackEnabled && p.prioritizedApps == QStringList{QStringLiteral("x.exe")};
       },
       "fields the screens set are restored too"},
      {R"({"subscriptionUrls":["https://example.com/s/1"],"savedServers":[{"id":"x"}]})",
       [](const Profile& p) { return p.subscriptionUrls.isEmpty() && p.savedServers.isEmpty(); },
       "addresses and servers never come from the plain store"},
  };
  // SCOPED_TRACE attaches the case's label to any failure in the loop; ASSERT_TRUE ends the test
  // at the first case that yields no profile, since the predicate would otherwise dereference an
  // empty optional.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = readRecord(c.json);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(c.holds(*p));
  }
}

// Sets fields of several kinds (text, enumerations, a list, a number and an optional id), writes
// them with toPersistedJson and dumpJson, and expects the reader to rebuild an equal profile.
TEST(StoredRecordReader, WhatIsWrittenReadsBackTheSame) {
  Profile p = Profile::initial();
  p.profileName = QStringLiteral("Travel");
  p.uiFontScale = UiFontScale::small;
  // Stored as "auto", as the case table shows, so this checks that the writer and the reader agree
  // on that spelling.
  p.corePreference = CorePreference::automatic;
  p.vpnIncludedDomains = {QStringLiteral("a.example")};
  p.telegramBypassPort = 443;
  p.selectedServerId = QStringLiteral("s1");
  const auto back = ProfileNotifier::_readPersistedProfile(dumpJson(p.toPersistedJson()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

// The key matches exactly: only "tun" gives tun. An absent value, "proxy" and anything else, even
// " tun" with a leading space, give proxy.
TEST(StoredRecordReader, RunModeKey) {
  EXPECT_EQ(ProfileNotifier::_readConnectionRunMode(std::nullopt), ConnectionRunMode::proxy);
  EXPECT_EQ(ProfileNotifier::_readConnectionRunMode(QStringLiteral("tun")), ConnectionRunMode::tun);
  EXPECT_EQ(ProfileNotifier::_readConnectionRunMode(QStringLiteral("proxy")), ConnectionRunMode::proxy);
  EXPECT_EQ(ProfileNotifier::_readConnectionRunMode(QStringLiteral(" tun")), ConnectionRunMode::proxy);
}
