/*
 * Gives the VPN layer's enums their names, builds the three default per-domain MTU groups from a
 * base MTU, and copies a server model into the VPN layer's own server type. The name functions are
 * pure lookups with a fallback name. buildDefaultDomainMtuProfiles shifts the base by a fixed
 * offset for each group and clamps every result. toVpnServer copies the connection block field by
 * field, and only when the server has one.
 */
#include "engine/vpn/vpn_config.h"

#include <algorithm>

namespace tamrik {

// There is only one core preference, so the argument is ignored and the name is always "xray".
QString toString(VpnCorePreference) { return QStringLiteral("xray"); }

QString toString(VpnRoutingMode value) {
  // Any value other than automatic is named "custom".
  return value == VpnRoutingMode::automatic ? QStringLiteral("auto") : QStringLiteral("custom");
}

QString toString(VpnAppBypassMode value) {
  // Only whitelist is named "whitelist"; every other value, blacklist included, gets "blacklist".
  return value == VpnAppBypassMode::whitelist ? QStringLiteral("whitelist") : QStringLiteral("blacklist");
}

QString toString(VpnEncryptionLevel value) {
  switch (value) {
    case VpnEncryptionLevel::fast: return QStringLiteral("fast");
    case VpnEncryptionLevel::balanced: return QStringLiteral("balanced");
    case VpnEncryptionLevel::hard: return QStringLiteral("hard");
    case VpnEncryptionLevel::maximum: return QStringLiteral("maximum");
  }
  // Reached only for a value outside the enum's members, such as one cast from an out-of-range
  // integer; it falls back to the default level's name.
  return QStringLiteral("balanced");
}

QString toString(VpnTransportPreference value) {
  switch (value) {
    case VpnTransportPreference::automatic: return QStringLiteral("auto");
    case VpnTransportPreference::ws: return QStringLiteral("ws");
    case VpnTransportPreference::xhttp: return QStringLiteral("xhttp");
    case VpnTransportPreference::splithttp: return QStringLiteral("splithttp");
  }
  // Same fallback as above: a value outside the members is named "auto".
  return QStringLiteral("auto");
}

QString toString(VpnPerformanceMode value) {
  switch (value) {
    case VpnPerformanceMode::stable: return QStringLiteral("stable");
    case VpnPerformanceMode::balanced: return QStringLiteral("balanced");
    case VpnPerformanceMode::aggressive: return QStringLiteral("aggressive");
  }
  // Same fallback: a value outside the members is named "stable", the config's default mode.
  return QStringLiteral("stable");
}

namespace {

// Messengers and voice chat: 13 Telegram, 7 Discord, 1 Signal.
const QStringList kLowLatencyDomains = {
    QStringLiteral("telegram.org"),      QStringLiteral("api.telegram.org"),  QStringLiteral("web.telegram.org"),
    QStringLiteral("core.telegram.org"), QStringLiteral("desktop.telegram.org"), QStringLiteral("t.me"),
    QStringLiteral("telegram.me"),       QStringLiteral("telegra.ph"),        QStringLiteral("telesco.pe"),
    QStringLiteral("tdesktop.com"),      QStringLiteral("updates.tdesktop.com"), QStringLiteral("cdn-telegram.org"),
    QStringLiteral("telegram-cdn.org"),  QStringLiteral("discord.com"),       QStringLiteral("discord.gg"),
    QStringLiteral("discordapp.com"),    QStringLiteral("discordapp.net"),    QStringLiteral("discord.media"),
    QStringLiteral("cdn.discordapp.com"), QStringLiteral("gateway.discord.gg"), QStringLiteral("signal.org"),
};

// Video and music: 8 YouTube, 2 Twitch, 3 Netflix, 2 Spotify.
const QStringList kStreamingDomains = {
    QStringLiteral("youtube.com"),   QStringLiteral("youtu.be"),           QStringLiteral("googlevideo.com"),
    QStringLiteral("ytimg.com"),     QStringLiteral("ggpht.com"),          QStringLiteral("youtube-nocookie.com"),
    QStringLiteral("youtubei.googleapis.com"), QStringLiteral("yt3.ggpht.com"), QStringLiteral("twitch.tv"),
    QStringLiteral("ttvnw.net"),     QStringLiteral("netflix.com"),        QStringLiteral("nflxvideo.net"),
    QStringLiteral("nflximg.net"),   QStringLiteral("spotify.com"),        QStringLiteral("scdn.co"),
};

// Russian services: state portal and sign-in, two banks, tax service, social network.
const QStringList kServicesDomains = {
    QStringLiteral("gosuslugi.ru"), QStringLiteral("esia.gosuslugi.ru"), QStringLiteral("sberbank.ru"),
    QStringLiteral("online.sberbank.ru"), QStringLiteral("tbank.ru"), QStringLiteral("tinkoff.ru"),
    QStringLiteral("nalog.gov.ru"), QStringLiteral("lkfl2.nalog.ru"), QStringLiteral("vk.com"),
    QStringLiteral("vkuseraudio.net"),
};

// Keeps every group's MTU within 1200..1600 whatever the base; for example, a base of 1000 gives
// 1200 for all three groups.
int clampProfileMtu(int mtu) { return std::clamp(mtu, 1200, 1600); }

}  // namespace

QList<VpnDomainMtuProfile> buildDefaultDomainMtuProfiles(int baseMtu, bool gaming) {
  // 64-bit arithmetic first so that extreme bases clamp instead of wrapping.
  const auto clamped = [](qint64 value) { return clampProfileMtu(int(std::clamp<qint64>(value, 0, 100000))); };
  const qint64 base = baseMtu;
  // Example with base 1450 and gaming on: low_latency 1450-180-40 = 1230, streaming 1450+20 =
  // 1470, services 1450-80 = 1370. With gaming off they are 1270, 1450 and 1370.
  return {
      {QStringLiteral("low_latency"), clamped(base - 180 - (gaming ? 40 : 0)), kLowLatencyDomains},
      {QStringLiteral("streaming"), clamped(base + (gaming ? 20 : 0)), kStreamingDomains},
      {QStringLiteral("services"), clamped(base - 80), kServicesDomains},
  };
}

VpnServer toVpnServer(const Server& server) {
  VpnServer out;
  out.id = server.id;
  out.name = server.name;
  out.ipAddress = server.ipAddress;
  out.countryCode = server.countryCode;
  out.isLockdown = server.isLockdown;
  out.isAvailable = server.isAvailable;
  if (!server.vless) return out;  // port 443, empty id and host, nothing else set
  const VlessMeta& v = *server.vless;
  VpnVlessMeta& m = out.vless;
  // Optional fields are copied as they are, so a value absent on the server stays absent here.
  m.userId = v.userId;
  m.host = v.host;
  m.port = v.port;
  m.flow = v.flow;
  m.encryption = v.encryption;
  m.security = v.security;
  m.publicKey = v.publicKey;
  m.shortId = v.shortId;
  m.sni = v.sni;
  m.fingerprint = v.fingerprint;
  m.network = v.network;
  m.path = v.path;
  m.hostHeader = v.hostHeader;
  m.serviceName = v.serviceName;
  m.headerType = v.headerType;
  m.alpn = v.alpn;
  m.allowInsecure = v.allowInsecure;
  m.password = v.password;
  m.obfs = v.obfs;
  m.obfsPassword = v.obfsPassword;
  m.protocol = v.protocol;
  m.serverPorts = v.serverPorts;
  return out;
}

}  // namespace tamrik
