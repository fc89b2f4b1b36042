/*
 * Turns the user's profile and a chosen server into the connect request for the desktop core,
 * adjusting the settings by runtime mode. The MTU resolver feeds both the request's MTU and, in
 * TUN mode, the per-domain groups. buildDesktopVpnConfig calls both resolvers. It clamps enum
 * values cast from the profile into the VPN layer's ranges. When TUN mode is on, it turns several
 * features off or forces them on.
 */
#include "engine/vpn/vpn_config_from_profile.h"

#include <algorithm>

#include "common/text.h"

namespace tamrik {

int resolveDesktopWindowsMtu(const Profile& profile, DesktopRuntimeMode mode) {
  const int clamped = std::clamp(profile.advancedMtu, 1280, 1600);
  // Proxy mode, or auto MTU off, uses the clamped profile value unchanged.
  if (mode == DesktopRuntimeMode::proxy || !profile.autoMtuEnabled) return clamped;
  // Example: an advanced MTU of 1500 in TUN mode with auto MTU gives 1500 without gaming (max with
  // 1460) and 1380 with gaming (min with 1380); a value of 1200 is first raised to 1280.
  return profile.gamingRoutingEnabled ? std::min(clamped, 1380) : std::max(clamped, 1460);
}

QList<VpnDomainMtuProfile> resolveDesktopDomainMtuProfiles(const Profile& profile, DesktopRuntimeMode mode) {
  if (mode == DesktopRuntimeMode::proxy) {
    // In proxy mode the groups start from the raw advanced MTU, not the 1280..1600 clamped one,
    // and gaming only shifts their offsets.
    return buildDefaultDomainMtuProfiles(profile.advancedMtu, profile.gamingRoutingEnabled);
  }
  // In TUN mode the groups exist only with gaming routing, and then start from the resolved MTU.
  if (!profile.gamingRoutingEnabled) return {};
  return buildDefaultDomainMtuProfiles(resolveDesktopWindowsMtu(profile, mode), true);
}

VpnConfig buildDesktopVpnConfig(const Profile& profile, const Server& server, DesktopRuntimeMode mode,
                                const QString& proxyUsername, const QString& proxyPassword) {
  const bool tun = mode == DesktopRuntimeMode::tun;
  VpnConfig c;
  c.server = toVpnServer(server);
  c.corePreference = VpnCorePreference::xray;
  c.routingMode = tun ? VpnRoutingMode::automatic : VpnRoutingMode::custom;
  c.appBypassMode =
      profile.appBypassMode == AppBypassMode::whitelist ? VpnAppBypassMode::whitelist : VpnAppBypassMode::blacklist;
  c.excludedApps = profile.excludedApps;
  c.prioritizedApps = profile.prioritizedApps;
  c.vpnIncludedDomains = profile.vpnIncludedDomains;
  c.vpnExcludedDomains = profile.vpnExcludedDomains;
  // The extra DNS server list is always left empty.
  c.dnsSettings = {trimText(profile.advancedDnsPrimary), trimText(profile.advancedDnsSecondary), {},
                   profile.advancedIpv6Enabled};
  // The profile's value is cast through int and clamped to 0..3, so an out-of-range value becomes
  // the nearest named level.
  c.encryptionLevel = VpnEncryptionLevel(std::clamp(int(profile.encryptionLevel), 0, 3));
  c.muxEnabled = profile.muxEnabled;
  c.fragmentationEnabled = profile.fragmentationEnabled;
  // In TUN mode ghosting, mimicry and the app guard are always off, whatever the profile says.
  c.trafficGhostingEnabled = !tun && profile.trafficGhostingEnabled;
  c.dynamicMimicryEnabled = !tun && profile.dynamicMimicryEnabled;
  c.trafficGhostingMode = toString(profile.trafficGhostingMode);
  const int transport = int(profile.transportPreference);
  // Values at or below 0 map to automatic, and any value above 2 maps to splithttp.
  c.transportPreference = transport <= 0   ? VpnTransportPreference::automatic
                          : transport == 1 ? VpnTransportPreference::ws
                          : transport == 2 ? VpnTransportPreference::xhttp
                                           : VpnTransportPreference::splithttp;
  c.allowLanAccess = profile.allowLanAccess;
  c.mtu = resolveDesktopWindowsMtu(profile, mode);
  // TUN mode ignores the profile's performance mode: stable with gaming routing, aggressive
  // without.
  const PerformanceMode performance = !tun                          ? profile.performanceMode
                                      : profile.gamingRoutingEnabled ? PerformanceMode::stable
                                                                     : PerformanceMode::aggressive;
  c.performanceMode = VpnPerformanceMode(std::clamp(int(performance), 0, 2));
  c.autoMtuEnabled = profile.autoMtuEnabled;
  // Fast track is forced on in TUN mode.
  c.fastTrackEnabled = tun || profile.fastTrackEnabled;
  c.fastTrackUdpPorts = trimText(profile.fastTrackUdpPorts);
  c.cdnEdgeEnabled = profile.cdnEdgeEnabled;
  c.cdnEdgeSniCandidates = trimText(profile.cdnEdgeSniCandidates);
  c.randomizeTransportPath = profile.randomizeTransportPath;
  c.gamingRoutingEnabled = profile.gamingRoutingEnabled;
  c.ruAppGuardEnabled = !tun && profile.ruAppGuardEnabled;
  c.telegramWsProxyEnabled = profile.telegramWsProxyEnabled;
  c.telegramBypassIp = trimText(profile.telegramBypassIp);
  c.telegramBypassPort = profile.telegramBypassPort;
  c.domainMtuProfiles = resolveDesktopDomainMtuProfiles(profile, mode);
  c.parallelTunnelingEnabled = profile.parallelTunnelingEnabled;
  c.parallelAppMappings = profile.parallelAppMappings;
  c.dualConnectEnabled = profile.dualConnectEnabled;
  c.multiPathEnabled = profile.multiPathEnabled;
  c.batterySaveMultipathEnabled = profile.batterySaveMultipathEnabled;
  // The listen port comes from the profile's LAN proxy port, replacing the 1080 default.
  c.listenPort = profile.lanProxyPort;
  c.lanProxyAuthEnabled = profile.lanProxyAuthEnabled;
  c.proxyUsername = proxyUsername;
  c.proxyPassword = proxyPassword;
  return c;
}

}  // namespace tamrik
