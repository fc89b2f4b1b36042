#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "common/json.h"
#include "engine/vpn/desktop_runtime_mode.h"
#include "engine/vpn/vpn_config.h"

namespace tamrik {

// Process names differ by host: Windows names carry ".exe"; elsewhere a process
// name is the executable's file name as it is. The core compares them exactly,
// letter case included, on every host.
enum class CorePlatform { windows, other };

// The platform this build runs on.
CorePlatform hostCorePlatform();

// "sing-box.exe", "tamrik.exe" and the developer probe on Windows; no ".exe" elsewhere.
QString coreProcessName(CorePlatform platform);
QString appProcessName(CorePlatform platform);
QString appSecondProcessName(CorePlatform platform);

// One start attempt's values, next to the connection request itself.
struct SingBoxAttempt {
  int apiPort = 0;
  // Bearer secret of the controller API for this run; written only when not empty.
  QString apiSecret;
  std::optional<int> socksPort;  // the local mixed proxy (proxy mode)
  DesktopRuntimeMode mode = DesktopRuntimeMode::proxy;
  QStringList tunAddresses;
  QString interfaceName;
  QString stack = QStringLiteral("system");
  CorePlatform platform = hostCorePlatform();
  // The host the app's speed test connects to. In TUN mode its connections
  // there take the system's route, not the one of the app's other traffic.
  QString speedTestHost;
};

// One extra copy of the server outbound for a group of domains.
struct DomainMtuRoute {
  QString outboundTag;
  QStringList domainSuffixes;

  bool operator==(const DomainMtuRoute&) const = default;
};

struct TelegramBypassEndpoint {
  QString host;
  int port = 0;

  bool operator==(const TelegramBypassEndpoint&) const = default;
};

// Turns a connection request and one attempt's values into the sing-box 1.13
// configuration. Pure: no files, no clock, no globals.
class SingBoxConfigBuilder {
 public:
  // The whole document. Throws AppError with refusalReason's text for a server
  // the core cannot talk to; every other request gives a document.
  static Json build(const VpnConfig& config, const SingBoxAttempt& attempt);

  // Why a request cannot work at all (checked before the core starts), or none.
  static std::optional<QString> refusalReason(const VpnConfig& config);

  // Two-space indentation, key order kept, one final new line.
  static QByteArray serialize(const Json& document);

  // A fresh random controller secret (32 hexadecimal digits).
  static QString generateControllerSecret();

  // --- pieces, exposed for tests ---
  static Json buildProxyOutbound(const VpnConfig& config, const QString& tag);
  static Json buildRuObfsOutbound(const VpnConfig& config);
  static QString resolveNetwork(const VpnConfig& config);
  static QString normalizePath(const std::optional<QString>& path);
  static QList<DomainMtuRoute> buildDomainMtuRoutes(const VpnConfig& config);
  static std::optional<TelegramBypassEndpoint> resolveTelegramBypassEndpoint(const VpnConfig& config);
  static std::optional<QString> normalizeTelegramBypassHost(const QString& host);
  static std::optional<QString> normalizeTelegramBypassDomain(const QString& host);
  // The bare domain in its ASCII (IDNA) form, or none when it cannot be used.
  static std::optional<QString> normalizeDomainSuffix(const QString& value);
  static QStringList normalizeDomainSuffixes(const QStringList& values, const QSet<QString>& exclude = {});
  static std::optional<QString> normalizeDnsServerAddress(const QString& value);
  // Why a DNS server address the user entered cannot be used (a scheme the core
  // does not know, no host, a bad port), or none.
  static std::optional<QString> dnsServerRefusal(const QString& value);
  static bool preferProxyDnsInTun(const VpnConfig& config);
  static std::optional<QString> normalizeProcessName(const QString& value, CorePlatform platform);
  static QStringList normalizeProcessNames(const QStringList& values, CorePlatform platform);

  // A strict dotted quad ("1.2.3.4"); the lenient forms QHostAddress takes ("1",
  // "0x7f.1") are not addresses here.
  static bool isIpv4Literal(const QString& text);
  static bool isIpLiteral(const QString& text);
};

}  // namespace tamrik
