// The stored settings record as files on disk: the exact text this build writes,
// and a settings file an older build left behind, read through the real plain
// store and the controller's start-up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "engine/controller/controller_fakes.h"
#include "support/check_config.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace tamrik::test;

namespace {

QString settingsFixture(const char* name) {
  return QDir(sourceDirOr(TAMRIK_SOURCE_DIR_AT_BUILD)).filePath(QStringLiteral("tests/data/settings/") + QLatin1String(name));
}

// A record in which every field holds a value other than its default, so that
// each key's written form shows in the file.
Profile everyFieldChanged() {
  Profile p = Profile::initial();
  p.profileName = QStringLiteral("Дом \"home\"");
  p.selectedServerId = QStringLiteral("srv-7");
  p.manualServerSelection = true;
  p.avatarUri = QStringLiteral("https://example.com/a.png");
  p.activePresetId = QStringLiteral("office");
  p.separateTunnelSettingsByNetwork = false;
  p.isKillSwitchEnabled = true;
  p.pushNotificationsEnabled = false;
  p.smartRoutingEnabled = false;
  p.smartRoutingMode = SmartRoutingMode::light;
  p.encryptionLevel = EncryptionLevel::maximum;
  p.dnsFilterMode = DnsFilterMode::professional;
  p.appBypassMode = AppBypassMode::whitelist;
  p.excludedApps = {QStringLiteral("chrome.exe")};
  p.prioritizedApps = {QStringLiteral("telegram.exe"), QStringLiteral("firefox.exe")};
  p.vpnIncludedDomains = {QStringLiteral("a.example")};
  p.vpnExcludedDomains = {QStringLiteral("b.example"), QStringLiteral("пример.рф")};
  p.favoriteServerIds = {QStringLiteral("srv-1")};
  p.allowLanAccess = true;
  p.autoStartVpn = true;
  p.languageCode = QStringLiteral("ru");
  p.themeMode = ThemeModeOption::light;
  p.preferredIpType = IpPreference::ipv6;
  p.corePreference = CorePreference::automatic;
  p.fragmentationEnabled = true;
  p.muxEnabled = true;
  p.routingMode = RoutingMode::rules;
  p.autoPingOnLaunch = false;
  p.pingMethod = PingMethod::tcp;
  p.pingTimeoutMs = 900;
  p.showPingOnMap = false;
  p.lanProxyPort = 2080;
  p.lanProxyAuthEnabled = true;
  p.autoStartMode = AutoStartMode::fastest;
  p.connectionRunMode = ConnectionRunMode::tun;
  p.subscriptionUrls = {QStringLiteral("https://example.com/s/token")};
  p.uiAnimationsEnabled = false;
  p.notificationsEnabled = false;
  p.adminModeEnabled = true;
  p.actionButtonsPlacement = ActionButtonsPlacement::list;
  p.useCenterControl = false;
  p.isRightHanded = false;
  p.uiFontScale = UiFontScale::large;
  p.uiFontFamily = UiFontFamily::spaceGrotesk;
  p.advancedMtu = 1380;
  p.autoMtuEnabled = false;
  p.fastTrackEnabled = true;
  p.fastTrackUdpPorts = QStringLiteral("443");
  p.cdnEdgeEnabled = true;
  p.cdnEdgeSniCandidates = QStringLiteral("cdn.example");
  p.smartWarmingEnabled = true;
  p.trafficGhostingEnabled = true;
  p.trafficGhostingMode = TrafficGhostingMode::heavy;
  p.dynamicMimicryEnabled = true;
  p.performanceMode = PerformanceMode::aggressive;
  p.ruAppGuardEnabled = false;
  p.advancedDnsPrimary = QStringLiteral("9.9.9.9");
  p.advancedDnsSecondary = QStringLiteral("1.1.1.1");
  p.advancedIpv6Enabled = false;
  p.multiPathEnabled = true;
  p.batterySaveMultipathEnabled = true;
  p.dualConnectEnabled = true;
  p.transportPreference = TransportPreference::udp;
  p.randomizeTransportPath = true;
  p.autoStealthOnFailure = false;
  p.gamingRoutingEnabled = true;
  p.telegramWsProxyEnabled = true;
  p.telegramBypassIp = QStringLiteral("10.0.0.2");
  p.telegramBypassPort = 1081;
  p.parallelTunnelingEnabled = true;
  p.parallelAppMappings = {{QStringLiteral("z.exe"), QStringLiteral("srv-2")},
                           {QStringLiteral("a.exe"), QStringLiteral("srv-1")}};
  return p;
}

}  // namespace

// The plain-store text and the complete JSON form, byte for byte, of the default
// record and of one in which every field differs from its default.
TEST(StoredSettingsFiles, TheWrittenRecordMatchesItsGoldenFilesByteForByte) {
  const bool update = qEnvironmentVariableIsSet("TAMRIK_UPDATE_GOLDEN");
  struct Case {
    const char* file;
    QByteArray text;
  };
  const Profile changed = everyFieldChanged();
  const Case cases[] = {
      {"record_initial_stored.json", dumpJson(Profile::initial().toPersistedJson()).toUtf8() + '\n'},
      {"record_changed_stored.json", dumpJson(changed.toPersistedJson()).toUtf8() + '\n'},
      {"record_changed_complete.json", dumpJson(changed.toJson()).toUtf8() + '\n'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (update) writeAll(settingsFixture(c.file), c.text);
    EXPECT_EQ(readAll(settingsFixture(c.file)).toStdString(), c.text.toStdString());
  }
}

// The stored text reads back as the record that was written, for every field
// that is restored; the others come back at their defaults.
TEST(StoredSettingsFiles, TheChangedRecordReadsBackFromItsFile) {
  const QByteArray text = readAll(settingsFixture("record_changed_stored.json"));
  const auto back = ProfileNotifier::_readPersistedProfile(QString::fromUtf8(text).trimmed());
  ASSERT_TRUE(back);
  const Profile changed = everyFieldChanged();
  const Profile d = Profile::initial();
  EXPECT_EQ(back->profileName, changed.profileName);
  EXPECT_EQ(back->selectedServerId, changed.selectedServerId);
  EXPECT_EQ(back->excludedApps, changed.excludedApps);
  EXPECT_EQ(back->prioritizedApps, changed.prioritizedApps);
  EXPECT_EQ(back->vpnExcludedDomains, changed.vpnExcludedDomains);
  EXPECT_EQ(back->uiFontFamily, changed.uiFontFamily);
  EXPECT_EQ(back->telegramBypassPort, changed.telegramBypassPort);
  EXPECT_EQ(back->advancedMtu, changed.advancedMtu);
  // Written, not read back.
  EXPECT_EQ(back->lanProxyPort, d.lanProxyPort);
  EXPECT_EQ(back->parallelAppMappings, d.parallelAppMappings);
  EXPECT_EQ(back->advancedDnsPrimary, d.advancedDnsPrimary);
  // Never in the plain store.
  EXPECT_TRUE(back->subscriptionUrls.isEmpty());
}

// A settings file as an older build left it: the record still carries the
// subscription addresses, servers and the messenger proxy switched on, the
// one-time markers are missing, and the run mode has its own key. A start over
// that file runs both migrations and restores the rest.
TEST(StoredSettingsFiles, AnOlderBuildsSettingsFileStartsUp) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("settings.json"));
  writeAll(path, readAll(settingsFixture("settings_older_build.json")));
  ControllerHarness h;
  h.plainFile = path;
  auto n = h.started();
  const Profile p = *n->state().profile;
  EXPECT_EQ(p.profileName, QStringLiteral("Work laptop"));
  EXPECT_EQ(p.languageCode, QStringLiteral("de"));
  EXPECT_EQ(p.themeMode, ThemeModeOption::dark);
  EXPECT_EQ(p.connectionRunMode, ConnectionRunMode::tun);
  EXPECT_TRUE(p.muxEnabled);
  EXPECT_FALSE(p.autoMtuEnabled);
  EXPECT_EQ(p.advancedMtu, 1400);
  EXPECT_EQ(p.encryptionLevel, EncryptionLevel::hard);
  EXPECT_EQ(p.vpnIncludedDomains, QStringList{QStringLiteral("intranet.example")});
  EXPECT_EQ(p.telegramBypassIp, QStringLiteral("10.1.1.1"));
  EXPECT_EQ(p.telegramBypassPort, 1090);
  // The migrations: the messenger proxy off, servers and picks dropped.
  EXPECT_FALSE(p.telegramWsProxyEnabled);
  EXPECT_FALSE(p.selectedServerId);
  EXPECT_TRUE(p.favoriteServerIds.isEmpty());
  EXPECT_TRUE(p.subscriptionUrls.isEmpty());
  EXPECT_TRUE(p.savedServers.isEmpty());
  // Keys the record does not restore keep their defaults.
  EXPECT_EQ(p.lanProxyPort, Profile::initial().lanProxyPort);
  n.reset();

  JsonFileKeyValueStore reopened(path);
  EXPECT_EQ(reopened.getBool(controller_keys::privacySanitized), std::optional<bool>(true));
  EXPECT_EQ(reopened.getBool(controller_keys::tgBypassDefaultOff), std::optional<bool>(true));
}
