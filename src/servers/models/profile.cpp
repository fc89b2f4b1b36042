#include "servers/models/profile.h"

#include <iterator>

namespace tamrik {

namespace {

// One name table per enumeration, in index order; entry i has index i.
template <typename E>
struct EnumTable;

#define TAMRIK_ENUM_TABLE(Type, ...)                                          \
  template <>                                                                 \
  struct EnumTable<Type> {                                                    \
    static constexpr const char* typeName = #Type;                            \
    static constexpr const char* names[] = {__VA_ARGS__};                     \
    static constexpr int count = static_cast<int>(std::size(names));          \
  };

TAMRIK_ENUM_TABLE(ActionButtonsPlacement, "map", "list", "both")
TAMRIK_ENUM_TABLE(ConnectionType, "wifi", "mobile", "work")
TAMRIK_ENUM_TABLE(EncryptionLevel, "fast", "balanced", "hard", "maximum")
TAMRIK_ENUM_TABLE(DnsFilterMode, "clean", "balance", "professional")
TAMRIK_ENUM_TABLE(SmartRoutingMode, "off", "light", "balanced", "full")
TAMRIK_ENUM_TABLE(ThemeModeOption, "system", "light", "dark")
TAMRIK_ENUM_TABLE(IpPreference, "any", "ipv4", "ipv6")
TAMRIK_ENUM_TABLE(CorePreference, "auto", "xray", "singBox")
TAMRIK_ENUM_TABLE(RoutingMode, "auto", "global", "rules")
TAMRIK_ENUM_TABLE(TransportPreference, "auto", "tcp", "udp")
TAMRIK_ENUM_TABLE(TrafficGhostingMode, "auto", "light", "heavy")
TAMRIK_ENUM_TABLE(PerformanceMode, "stable", "balanced", "aggressive")
TAMRIK_ENUM_TABLE(PingMethod, "icmp", "tcp", "http")
TAMRIK_ENUM_TABLE(AutoStartMode, "lastConnected", "fastest", "off")
TAMRIK_ENUM_TABLE(ConnectionRunMode, "tun", "proxy")
TAMRIK_ENUM_TABLE(UiFontScale, "small", "normal", "large")
TAMRIK_ENUM_TABLE(UiFontFamily, "sans", "serif", "mono", "cursive", "spaceGrotesk")
TAMRIK_ENUM_TABLE(AppBypassMode, "blacklist", "whitelist")

#undef TAMRIK_ENUM_TABLE

template <typename E>
QString nameOf(E value) {
  const int index = static_cast<int>(value);
  if (index < 0 || index >= EnumTable<E>::count) return QString();
  return QString::fromLatin1(EnumTable<E>::names[index]);
}

}  // namespace

template <typename E>
std::optional<E> enumFromString(const QString& name) {
  for (int i = 0; i < EnumTable<E>::count; ++i) {
    if (name == QLatin1String(EnumTable<E>::names[i])) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <typename E>
std::optional<E> enumFromIndex(int index) {
  if (index < 0 || index >= EnumTable<E>::count) return std::nullopt;
  return static_cast<E>(index);
}

template <typename E>
std::vector<E> enumValues() {
  std::vector<E> out;
  for (int i = 0; i < EnumTable<E>::count; ++i) out.push_back(static_cast<E>(i));
  return out;
}

template <typename E>
QString enumText(E value) {
  return QString::fromLatin1(EnumTable<E>::typeName) + u'.' + nameOf(value);
}

#define TAMRIK_ENUM_FUNCTIONS(Type)                                  \
  QString toString(Type value) { return nameOf(value); }             \
  template std::optional<Type> enumFromString<Type>(const QString&); \
  template std::optional<Type> enumFromIndex<Type>(int);             \
  template std::vector<Type> enumValues<Type>();                     \
  template QString enumText<Type>(Type);

TAMRIK_ENUM_FUNCTIONS(ActionButtonsPlacement)
TAMRIK_ENUM_FUNCTIONS(ConnectionType)
TAMRIK_ENUM_FUNCTIONS(EncryptionLevel)
TAMRIK_ENUM_FUNCTIONS(DnsFilterMode)
TAMRIK_ENUM_FUNCTIONS(SmartRoutingMode)
TAMRIK_ENUM_FUNCTIONS(ThemeModeOption)
TAMRIK_ENUM_FUNCTIONS(IpPreference)
TAMRIK_ENUM_FUNCTIONS(CorePreference)
TAMRIK_ENUM_FUNCTIONS(RoutingMode)
TAMRIK_ENUM_FUNCTIONS(TransportPreference)
TAMRIK_ENUM_FUNCTIONS(TrafficGhostingMode)
TAMRIK_ENUM_FUNCTIONS(PerformanceMode)
TAMRIK_ENUM_FUNCTIONS(PingMethod)
TAMRIK_ENUM_FUNCTIONS(AutoStartMode)
TAMRIK_ENUM_FUNCTIONS(ConnectionRunMode)
TAMRIK_ENUM_FUNCTIONS(UiFontScale)
TAMRIK_ENUM_FUNCTIONS(UiFontFamily)
TAMRIK_ENUM_FUNCTIONS(AppBypassMode)

#undef TAMRIK_ENUM_FUNCTIONS

double scaleFactor(UiFontScale value) {
  switch (value) {
    case UiFontScale::small:
      return 0.9;
    case UiFontScale::normal:
      return 1.0;
    case UiFontScale::large:
      return 1.1;
  }
  return 1.0;
}

QList<ConnectionPreset> ConnectionPreset::defaults() {
  // The flags every preset shares, in their fixed order.
  constexpr std::array<bool, 15> kFlags{false, false, true,  false, true,  true,  false, false,
                                        false, false, true,  false, false, false, false};
  auto preset = [&](const char* id, const char* label, ConnectionType type, const char* dns1, const char* dns2,
                    DnsFilterMode filter, EncryptionLevel level) {
    ConnectionPreset p;
    p.id = QString::fromLatin1(id);
    p.label = QString::fromLatin1(label);
    p.connectionType = type;
    p.dnsPrimary = QString::fromLatin1(dns1);
    p.dnsSecondary = QString::fromLatin1(dns2);
    p.dnsFilterMode = filter;
    p.encryptionLevel = level;
    p.pingMethod = PingMethod::icmp;
    p.pingTimeoutMs = 1500;
    p.mtu = 1450;
    p.fastTrackUdpPorts = QString::fromLatin1(kDefaultFastTrackUdpPorts);
    p.trafficGhostingMode = TrafficGhostingMode::automatic;
    p.transportPreference = TransportPreference::automatic;
    p.flags = kFlags;
    return p;
  };
  return {
      preset("wifi", "Wi-Fi", ConnectionType::wifi, "1.1.1.1", "1.0.0.1", DnsFilterMode::balance,
             EncryptionLevel::balanced),
      preset("5g", "4G/5G", ConnectionType::mobile, "9.9.9.9", "149.112.112.112", DnsFilterMode::professional,
             EncryptionLevel::maximum),
      preset("office", "Office", ConnectionType::work, "8.8.8.8", "8.8.4.4", DnsFilterMode::clean,
             EncryptionLevel::hard),
  };
}

Profile Profile::initial() { return Profile{}; }

Profile Profile::copyWith(const ProfilePatch& p) const {
  Profile next = *this;
  auto apply = [](auto& field, const auto& value) {
    if (value) field = *value;
  };
  apply(next.profileName, p.profileName);
  apply(next.selectedServerId, p.selectedServerId);
  apply(next.manualServerSelection, p.manualServerSelection);
  apply(next.avatarUri, p.avatarUri);
  apply(next.pushNotificationsEnabled, p.pushNotificationsEnabled);
  apply(next.encryptionLevel, p.encryptionLevel);
  apply(next.appBypassMode, p.appBypassMode);
  apply(next.excludedApps, p.excludedApps);
  apply(next.prioritizedApps, p.prioritizedApps);
  apply(next.vpnIncludedDomains, p.vpnIncludedDomains);
  apply(next.vpnExcludedDomains, p.vpnExcludedDomains);
  apply(next.savedServers, p.savedServers);
  apply(next.favoriteServerIds, p.favoriteServerIds);
  apply(next.languageCode, p.languageCode);
  apply(next.themeMode, p.themeMode);
  apply(next.corePreference, p.corePreference);
  apply(next.fragmentationEnabled, p.fragmentationEnabled);
  apply(next.muxEnabled, p.muxEnabled);
  apply(next.connectionRunMode, p.connectionRunMode);
  apply(next.subscriptionUrls, p.subscriptionUrls);
  apply(next.uiAnimationsEnabled, p.uiAnimationsEnabled);
  apply(next.actionButtonsPlacement, p.actionButtonsPlacement);
  apply(next.uiFontScale, p.uiFontScale);
  apply(next.uiFontFamily, p.uiFontFamily);
  apply(next.advancedMtu, p.advancedMtu);
  apply(next.autoMtuEnabled, p.autoMtuEnabled);
  apply(next.fastTrackEnabled, p.fastTrackEnabled);
  apply(next.cdnEdgeEnabled, p.cdnEdgeEnabled);
  apply(next.cdnEdgeSniCandidates, p.cdnEdgeSniCandidates);
  apply(next.trafficGhostingEnabled, p.trafficGhostingEnabled);
  apply(next.dynamicMimicryEnabled, p.dynamicMimicryEnabled);
  apply(next.performanceMode, p.performanceMode);
  apply(next.ruAppGuardEnabled, p.ruAppGuardEnabled);
  apply(next.gamingRoutingEnabled, p.gamingRoutingEnabled);
  apply(next.telegramWsProxyEnabled, p.telegramWsProxyEnabled);
  apply(next.telegramBypassIp, p.telegramBypassIp);
  apply(next.telegramBypassPort, p.telegramBypassPort);
  apply(next.parallelTunnelingEnabled, p.parallelTunnelingEnabled);
  return next;
}

namespace {

template <typename E>
Json enumJson(E value) {
  return toString(value).toStdString();
}

Json mapJson(const QMap<QString, QString>& map) {
  Json out = Json::object();
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) out[it.key().toStdString()] = it.value().toStdString();
  return out;
}

}  // namespace

Json Profile::toJson() const {
  using tamrik::toJson;
  Json j = Json::object();
  j["profileName"] = toJson(profileName);
  j["selectedServerId"] = toJson(selectedServerId);
  j["manualServerSelection"] = manualServerSelection;
  j["avatarUri"] = toJson(avatarUri);
  j["activePresetId"] = toJson(activePresetId);
  j["separateTunnelSettingsByNetwork"] = separateTunnelSettingsByNetwork;
  j["isKillSwitchEnabled"] = isKillSwitchEnabled;
  j["pushNotificationsEnabled"] = pushNotificationsEnabled;
  j["smartRoutingEnabled"] = smartRoutingEnabled;
  j["smartRoutingMode"] = enumJson(smartRoutingMode);
  j["encryptionLevel"] = enumJson(encryptionLevel);
  j["dnsFilterMode"] = enumJson(dnsFilterMode);
  j["appBypassMode"] = enumJson(appBypassMode);
  j["excludedApps"] = toJson(excludedApps);
  j["prioritizedApps"] = toJson(prioritizedApps);
  j["vpnIncludedDomains"] = toJson(vpnIncludedDomains);
  j["vpnExcludedDomains"] = toJson(vpnExcludedDomains);
  j["favoriteServerIds"] = toJson(favoriteServerIds);
  j["allowLanAccess"] = allowLanAccess;
  j["autoStartVpn"] = autoStartVpn;
  j["languageCode"] = toJson(languageCode);
  j["themeMode"] = enumJson(themeMode);
  j["preferredIpType"] = enumJson(preferredIpType);
  j["corePreference"] = enumJson(corePreference);
  j["fragmentationEnabled"] = fragmentationEnabled;
  j["muxEnabled"] = muxEnabled;
  j["routingMode"] = enumJson(routingMode);
  j["autoPingOnLaunch"] = autoPingOnLaunch;
  j["pingMethod"] = enumJson(pingMethod);
  j["pingTimeoutMs"] = pingTimeoutMs;
  j["showPingOnMap"] = showPingOnMap;
  j["lanProxyPort"] = lanProxyPort;
  j["lanProxyAuthEnabled"] = lanProxyAuthEnabled;
  j["autoStartMode"] = enumJson(autoStartMode);
  j["connectionRunMode"] = enumJson(connectionRunMode);
  j["subscriptionUrls"] = toJson(subscriptionUrls);
  j["uiAnimationsEnabled"] = uiAnimationsEnabled;
  j["notificationsEnabled"] = notificationsEnabled;
  j["adminModeEnabled"] = adminModeEnabled;
  j["actionButtonsPlacement"] = enumJson(actionButtonsPlacement);
  j["useCenterControl"] = useCenterControl;
  j["isRightHanded"] = isRightHanded;
  j["uiFontScale"] = enumJson(uiFontScale);
  j["uiFontFamily"] = enumJson(uiFontFamily);
  j["advancedMtu"] = advancedMtu;
  j["autoMtuEnabled"] = autoMtuEnabled;
  j["fastTrackEnabled"] = fastTrackEnabled;
  j["fastTrackUdpPorts"] = toJson(fastTrackUdpPorts);
  j["cdnEdgeEnabled"] = cdnEdgeEnabled;
  j["cdnEdgeSniCandidates"] = toJson(cdnEdgeSniCandidates);
  j["smartWarmingEnabled"] = smartWarmingEnabled;
  j["trafficGhostingEnabled"] = trafficGhostingEnabled;
  j["trafficGhostingMode"] = enumJson(trafficGhostingMode);
  j["dynamicMimicryEnabled"] = dynamicMimicryEnabled;
  j["performanceMode"] = enumJson(performanceMode);
  j["ruAppGuardEnabled"] = ruAppGuardEnabled;
  j["advancedDnsPrimary"] = toJson(advancedDnsPrimary);
  j["advancedDnsSecondary"] = toJson(advancedDnsSecondary);
  j["advancedIpv6Enabled"] = advancedIpv6Enabled;
  j["multiPathEnabled"] = multiPathEnabled;
  j["batterySaveMultipathEnabled"] = batterySaveMultipathEnabled;
  j["dualConnectEnabled"] = dualConnectEnabled;
  j["transportPreference"] = enumJson(transportPreference);
  j["randomizeTransportPath"] = randomizeTransportPath;
  j["autoStealthOnFailure"] = autoStealthOnFailure;
  j["gamingRoutingEnabled"] = gamingRoutingEnabled;
  j["telegramWsProxyEnabled"] = telegramWsProxyEnabled;
  j["telegramBypassIp"] = toJson(telegramBypassIp);
  j["telegramBypassPort"] = telegramBypassPort;
  j["parallelTunnelingEnabled"] = parallelTunnelingEnabled;
  j["parallelAppMappings"] = mapJson(parallelAppMappings);
  return j;
}

Json Profile::toPersistedJson() const {
  Json j = toJson();
  j.erase("subscriptionUrls");
  return j;
}

}  // namespace tamrik
