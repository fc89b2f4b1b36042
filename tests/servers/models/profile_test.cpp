/*
 * Checks the Profile model's JSON forms, its copyWith patching and how its enums map to names and
 * indices. Profile::initial() is the common starting point. The JSON tests compare its toJson
 * output key by key against kWrittenKeys, and compare the persisted form against that list without
 * subscriptionUrls. The copyWith tests apply a ProfilePatch to it and compare the result with the
 * same change made by hand. The enum tests share one helper, which walks enumValues<E>() and
 * checks that toString, enumFromString, enumFromIndex and enumText agree at every index.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "servers/models/profile.h"

using namespace tamrik;

namespace {

// Every key toJson writes, in the order it writes them. The first test pins the length at 71, so a
// new field means updating this list and the persisted count of 70 together. connectionPresets and
// savedServers are Profile members, but they are not in this list, as InitialSpotValues checks.
const std::vector<std::string> kWrittenKeys = {
    "profileName", "selectedServerId", "manualServerSelection", "avatarUri", "activePresetId",
    "separateTunnelSettingsByNetwork", "isKillSwitchEnabled", "pushNotificationsEnabled", "smartRoutingEnabled",
    "smartRoutingMode", "encryptionLevel", "dnsFilterMode", "appBypassMode", "excludedApps", "prioritizedApps",
    "vpnIncludedDomains", "vpnExcludedDomains", "favoriteServerIds", "allowLanAccess", "autoStartVpn", "languageCode",
    "themeMode", "preferredIpType", "corePreference", "fragmentationEnabled", "muxEnabled", "routingMode",
    "autoPingOnLaunch", "pingMethod", "pingTimeoutMs", "showPingOnMap", "lanProxyPort", "lanProxyAuthEnabled",
    "autoStartMode", "connectionRunMode", "subscriptionUrls", "uiAnimationsEnabled", "notificationsEnabled",
    "adminModeEnabled", "actionButtonsPlacement", "useCenterControl", "isRightHanded", "uiFontScale", "uiFontFamily",
    "advancedMtu", "autoMtuEnabled", "fastTrackEnabled", "fastTrackUdpPorts", "cdnEdgeEnabled", "cdnEdgeSniCandidates",
    "smartWarmingEnabled", "trafficGhostingEnabled", "trafficGhostingMode", "dynamicMimicryEnabled", "performanceMode",
    "ruAppGuardEnabled", "advancedDnsPrimary", "advancedDnsSecondary", "advancedIpv6Enabled", "multiPathEnabled",
    "batterySaveMultipathEnabled", "dualConnectEnabled", "transportPreference", "randomizeTransportPath",
    "autoStealthOnFailure", "gamingRoutingEnabled", "telegramWsProxyEnabled", "telegramBypassIp", "telegramBypassPort",
    "parallelTunnelingEnabled", "parallelAppMappings"};

// Collects object keys in iteration order, so comparing the result with a vector checks order as
// well as membership. The list above is not alphabetical, so the comparison passes only if Json
// iterates in insertion order rather than sorted order.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

TEST(ProfileJson, InitialHasEveryWrittenKeyInFieldOrder) {
  const Json j = Profile::initial().toJson();
  // Checks the expected list itself: if it is edited without updating the count, the test stops
  // here, before the order comparison.
  ASSERT_EQ(kWrittenKeys.size(), 71u);
  EXPECT_EQ(keysOf(j), kWrittenKeys);

  // rfind starting at position 0 can only match at index 0, so it returns 0 exactly when the
  // compact dump begins with this prefix. This pins the unspaced formatting and shows that empty
  // optionals are written as null rather than left out.
  const std::string compact = dumpJson(j).toStdString();
  EXPECT_EQ(compact.rfind(R"({"profileName":"Main profile","selectedServerId":null,"manualServerSelection":false,)"
                          R"("avatarUri":null,"activePresetId":"wifi",)",
                          0),
            0u)
      << compact;
}

TEST(ProfileJson, InitialSpotValues) {
  const Json j = Profile::initial().toJson();
  EXPECT_EQ(j["connectionRunMode"], "proxy");
  EXPECT_EQ(j["themeMode"], "dark");
  EXPECT_EQ(j["corePreference"], "xray");
  EXPECT_EQ(j["preferredIpType"], "ipv4");
  EXPECT_EQ(j["smartRoutingMode"], "full");
  EXPECT_EQ(j["routingMode"], "auto");
  EXPECT_EQ(j["transportPreference"], "auto");
  EXPECT_EQ(j["trafficGhostingMode"], "auto");
  EXPECT_EQ(j["autoStartMode"], "lastConnected");
  EXPECT_EQ(j["actionButtonsPlacement"], "both");
  EXPECT_EQ(j["uiFontScale"], "normal");
  // The integer check catches an MTU written as a floating value, which a plain numeric equality
  // might still accept.
  EXPECT_TRUE(j["advancedMtu"].is_number_integer());
  EXPECT_EQ(j["advancedMtu"], 1450);
  EXPECT_EQ(j["lanProxyPort"], 1080);
  EXPECT_EQ(j["pingTimeoutMs"], 1500);
  EXPECT_EQ(j["telegramBypassPort"], 0);
  EXPECT_TRUE(j["selectedServerId"].is_null());
  EXPECT_TRUE(j["avatarUri"].is_null());
  EXPECT_EQ(j["ruAppGuardEnabled"], true);
  EXPECT_EQ(j["advancedIpv6Enabled"], true);
  EXPECT_EQ(j["autoStealthOnFailure"], true);
  EXPECT_EQ(j["separateTunnelSettingsByNetwork"], true);
  // Profile-level default; HoldsTheThreePresets also requires every preset's fastTrackUdpPorts to
  // equal it.
  EXPECT_EQ(j["fastTrackUdpPorts"], "443,3478-3497,50000-50100,3074,3478-3480,3659,7777,27000-27100");
  EXPECT_EQ(j["excludedApps"], Json::array());
  EXPECT_EQ(j["parallelAppMappings"], Json::object());
  // Presets and saved servers are Profile members, and savedServers is even a ProfilePatch member,
  // yet toJson writes neither.
  EXPECT_FALSE(j.contains("connectionPresets"));
  EXPECT_FALSE(j.contains("savedServers"));
}

TEST(ProfileJson, ListsAndMapAreWrittenAsStrings) {
  // The ProfilePatch members are optionals, so this designated initializer sets two of them and
  // leaves the rest empty, meaning no change. Designated initializers must follow the struct's
  // declaration order.
  Profile p = Profile::initial().copyWith(
      {.selectedServerId = QStringLiteral("srv-1"), .excludedApps = QStringList{"a.exe", "b.exe"}});
  // The map is written directly on the returned copy, after copyWith.
  p.parallelAppMappings.insert(QStringLiteral("app.exe"), QStringLiteral("tunnel-2"));
  const Json j = p.toJson();
  EXPECT_EQ(j["selectedServerId"], "srv-1");
  EXPECT_EQ(j["excludedApps"], Json::array({"a.exe", "b.exe"}));
  // A map is written as a JSON object of string to string; an empty one is written as {} (see
  // InitialSpotValues).
  EXPECT_EQ(j["parallelAppMappings"], Json({{"app.exe", "tunnel-2"}}));
}

// Subscription addresses carry access tokens: the form for the plain store must
// never hold them, however many there are.
TEST(ProfileJson, PersistedFormLeavesOutSubscriptionAddresses) {
  const Profile p = Profile::initial().copyWith(
      {.subscriptionUrls = QStringList{"https://sub.example/api/v1/client/subscribe?token=secret123"}});
  // The full form still carries the address, so the filtering happens only in toPersistedJson.
  EXPECT_EQ(p.toJson()["subscriptionUrls"].size(), 1u);

  const Json persisted = p.toPersistedJson();
  EXPECT_FALSE(persisted.contains("subscriptionUrls"));
  // 70 is the 71 written keys less subscriptionUrls; dropping or adding any other key changes this
  // count.
  EXPECT_EQ(persisted.size(), 70u);
  // Searches the whole serialized text, so the token cannot survive under some other key either.
  EXPECT_FALSE(dumpJson(persisted).contains(QStringLiteral("secret123")));

  std::vector<std::string> expected = kWrittenKeys;
  // std::erase removes the one entry and keeps the rest in order, so the next check also proves
  // the persisted form keeps field order.
  std::erase(expected, "subscriptionUrls");
  EXPECT_EQ(keysOf(persisted), expected);
}

TEST(ProfileInitial, HoldsTheThreePresets) {
  const Profile p = Profile::initial();
  // ASSERT stops the test before the loop reads three presets, which would go out of range on a
  // shorter list.
  ASSERT_EQ(p.connectionPresets.size(), 3);
  struct Expected {
    const char* id;
    const char* label;
    ConnectionType type;
    const char* dns1;
    const char* dns2;
    DnsFilterMode filter;
    EncryptionLevel level;
  };
  const Expected expected[] = {
      {"wifi", "Wi-Fi", ConnectionType::wifi, "1.1.1.1", "1.0.0.1", DnsFilterMode::balance, EncryptionLevel::balanced},
      {"5g", "4G/5G", ConnectionType::mobile, "9.9.9.9", "149.112.112.112", DnsFilterMode::professional,
       EncryptionLevel::maximum},
      {"office", "Office", ConnectionType::work, "8.8.8.8", "8.8.4.4", DnsFilterMode::clean, EncryptionLevel::hard},
  };
  for (int i = 0; i < 3; ++i) {
    const auto& preset = p.connectionPresets[i];
    // Tags any failure with the preset id, so a mismatch can be traced to its row of expected.
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(preset.id, QLatin1String(expected[i].id));
    EXPECT_EQ(preset.label, QLatin1String(expected[i].label));
    EXPECT_EQ(preset.connectionType, expected[i].type);
    EXPECT_EQ(preset.dnsPrimary, QLatin1String(expected[i].dns1));
    EXPECT_EQ(preset.dnsSecondary, QLatin1String(expected[i].dns2));
    EXPECT_EQ(preset.dnsFilterMode, expected[i].filter);
    EXPECT_EQ(preset.encryptionLevel, expected[i].level);
    // Ping method, timeout and MTU are the same in all three presets and match the profile
    // defaults of 1500 and 1450 checked in InitialSpotValues.
    EXPECT_EQ(preset.pingMethod, PingMethod::icmp);
    EXPECT_EQ(preset.pingTimeoutMs, 1500);
    EXPECT_EQ(preset.mtu, 1450);
    EXPECT_EQ(preset.fastTrackUdpPorts, p.fastTrackUdpPorts);
    // The fifteen flags are compared by position and are true only at indices 2, 4, 5 and 10, so
    // reordering the flags inside a preset breaks this check.
    EXPECT_EQ(preset.flags, (std::array<bool, 15>{false, false, true, false, true, true, false, false, false, false,
                                                  true, false, false, false, false}));
  }
}

// Every patch member must land in its own field and nowhere else: each case
// applies one member through copyWith and the same change by hand.
TEST(ProfileCopyWith, EachParameterChangesOnlyItsField) {
  // Each case pairs a patch with a lambda that makes the same change by hand; name is the field's
  // spelling, used for SCOPED_TRACE.
  struct Case {
    const char* name;
    ProfilePatch patch;
    std::function<void(Profile&)> expect;
  };
// The macro uses field three times: stringised as the name, as the designated member of the patch
// and as the member the lambda assigns. A case therefore cannot patch one field while expecting
// another. The lambda captures nothing, so value is evaluated again inside it.
#define CASE(field, value) \
  Case { #field, ProfilePatch{.field = value}, [](Profile& p) { p.field = value; } }
  const std::vector<Case> cases = {
      CASE(profileName, QStringLiteral("Work")),
      CASE(selectedServerId, QStringLiteral("srv")),
      CASE(manualServerSelection, true),
      CASE(avatarUri, QStringLiteral("file:///a.png")),
      CASE(pushNotificationsEnabled, false),
      CASE(encryptionLevel, EncryptionLevel::maximum),
      CASE(appBypassMode, AppBypassMode::whitelist),
      CASE(excludedApps, QStringList{"x"}),
      CASE(prioritizedApps, QStringList{"y"}),
      CASE(vpnIncludedDomains, QStringList{"in.example"}),
      CASE(vpnExcludedDomains, QStringList{"out.example"}),
      CASE(savedServers, QList<Server>{Server{.id = QStringLiteral("s1")}}),
      CASE(favoriteServerIds, QStringList{"s1"}),
      CASE(languageCode, QStringLiteral("ru")),
      CASE(themeMode, ThemeModeOption::light),
      CASE(corePreference, CorePreference::singBox),
      CASE(fragmentationEnabled, true),
      CASE(muxEnabled, true),
      CASE(connectionRunMode, ConnectionRunMode::tun),
      CASE(subscriptionUrls, QStringList{"https://a.example/s"}),
      CASE(uiAnimationsEnabled, false),
      CASE(actionButtonsPlacement, ActionButtonsPlacement::map),
      CASE(uiFontScale, UiFontScale::large),
      CASE(uiFontFamily, UiFontFamily::spaceGrotesk),
      CASE(advancedMtu, 1280),
      CASE(autoMtuEnabled, false),
      CASE(fastTrackEnabled, true),
      CASE(cdnEdgeEnabled, true),
      CASE(cdnEdgeSniCandidates, QStringLiteral("a.example,b.example")),
      CASE(trafficGhostingEnabled, true),
      CASE(dynamicMimicryEnabled, true),
      CASE(performanceMode, PerformanceMode::aggressive),
      CASE(ruAppGuardEnabled, false),
      CASE(gamingRoutingEnabled, true),
      CASE(telegramWsProxyEnabled, true),
      CASE(telegramBypassIp, QStringLiteral("149.154.167.50")),
      CASE(telegramBypassPort, 443),
      CASE(parallelTunnelingEnabled, true),
  };
#undef CASE
  // Counts the CASE lines above, so a case dropped from the list fails here.
  ASSERT_EQ(cases.size(), 38u);
  const Profile base = Profile::initial();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile expected = base;
    c.expect(expected);
    // Rejects a vacuous case: if the chosen value equals the initial one, copyWith could ignore
    // the field and the next check would still pass.
    ASSERT_NE(expected, base) << "case value equals the default";
    // Equality of the whole profile proves that the field changed and that no other field was
    // touched.
    EXPECT_EQ(base.copyWith(c.patch), expected);
  }
}

TEST(ProfileCopyWith, EmptyPatchKeepsEverythingAndCannotClear) {
  const Profile base = Profile::initial().copyWith(
      {.selectedServerId = QStringLiteral("srv"), .avatarUri = QStringLiteral("file:///a.png")});
  // An empty patch changes nothing, so the result equals base.
  EXPECT_EQ(base.copyWith({}), base);
  // nullopt in a patch means "leave alone", so copyWith cannot empty an optional field that
  // already holds a value.
  EXPECT_EQ(base.copyWith({.selectedServerId = std::nullopt}).selectedServerId, QStringLiteral("srv"));
  EXPECT_EQ(base.copyWith({.avatarUri = std::nullopt}).avatarUri, QStringLiteral("file:///a.png"));
}

TEST(ProfileCopyWith, FieldsWithoutParameterSurviveAndAreWritten) {
  const Profile changed = Profile::initial().copyWith({.themeMode = ThemeModeOption::light, .advancedMtu = 1300});
  EXPECT_EQ(changed.isKillSwitchEnabled, false);
  EXPECT_EQ(changed.pingTimeoutMs, 1500);
  EXPECT_EQ(changed.activePresetId, QStringLiteral("wifi"));
  // connectionPresets, which has no patch member here, still equals ConnectionPreset::defaults()
  // after the patch.
  EXPECT_EQ(changed.connectionPresets, ConnectionPreset::defaults());
  const Json j = changed.toJson();
  EXPECT_EQ(j["isKillSwitchEnabled"], false);
  EXPECT_EQ(j["pingTimeoutMs"], 1500);
  EXPECT_EQ(j["themeMode"], "light");
  EXPECT_EQ(j["advancedMtu"], 1300);

  // Only the two changed keys differ from the initial form.
  const Json before = Profile::initial().toJson();
  // Walks the changed form and keeps each key whose value differs from the initial form, in field
  // order, so the expected vector also checks that order.
  std::vector<std::string> differing;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (before[it.key()] != it.value()) differing.push_back(it.key());
  EXPECT_EQ(differing, (std::vector<std::string>{"themeMode", "advancedMtu"}));
}

namespace {

// Checks one enum type E: each value of enumValues<E>() sits at its own underlying integer;
// toString gives a non-empty name that enumFromString reads back; enumFromIndex reads the integer
// back; and enumText is the type name, a dot and the value name. used lists the values the profile
// relies on together with their exact stored names.
template <typename E>
void expectRoundTrip(const char* typeName, std::initializer_list<std::pair<E, const char*>> used) {
  SCOPED_TRACE(typeName);
  const auto values = enumValues<E>();
  for (size_t i = 0; i < values.size(); ++i) {
    const E v = values[i];
    // Values are listed from index 0 with no gaps, so a value's position in enumValues equals its
    // stored integer.
    EXPECT_EQ(static_cast<int>(v), static_cast<int>(i));
    const QString name = toString(v);
    EXPECT_FALSE(name.isEmpty());
    EXPECT_EQ(enumFromString<E>(name), v) << name.toStdString();
    EXPECT_EQ(enumFromIndex<E>(static_cast<int>(i)), v);
    // For example, ThemeModeOption::dark gives the text ThemeModeOption.dark.
    EXPECT_EQ(enumText(v), QLatin1String(typeName) + u'.' + name);
  }
  // Indices just outside the range on both sides, -1 and one past the last, give nullopt rather
  // than a value.
  EXPECT_EQ(enumFromIndex<E>(-1), std::nullopt);
  EXPECT_EQ(enumFromIndex<E>(static_cast<int>(values.size())), std::nullopt);
  // Empty and unknown names give nullopt, so an unreadable stored string never turns into some
  // default value.
  EXPECT_EQ(enumFromString<E>(QString()), std::nullopt);
  EXPECT_EQ(enumFromString<E>(QStringLiteral("nonsense")), std::nullopt);
  for (const auto& [value, name] : used) {
    EXPECT_EQ(toString(value), QLatin1String(name));
    EXPECT_EQ(enumFromString<E>(QString::fromLatin1(name).toUpper()), std::nullopt) << "names are case-sensitive";
  }
}

}  // namespace

// Several enums store their automatic value under the name auto rather than automatic
// (CorePreference, RoutingMode, TransportPreference, TrafficGhostingMode); the used lists pin
// this.
TEST(ProfileEnums, NamesRoundTripAtTheirIndices) {
  using A = ActionButtonsPlacement;
  expectRoundTrip<A>("ActionButtonsPlacement", {{A::map, "map"}, {A::list, "list"}, {A::both, "both"}});
  using CT = ConnectionType;
  expectRoundTrip<CT>("ConnectionType", {{CT::wifi, "wifi"}, {CT::mobile, "mobile"}, {CT::work, "work"}});
  using EL = EncryptionLevel;
  expectRoundTrip<EL>("EncryptionLevel",
                      {{EL::fast, "fast"}, {EL::balanced, "balanced"}, {EL::hard, "hard"}, {EL::maximum, "maximum"}});
  using D = DnsFilterMode;
  expectRoundTrip<D>("DnsFilterMode", {{D::clean, "clean"}, {D::balance, "balance"}, {D::professional, "professional"}});
  // Only full is pinned by name here; its index, 3, is pinned in UsedValuesKeepTheirFixedIndices.
  expectRoundTrip<SmartRoutingMode>("SmartRoutingMode", {{SmartRoutingMode::full, "full"}});
  using T = ThemeModeOption;
  expectRoundTrip<T>("ThemeModeOption", {{T::system, "system"}, {T::light, "light"}, {T::dark, "dark"}});
  expectRoundTrip<IpPreference>("IpPreference", {{IpPreference::ipv4, "ipv4"}});
  using CP = CorePreference;
  expectRoundTrip<CP>("CorePreference", {{CP::automatic, "auto"}, {CP::xray, "xray"}, {CP::singBox, "singBox"}});
  expectRoundTrip<RoutingMode>("RoutingMode", {{RoutingMode::automatic, "auto"}});
  expectRoundTrip<TransportPreference>("TransportPreference", {{TransportPreference::automatic, "auto"}});
  expectRoundTrip<TrafficGhostingMode>("TrafficGhostingMode", {{TrafficGhostingMode::automatic, "auto"}});
  using PM = PerformanceMode;
  expectRoundTrip<PM>("PerformanceMode", {{PM::stable, "stable"}, {PM::aggressive, "aggressive"}});
  expectRoundTrip<PingMethod>("PingMethod", {{PingMethod::icmp, "icmp"}});
  expectRoundTrip<AutoStartMode>("AutoStartMode", {{AutoStartMode::lastConnected, "lastConnected"}});
  using R = ConnectionRunMode;
  expectRoundTrip<R>("ConnectionRunMode", {{R::tun, "tun"}, {R::proxy, "proxy"}});
  using S = UiFontScale;
  expectRoundTrip<S>("UiFontScale", {{S::small, "small"}, {S::normal, "normal"}, {S::large, "large"}});
  using F = UiFontFamily;
  expectRoundTrip<F>("UiFontFamily", {{F::sans, "sans"},
                                      {F::serif, "serif"},
                                      {F::mono, "mono"},
                                      {F::cursive, "cursive"},
                                      {F::spaceGrotesk, "spaceGrotesk"}});
  using B = AppBypassMode;
  expectRoundTrip<B>("AppBypassMode", {{B::blacklist, "blacklist"}, {B::whitelist, "whitelist"}});
}

// Pins the integers of values the profile uses, so reordering an enum fails here instead of
// silently shifting what a stored index means.
TEST(ProfileEnums, UsedValuesKeepTheirFixedIndices) {
  EXPECT_EQ(static_cast<int>(SmartRoutingMode::full), 3);
  EXPECT_EQ(static_cast<int>(IpPreference::ipv4), 1);
  EXPECT_EQ(static_cast<int>(PerformanceMode::aggressive), 2);
  EXPECT_EQ(enumFromIndex<UiFontScale>(0), UiFontScale::small);
  EXPECT_EQ(enumFromIndex<UiFontScale>(1), UiFontScale::normal);
  EXPECT_EQ(enumFromIndex<UiFontScale>(2), UiFontScale::large);
  // EXPECT_DOUBLE_EQ compares within four units in the last place, so a factor computed by
  // arithmetic rather than written as a literal still passes.
  EXPECT_DOUBLE_EQ(scaleFactor(UiFontScale::small), 0.9);
  EXPECT_DOUBLE_EQ(scaleFactor(UiFontScale::normal), 1.0);
  EXPECT_DOUBLE_EQ(scaleFactor(UiFontScale::large), 1.1);
}
