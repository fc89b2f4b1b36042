#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "servers/models/server.h"

namespace tamrik {

// Enumerations of the VPN layer. Values are compared and shown by name; "auto" is a
// keyword, so that value is spelled `automatic` in code and "auto" by name.
enum class VpnCorePreference { xray };
enum class VpnRoutingMode { automatic, custom };
enum class VpnAppBypassMode { blacklist, whitelist };
enum class VpnEncryptionLevel { fast, balanced, hard, maximum };
enum class VpnTransportPreference { automatic, ws, xhttp, splithttp };
enum class VpnPerformanceMode { stable, balanced, aggressive };

QString toString(VpnCorePreference value);
QString toString(VpnRoutingMode value);
QString toString(VpnAppBypassMode value);
QString toString(VpnEncryptionLevel value);
QString toString(VpnTransportPreference value);
QString toString(VpnPerformanceMode value);

// The VPN layer's own copy of a server's connection block. `userId` and `host`
// are never absent; `port` is 443 when the server had no block at all.
struct VpnVlessMeta {
  QString userId;
  QString host;
  int port = 443;
  std::optional<QString> flow;
  std::optional<QString> encryption;
  std::optional<QString> security;
  std::optional<QString> publicKey;
  std::optional<QString> shortId;
  std::optional<QString> sni;
  std::optional<QString> fingerprint;
  std::optional<QString> network;
  std::optional<QString> path;
  std::optional<QString> hostHeader;
  std::optional<QString> serviceName;
  std::optional<QString> headerType;
  std::optional<QString> alpn;
  std::optional<bool> allowInsecure;
  std::optional<QString> password;
  std::optional<QString> obfs;
  std::optional<QString> obfsPassword;
  std::optional<QString> protocol;
  QList<PortRange> serverPorts;  // empty for a server on one port

  bool operator==(const VpnVlessMeta&) const = default;
};

struct VpnServer {
  QString id;
  QString name;
  QString ipAddress;
  QString countryCode;
  VpnVlessMeta vless;
  bool isLockdown = false;
  bool isAvailable = true;

  bool operator==(const VpnServer&) const = default;
};

struct VpnDnsSettings {
  QString primary;    // trimmed
  QString secondary;  // trimmed
  QStringList extraServers;  // always empty; nothing adds extra servers
  bool ipv6Enabled = true;

  bool operator==(const VpnDnsSettings&) const = default;
};

// One group of domains that gets its own copy of the server outbound.
struct VpnDomainMtuProfile {
  QString name;  // informative only
  int mtu = 0;
  QStringList domains;

  bool operator==(const VpnDomainMtuProfile&) const = default;
};

// One connection request, from the controller to the core runtime. Holds the local
// proxy credentials: never print or log it whole.
struct VpnConfig {
  VpnServer server;
  VpnCorePreference corePreference = VpnCorePreference::xray;
  VpnRoutingMode routingMode = VpnRoutingMode::custom;
  VpnAppBypassMode appBypassMode = VpnAppBypassMode::blacklist;
  QStringList excludedApps;
  QStringList prioritizedApps;
  QStringList vpnIncludedDomains;
  QStringList vpnExcludedDomains;
  VpnDnsSettings dnsSettings;
  VpnEncryptionLevel encryptionLevel = VpnEncryptionLevel::balanced;
  bool muxEnabled = false;
  bool fragmentationEnabled = false;
  bool trafficGhostingEnabled = false;
  bool dynamicMimicryEnabled = false;
  QString trafficGhostingMode = QStringLiteral("auto");
  VpnTransportPreference transportPreference = VpnTransportPreference::automatic;
  bool allowLanAccess = false;
  int mtu = 1450;
  VpnPerformanceMode performanceMode = VpnPerformanceMode::stable;
  bool autoMtuEnabled = false;
  bool fastTrackEnabled = false;
  QString fastTrackUdpPorts;
  bool cdnEdgeEnabled = false;
  QString cdnEdgeSniCandidates;
  bool randomizeTransportPath = false;
  bool gamingRoutingEnabled = false;
  bool ruAppGuardEnabled = false;
  bool telegramWsProxyEnabled = false;
  QString telegramBypassIp;
  int telegramBypassPort = 0;
  QList<VpnDomainMtuProfile> domainMtuProfiles;
  bool parallelTunnelingEnabled = false;
  QMap<QString, QString> parallelAppMappings;
  bool dualConnectEnabled = false;
  bool multiPathEnabled = false;
  bool batterySaveMultipathEnabled = false;
  int listenPort = 1080;
  bool lanProxyAuthEnabled = false;
  QString proxyUsername;
  QString proxyPassword;

  bool operator==(const VpnConfig&) const = default;
};

// The three default per-domain groups, always in the order "low_latency",
// "streaming", "services"; each MTU is clamped to 1200..1600 after the arithmetic.
QList<VpnDomainMtuProfile> buildDefaultDomainMtuProfiles(int baseMtu, bool gaming);

// The VPN layer's copy of a server. `spiderX` and `fragment` have no counterpart.
VpnServer toVpnServer(const Server& server);

}  // namespace tamrik
