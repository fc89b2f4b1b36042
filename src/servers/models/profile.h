#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "common/json.h"
#include "servers/models/server.h"

namespace tamrik {

// Settings enumerations. Values are stored and compared by name; the indices are
// fixed because a few screens map a position to a value (the font-scale picker).
// Values nothing in the application uses still hold their index so that the used
// ones keep theirs; their names are our own.
// "auto" is a keyword here, so that value is spelled `automatic` in code and
// "auto" in every stored or shown form.

enum class ActionButtonsPlacement { map = 0, list = 1, both = 2 };
enum class ConnectionType { wifi = 0, mobile = 1, work = 2 };
enum class EncryptionLevel { fast = 0, balanced = 1, hard = 2, maximum = 3 };
enum class DnsFilterMode { clean = 0, balance = 1, professional = 2 };
enum class SmartRoutingMode { off = 0, light = 1, balanced = 2, full = 3 };
enum class ThemeModeOption { system = 0, light = 1, dark = 2 };
enum class IpPreference { any = 0, ipv4 = 1, ipv6 = 2 };
enum class CorePreference { automatic = 0, xray = 1, singBox = 2 };
enum class RoutingMode { automatic = 0, global = 1, rules = 2 };
enum class TransportPreference { automatic = 0, tcp = 1, udp = 2 };
enum class TrafficGhostingMode { automatic = 0, light = 1, heavy = 2 };
enum class PerformanceMode { stable = 0, balanced = 1, aggressive = 2 };
enum class PingMethod { icmp = 0, tcp = 1, http = 2 };
enum class AutoStartMode { lastConnected = 0, fastest = 1, off = 2 };
enum class ConnectionRunMode { tun = 0, proxy = 1 };
enum class UiFontScale { small = 0, normal = 1, large = 2 };
enum class UiFontFamily { sans = 0, serif = 1, mono = 2, cursive = 3, spaceGrotesk = 4 };
enum class AppBypassMode { blacklist = 0, whitelist = 1 };

// Name of a value ("dark"), as written to JSON and compared.
QString toString(ActionButtonsPlacement value);
QString toString(ConnectionType value);
QString toString(EncryptionLevel value);
QString toString(DnsFilterMode value);
QString toString(SmartRoutingMode value);
QString toString(ThemeModeOption value);
QString toString(IpPreference value);
QString toString(CorePreference value);
QString toString(RoutingMode value);
QString toString(TransportPreference value);
QString toString(TrafficGhostingMode value);
QString toString(PerformanceMode value);
QString toString(PingMethod value);
QString toString(AutoStartMode value);
QString toString(ConnectionRunMode value);
QString toString(UiFontScale value);
QString toString(UiFontFamily value);
QString toString(AppBypassMode value);

// The value of a name, exact letter case; none for an unknown name. Never throws.
// Available for every settings enumeration above.
template <typename E>
std::optional<E> enumFromString(const QString& name);

// The value at a position; none outside the enumeration.
template <typename E>
std::optional<E> enumFromIndex(int index);

// Every value in index order.
template <typename E>
std::vector<E> enumValues();

// Text form of a value: type name, "." and value name ("ThemeModeOption.dark").
template <typename E>
QString enumText(E value);

double scaleFactor(UiFontScale value);

// Per-network preset. Nothing shows or stores these; the named values are the ones
// the presets differ in, the rest is kept as it was given.
struct ConnectionPreset {
  QString id;
  QString label;
  ConnectionType connectionType = ConnectionType::wifi;
  QString dnsPrimary;
  QString dnsSecondary;
  DnsFilterMode dnsFilterMode = DnsFilterMode::balance;
  EncryptionLevel encryptionLevel = EncryptionLevel::balanced;
  PingMethod pingMethod = PingMethod::icmp;
  int pingTimeoutMs = 1500;
  int mtu = 1450;
  QString fastTrackUdpPorts;
  TrafficGhostingMode trafficGhostingMode = TrafficGhostingMode::automatic;
  TransportPreference transportPreference = TransportPreference::automatic;
  std::array<bool, 15> flags{};
  std::array<QString, 3> texts{};
  std::array<QStringList, 2> lists{};

  bool operator==(const ConnectionPreset&) const = default;

  static QList<ConnectionPreset> defaults();
};

inline constexpr const char kDefaultFastTrackUdpPorts[] = "443,3478-3497,50000-50100,3074,3478-3480,3659,7777,27000-27100";

// The fields Profile::copyWith can replace. Absent members keep the current value,
// so nothing can be cleared through a patch.
struct ProfilePatch {
  std::optional<QString> profileName;
  std::optional<QString> selectedServerId;
  std::optional<bool> manualServerSelection;
  std::optional<QString> avatarUri;
  std::optional<bool> pushNotificationsEnabled;
  std::optional<EncryptionLevel> encryptionLevel;
  std::optional<AppBypassMode> appBypassMode;
  std::optional<QStringList> excludedApps;
  std::optional<QStringList> prioritizedApps;
  std::optional<QStringList> vpnIncludedDomains;
  std::optional<QStringList> vpnExcludedDomains;
  std::optional<QList<Server>> savedServers;
  std::optional<QStringList> favoriteServerIds;
  std::optional<QString> languageCode;
  std::optional<ThemeModeOption> themeMode;
  std::optional<CorePreference> corePreference;
  std::optional<bool> fragmentationEnabled;
  std::optional<bool> muxEnabled;
  std::optional<ConnectionRunMode> connectionRunMode;
  std::optional<QStringList> subscriptionUrls;
  std::optional<bool> uiAnimationsEnabled;
  std::optional<ActionButtonsPlacement> actionButtonsPlacement;
  std::optional<UiFontScale> uiFontScale;
  std::optional<UiFontFamily> uiFontFamily;
  std::optional<int> advancedMtu;
  std::optional<bool> autoMtuEnabled;
  std::optional<bool> fastTrackEnabled;
  std::optional<bool> cdnEdgeEnabled;
  std::optional<QString> cdnEdgeSniCandidates;
  std::optional<bool> trafficGhostingEnabled;
  std::optional<bool> dynamicMimicryEnabled;
  std::optional<PerformanceMode> performanceMode;
  std::optional<bool> ruAppGuardEnabled;
  std::optional<bool> gamingRoutingEnabled;
  std::optional<bool> telegramWsProxyEnabled;
  std::optional<QString> telegramBypassIp;
  std::optional<int> telegramBypassPort;
  std::optional<bool> parallelTunnelingEnabled;
};

// The user's settings. Never changed in place: every change is a copyWith.
struct Profile {
  QString profileName = QStringLiteral("Main profile");
  std::optional<QString> selectedServerId;
  bool manualServerSelection = false;
  std::optional<QString> avatarUri;
  QList<ConnectionPreset> connectionPresets = ConnectionPreset::defaults();
  QString activePresetId = QStringLiteral("wifi");
  bool separateTunnelSettingsByNetwork = true;
  bool isKillSwitchEnabled = false;
  bool pushNotificationsEnabled = true;
  bool smartRoutingEnabled = true;
  SmartRoutingMode smartRoutingMode = SmartRoutingMode::full;
  EncryptionLevel encryptionLevel = EncryptionLevel::balanced;
  DnsFilterMode dnsFilterMode = DnsFilterMode::balance;
  AppBypassMode appBypassMode = AppBypassMode::blacklist;
  QStringList excludedApps;
  QStringList prioritizedApps;
  QStringList vpnIncludedDomains;
  QStringList vpnExcludedDomains;
  QList<Server> savedServers;
  QStringList favoriteServerIds;
  bool allowLanAccess = false;
  bool autoStartVpn = false;
  QString languageCode = QStringLiteral("en");
  ThemeModeOption themeMode = ThemeModeOption::dark;
  IpPreference preferredIpType = IpPreference::ipv4;
  CorePreference corePreference = CorePreference::xray;
  bool fragmentationEnabled = false;
  bool muxEnabled = false;
  RoutingMode routingMode = RoutingMode::automatic;
  bool autoPingOnLaunch = true;
  PingMethod pingMethod = PingMethod::icmp;
  int pingTimeoutMs = 1500;
  bool showPingOnMap = true;
  int lanProxyPort = 1080;
  bool lanProxyAuthEnabled = false;
  AutoStartMode autoStartMode = AutoStartMode::lastConnected;
  ConnectionRunMode connectionRunMode = ConnectionRunMode::proxy;
  QStringList subscriptionUrls;
  bool uiAnimationsEnabled = true;
  bool notificationsEnabled = true;
  bool adminModeEnabled = false;
  ActionButtonsPlacement actionButtonsPlacement = ActionButtonsPlacement::both;
  bool useCenterControl = true;
  bool isRightHanded = true;
  UiFontScale uiFontScale = UiFontScale::normal;
  UiFontFamily uiFontFamily = UiFontFamily::sans;
  int advancedMtu = 1450;
  bool autoMtuEnabled = true;
  bool fastTrackEnabled = false;
  QString fastTrackUdpPorts = QString::fromLatin1(kDefaultFastTrackUdpPorts);
  bool cdnEdgeEnabled = false;
  QString cdnEdgeSniCandidates;
  bool smartWarmingEnabled = false;
  bool trafficGhostingEnabled = false;
  TrafficGhostingMode trafficGhostingMode = TrafficGhostingMode::automatic;
  bool dynamicMimicryEnabled = false;
  PerformanceMode performanceMode = PerformanceMode::stable;
  bool ruAppGuardEnabled = true;
  QString advancedDnsPrimary;
  QString advancedDnsSecondary;
  bool advancedIpv6Enabled = true;
  bool multiPathEnabled = false;
  bool batterySaveMultipathEnabled = false;
  bool dualConnectEnabled = false;
  TransportPreference transportPreference = TransportPreference::automatic;
  bool randomizeTransportPath = false;
  bool autoStealthOnFailure = true;
  bool gamingRoutingEnabled = false;
  bool telegramWsProxyEnabled = false;
  QString telegramBypassIp;
  int telegramBypassPort = 0;
  bool parallelTunnelingEnabled = false;
  QMap<QString, QString> parallelAppMappings;

  bool operator==(const Profile&) const = default;

  static Profile initial();

  Profile copyWith(const ProfilePatch& patch) const;

  // The complete record (71 keys, in field order) for in-memory use and tests.
  // It carries the subscription addresses, which hold access tokens: never write
  // it to the plain store or a log.
  Json toJson() const;

  // The form written to the plain settings store: toJson without
  // "subscriptionUrls". The addresses live in the secure store only.
  Json toPersistedJson() const;
};

}  // namespace tamrik
