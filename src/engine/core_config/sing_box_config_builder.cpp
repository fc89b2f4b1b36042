#include "engine/core_config/sing_box_config_builder.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>

#include "common/errors.h"
#include "common/text.h"
#include "platform/host.h"
#include "servers/models/proxy_protocol.h"

namespace tamrik {

namespace {

const QString kDnsDirect = QStringLiteral("dns-direct");
const QString kTunInbound = QStringLiteral("tun-in");
const QString kMixedInbound = QStringLiteral("mixed-in");
const QString kTelegramInbound = QStringLiteral("telegram-local-socks");
const QString kProxy = QStringLiteral("proxy");
const QString kTelegramBypass = QStringLiteral("telegram-bypass");
const QString kRuObfs = QStringLiteral("proxy-ru-obfs");
const QString kDirect = QStringLiteral("direct");

const QStringList kFallbackDnsServers = {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
const QStringList kLoopbackRanges = {QStringLiteral("127.0.0.0/8"), QStringLiteral("::1/128")};
const QStringList kTelegramRanges = {
    QStringLiteral("91.108.4.0/22"),  QStringLiteral("91.108.8.0/21"),  QStringLiteral("91.108.16.0/22"),
    QStringLiteral("91.108.20.0/22"), QStringLiteral("91.108.56.0/22"), QStringLiteral("149.154.160.0/20"),
};
// Main site, short links, messenger alias, publishing, video messages, desktop
// client and the two CDN domains.
const QStringList kTelegramDomains = {
    QStringLiteral("telegram.org"), QStringLiteral("t.me"),         QStringLiteral("telegram.me"),
    QStringLiteral("telegra.ph"),   QStringLiteral("telesco.pe"),   QStringLiteral("tdesktop.com"),
    QStringLiteral("cdn-telegram.org"), QStringLiteral("telegram-cdn.org"),
};
const QStringList kRuSuffixes = {QStringLiteral("ru"), QStringLiteral("su"), QStringLiteral("xn--p1ai"),
                                 QStringLiteral("xn--p1acf")};
const QStringList kRuKeywords = {QStringLiteral(".ru"), QStringLiteral(".su"), QStringLiteral(".xn--p1ai"),
                                 QStringLiteral(".xn--p1acf")};

const char kDisguiseUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 "
    "Safari/537.36";
const char kDisguiseAcceptLanguage[] = "ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7";

Json str(const QString& text) { return Json(text.toStdString()); }

Json strList(const QStringList& list) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(item.toStdString());
  return out;
}

bool isBlank(const std::optional<QString>& value) { return !value || trimText(*value).isEmpty(); }
QString trimmedOrEmpty(const std::optional<QString>& value) { return value ? trimText(*value) : QString(); }

bool onlyChars(const QString& text, bool (*allowed)(QChar)) {
  return std::all_of(text.cbegin(), text.cend(), allowed);
}
bool isDomainChar(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-'; }
bool isAscii(QChar c) { return c.unicode() < 128; }
bool isProcessNameChar(QChar c) { return isDomainChar(c) || (c >= u'A' && c <= u'Z') || c == u'_'; }
bool isHexOrColon(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':';
}
// C0 controls and DEL: a share link can carry them percent-encoded, and the core
// would take them into a name or a header as they are.
bool hasControlChar(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 32 || c.unicode() == 0x7F; });
}

// The protocol the server's block names; none for a name outside the table.
std::optional<ProxyProtocol> protocolOf(const VpnConfig& config) {
  return protocolOfBlock(config.server.vless.protocol);
}

struct TlsDecision {
  bool tls = false;
  bool reality = false;
};

TlsDecision decideTls(const VpnVlessMeta& v, bool forceTls) {
  const QString sec = trimmedOrEmpty(v.security).toLower();
  TlsDecision d;
  d.reality = !isBlank(v.publicKey) || !isBlank(v.shortId) || sec.contains(u"reality");
  d.tls = forceTls || d.reality || sec.contains(u"tls");
  return d;
}

QString hostHeaderOf(const VpnVlessMeta& v) {
  if (v.hostHeader) return trimText(*v.hostHeader);
  if (v.sni) return trimText(*v.sni);
  return trimText(v.host);
}

void applyServerDomainResolver(Json& outbound, const QString& host) {
  const QString h = trimText(host);
  if (h.isEmpty() || SingBoxConfigBuilder::isIpLiteral(h)) return;
  if (!SingBoxConfigBuilder::normalizeDomainSuffix(h)) return;
  outbound["domain_resolver"] = str(kDnsDirect);
}

const QString kDefaultFingerprint = QStringLiteral("chrome");

// The uTLS fingerprint the core takes for a link's "fp": the core stops at start on
// a name outside its list, so such a name becomes the default one. Empty stays empty.
QString coreFingerprint(const QString& fingerprint) {
  static const QStringList known = {
      QStringLiteral("chrome"),     QStringLiteral("chrome_psk"), QStringLiteral("chrome_psk_shuffle"),
      QStringLiteral("chrome_padding_psk_shuffle"), QStringLiteral("chrome_pq"), QStringLiteral("chrome_pq_psk"),
      QStringLiteral("firefox"),    QStringLiteral("edge"),       QStringLiteral("safari"),
      QStringLiteral("360"),        QStringLiteral("qq"),         QStringLiteral("ios"),
      QStringLiteral("android"),    QStringLiteral("random"),     QStringLiteral("randomized"),
  };
  if (fingerprint.isEmpty()) return fingerprint;
  const QString lower = fingerprint.toLower();
  return known.contains(lower) ? lower : kDefaultFingerprint;
}

// `overQuic`: the QUIC transport does its own handshake, which uTLS cannot
// shape (the core fails every dial with one), so it gets none.
Json tlsObject(const VpnVlessMeta& v, const TlsDecision& d, bool overQuic = false) {
  Json tls = Json::object();
  tls["enabled"] = true;
  tls["server_name"] = str(v.sni ? trimText(*v.sni) : trimText(v.host));
  tls["insecure"] = v.allowInsecure.value_or(false);
  const QString fingerprint = coreFingerprint(trimmedOrEmpty(v.fingerprint));
  // The core refuses a REALITY client without uTLS, so REALITY always gets one.
  if ((!fingerprint.isEmpty() && !overQuic) || d.reality) {
    tls["utls"] = {{"enabled", true}, {"fingerprint", str(fingerprint.isEmpty() ? kDefaultFingerprint : fingerprint)}};
  }
  if (d.reality) {
    tls["reality"] = {{"enabled", true},
                      {"public_key", str(trimmedOrEmpty(v.publicKey))},
                      {"short_id", str(trimmedOrEmpty(v.shortId))}};
  }
  return tls;
}

// The transports the core has, by the network name `resolveNetwork` gives.
enum class CoreTransport { plainTcp, ws, grpc, httpUpgrade, http2, quic };

std::optional<CoreTransport> coreTransport(const QString& network) {
  static const std::pair<QStringView, CoreTransport> table[] = {
      {u"tcp", CoreTransport::plainTcp},         {u"ws", CoreTransport::ws},     {u"grpc", CoreTransport::grpc},
      {u"httpupgrade", CoreTransport::httpUpgrade}, {u"http", CoreTransport::http2}, {u"h2", CoreTransport::http2},
      {u"quic", CoreTransport::quic},
  };
  for (const auto& [name, transport] : table)
    if (name == network) return transport;
  return std::nullopt;
}

QString invalid(const QString& what) { return QStringLiteral("Invalid VPN configuration: ") + what; }

// One server outbound, or why the core could not use it.
struct WrittenOutbound {
  Json outbound;
  std::optional<QString> refusal;
};

WrittenOutbound refused(const QString& what) { return {Json(), invalid(what)}; }

std::optional<Json> transportObject(const VpnVlessMeta& v, CoreTransport transport) {
  const QString path = SingBoxConfigBuilder::normalizePath(v.path);
  switch (transport) {
    case CoreTransport::plainTcp: return std::nullopt;
    case CoreTransport::ws: {
      Json t = Json::object();
      t["type"] = "ws";
      t["path"] = str(path);
      t["headers"] = {{"Host", str(hostHeaderOf(v))}};
      return t;
    }
    case CoreTransport::grpc: {
      Json t = Json::object();
      t["type"] = "grpc";
      t["service_name"] = str(isBlank(v.serviceName) ? QStringLiteral("grpc") : trimText(*v.serviceName));
      return t;
    }
    case CoreTransport::httpUpgrade: {
      Json t = Json::object();
      t["type"] = "httpupgrade";
      t["path"] = str(path);
      t["host"] = str(hostHeaderOf(v));
      return t;
    }
    case CoreTransport::http2: {
      // Share links write the HTTP/2 transport's hosts as one comma-separated list.
      Json t = Json::object();
      t["type"] = "http";
      t["path"] = str(path);
      Json hosts = Json::array();
      for (const QString& host : hostHeaderOf(v).split(u',')) {
        const QString h = trimText(host);
        if (!h.isEmpty()) hosts.push_back(h.toStdString());
      }
      if (!hosts.empty()) t["host"] = hosts;
      return t;
    }
    case CoreTransport::quic: return Json{{"type", "quic"}};
  }
  return std::nullopt;
}

bool isBase64UrlDigit(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}
bool isHexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// The core reads the key as unpadded base64url and needs exactly 32 bytes: 43 digits.
bool isRealityPublicKey(const QString& key) { return key.size() == 43 && onlyChars(key, isBase64UrlDigit); }

// The core reads the short id as whole hexadecimal bytes, at most eight of them;
// an empty one is allowed.
bool isRealityShortId(const QString& id) { return id.size() <= 16 && id.size() % 2 == 0 && onlyChars(id, isHexDigit); }

// Adds "tls" and "transport", or says why the core could not speak them.
std::optional<QString> applyTlsAndTransport(Json& outbound, const VpnConfig& config, bool forceTls = false) {
  const VpnVlessMeta& v = config.server.vless;
  // A transport the core lacks (xhttp, splithttp, kcp, any unknown name) is
  // refused: spoken as plain TCP instead, the server could never answer.
  const QString network = SingBoxConfigBuilder::resolveNetwork(config);
  const auto transport = coreTransport(network);
  if (!transport) return invalid(QStringLiteral("Transport %1 is not supported").arg(network));
  // TCP with an HTTP header is xray's request disguise, not plain TCP: the
  // server would never understand a plain connection.
  if (transport == CoreTransport::plainTcp && trimmedOrEmpty(v.headerType).toLower() == u"http") {
    return invalid(QStringLiteral("Transport tcp with headerType http is not supported"));
  }
  const TlsDecision d = decideTls(v, forceTls);
  // QUIC carries its own TLS handshake; the core has no QUIC without it.
  if (transport == CoreTransport::quic && !d.tls) return invalid(QStringLiteral("QUIC transport needs TLS"));
  if (transport == CoreTransport::quic && d.reality) {
    return invalid(QStringLiteral("QUIC transport does not carry REALITY"));
  }
  if (d.reality) {
    if (isBlank(v.publicKey)) return invalid(QStringLiteral("REALITY public key is missing"));
    if (!isRealityPublicKey(trimText(*v.publicKey))) {
      return invalid(QStringLiteral("REALITY public key (pbk) is not 32 bytes of base64url"));
    }
    if (!isRealityShortId(trimmedOrEmpty(v.shortId))) {
      return invalid(QStringLiteral("REALITY short id (sid) is not hexadecimal of at most 16 digits"));
    }
  }
  if (d.tls) outbound["tls"] = tlsObject(v, d, transport == CoreTransport::quic);
  if (auto t = transportObject(v, *transport)) outbound["transport"] = *t;
  return std::nullopt;
}

Json outboundHead(ProxyProtocol protocol, const QString& tag, const VpnVlessMeta& v) {
  Json o = Json::object();
  o["type"] = entryOf(protocol).name.data();
  o["tag"] = str(tag);
  o["server"] = str(v.host);
  o["server_port"] = v.port;
  return o;
}

QString passwordOf(const VpnVlessMeta& v) { return trimText(v.password ? *v.password : v.userId); }

// The VLESS flows the core speaks: none, or vision. The "-udp443" variant only
// changes what the client does with UDP to port 443; the server speaks plain
// vision to it. None for a flow the core does not have.
std::optional<QString> coreFlow(const QString& flow) {
  const QString lower = flow.toLower();
  if (lower.isEmpty()) return lower;
  if (lower == u"xtls-rprx-vision" || lower == u"xtls-rprx-vision-udp443") return QStringLiteral("xtls-rprx-vision");
  return std::nullopt;
}

const QString kDefaultShadowsocksMethod = QStringLiteral("chacha20-ietf-poly1305");

// The Shadowsocks methods the core has (the same list in 1.12, 1.13 and 1.14),
// with the key length of the 2022 ones: their password is a list of base64 keys
// of exactly that many bytes. The core looks the name up exactly, so a name is
// written in lower case.
struct ShadowsocksMethod {
  QStringView name;
  int keyBytes = 0;  // 0: a password of any form
};

// Xray's names for methods the core has under its own.
struct ShadowsocksAlias {
  QStringView name;
  QStringView coreName;
};

const ShadowsocksMethod* coreShadowsocksMethod(const QString& lowerMethod) {
  static const ShadowsocksAlias aliases[] = {
      {u"chacha20-poly1305", u"chacha20-ietf-poly1305"},
      {u"aead_chacha20_poly1305", u"chacha20-ietf-poly1305"},
      {u"xchacha20-poly1305", u"xchacha20-ietf-poly1305"},
      {u"aead_xchacha20_poly1305", u"xchacha20-ietf-poly1305"},
      {u"aead_aes_128_gcm", u"aes-128-gcm"},
      {u"aead_aes_256_gcm", u"aes-256-gcm"},
      {u"plain", u"none"},
  };
  static const ShadowsocksMethod methods[] = {
      {u"none"},
      {u"aes-128-gcm"},
      {u"aes-192-gcm"},
      {u"aes-256-gcm"},
      {u"chacha20-ietf-poly1305"},
      {u"xchacha20-ietf-poly1305"},
      {u"2022-blake3-aes-128-gcm", 16},
      {u"2022-blake3-aes-256-gcm", 32},
      {u"2022-blake3-chacha20-poly1305", 32},
      {u"aes-128-ctr"},
      {u"aes-192-ctr"},
      {u"aes-256-ctr"},
      {u"aes-128-cfb"},
      {u"aes-192-cfb"},
      {u"aes-256-cfb"},
      {u"rc4-md5"},
      {u"chacha20-ietf"},
      {u"xchacha20"},
  };
  QStringView name = lowerMethod;
  for (const auto& alias : aliases)
    if (alias.name == name) name = alias.coreName;
  for (const auto& method : methods)
    if (method.name == name) return &method;
  return nullptr;
}

QString shadowsocksMethodOf(const VpnVlessMeta& v) {
  return v.encryption ? trimText(*v.encryption).toLower() : kDefaultShadowsocksMethod;
}

// One key of a 2022 password: standard or URL-safe base64, padded or not, of
// exactly `bytes` bytes. The core reads padded standard base64 only, so the key
// comes back in that form.
std::optional<QString> shadowsocks2022Key(const QString& text, int bytes) {
  // Any character outside ASCII becomes "?" here, which no alphabet has.
  QByteArray digits = text.toLatin1();
  if (digits.endsWith("==")) {
    digits.chop(2);
  } else if (digits.endsWith('=')) {
    digits.chop(1);
  }
  // Padding, when there is any, fills the last group of four.
  if (digits.size() != text.size() && text.size() % 4 != 0) return std::nullopt;
  const bool standard = digits.contains('+') || digits.contains('/');
  const bool urlSafe = digits.contains('-') || digits.contains('_');
  if (standard && urlSafe) return std::nullopt;
  for (const char c : digits) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '/' && c != '-' && c != '_') return std::nullopt;
  }
  // Exactly the digits `bytes` bytes take, unpadded.
  if (digits.size() != (bytes * 4 + 2) / 3) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(
      digits, (urlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding) |
                  QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != bytes) return std::nullopt;
  return QString::fromLatin1(decoded.decoded.toBase64());
}

// The password the core takes for a 2022 method: every colon-separated key
// re-read as above, or none when one of them is not a key of the method.
std::optional<QString> shadowsocks2022Password(const QString& password, int bytes) {
  QStringList keys;
  for (const QString& part : password.split(u':')) {
    const auto key = shadowsocks2022Key(part, bytes);
    if (!key) return std::nullopt;
    keys.append(*key);
  }
  return keys.join(u':');
}

// The VMess security names the core has; the link's value is read trimmed and in
// lower case, and an empty one means "auto".
std::optional<QString> coreVmessSecurity(const std::optional<QString>& encryption) {
  static const QStringView names[] = {u"auto", u"none", u"zero", u"aes-128-cfb", u"aes-128-gcm",
                                      u"chacha20-poly1305"};
  const QString name = trimmedOrEmpty(encryption).toLower();
  if (name.isEmpty()) return QStringLiteral("auto");
  for (QStringView known : names)
    if (known == name) return name;
  return std::nullopt;
}

// The Hysteria2 obfuscations: none (written as no "obfs" object) or salamander,
// the only one the protocol has.
enum class Hysteria2Obfs { none, salamander };

std::optional<Hysteria2Obfs> coreHysteria2Obfs(const std::optional<QString>& obfs) {
  const QString name = trimmedOrEmpty(obfs).toLower();
  if (name.isEmpty() || name == u"none") return Hysteria2Obfs::none;
  if (name == u"salamander") return Hysteria2Obfs::salamander;
  return std::nullopt;
}

// A UDP-only protocol rides on QUIC, as does the QUIC transport: uTLS and
// TCP-style ALPN values break its handshake.
bool isQuicBased(const VpnConfig& config, const Json& outbound) {
  const auto protocol = protocolOf(config);
  if (protocol && entryOf(*protocol).udpOnly) return true;
  const auto t = outbound.find("transport");
  return t != outbound.end() && t->is_object() && t->value("type", "") == "quic";
}

QString lower(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()).toLower() : QString();
}

// The parts of a core DNS address ("scheme://host[:port][/path]").
struct DnsAddressParts {
  QString scheme;
  QString host;  // without the brackets of an IPv6 literal
  std::optional<int> port;
  QString path;
  bool valid = false;
};

DnsAddressParts splitDnsAddress(const QString& address) {
  DnsAddressParts parts;
  const qsizetype sep = address.indexOf(u"://");
  if (sep <= 0) return parts;
  parts.scheme = address.left(sep);
  const QString rest = address.mid(sep + 3);
  const qsizetype slash = rest.indexOf(u'/');
  const QString authority = slash >= 0 ? rest.left(slash) : rest;
  parts.path = slash >= 0 ? rest.mid(slash) : QString();
  QString portText;
  bool hasPort = false;
  if (authority.startsWith(u'[')) {
    const qsizetype close = authority.indexOf(u']');
    if (close < 0) return parts;
    parts.host = authority.mid(1, close - 1);
    const QString after = authority.mid(close + 1);
    if (!after.isEmpty()) {
      if (!after.startsWith(u':')) return parts;
      hasPort = true;
      portText = after.mid(1);
    }
  } else if (authority.count(u':') == 1) {
    parts.host = authority.section(u':', 0, 0);
    hasPort = true;
    portText = authority.section(u':', 1);
  } else {
    parts.host = authority;
  }
  if (hasPort) {
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535) return parts;
    parts.port = port;
  }
  parts.valid = !parts.host.isEmpty() || parts.scheme == u"dhcp";
  return parts;
}

// A typed DNS server, the form cores from 1.12 on read. Remote servers dial
// directly unless `detour` names an outbound: naming "direct" would be a detour
// to an empty direct outbound, which the core refuses. The address was accepted
// by normalizeDnsServerAddress and checked by refusalReason.
Json dnsServerObject(const QString& tag, const QString& address, const std::optional<QString>& detour) {
  Json s = Json::object();
  if (address == u"local") {
    s["type"] = "local";
    s["tag"] = str(tag);
    return s;
  }
  const DnsAddressParts parts = splitDnsAddress(address);
  s["type"] = str(parts.scheme);
  s["tag"] = str(tag);
  if (parts.scheme == u"dhcp") {
    // The servers the local network hands out: asked on that network, never
    // through the server.
    if (!parts.host.isEmpty() && parts.host != u"auto") s["interface"] = str(parts.host);
    return s;
  }
  s["server"] = str(parts.host);
  if (parts.port) s["server_port"] = *parts.port;
  if (parts.scheme == u"https" || parts.scheme == u"h3") {
    s["path"] = str(parts.path.isEmpty() ? QStringLiteral("/dns-query") : parts.path);
  }
  if (detour) s["detour"] = str(*detour);
  // A server named by a domain is found through the local resolver, which needs
  // no name itself.
  if (!SingBoxConfigBuilder::isIpLiteral(parts.host)) s["domain_resolver"] = str(kDnsDirect);
  return s;
}

Json rule(const char* matchKey, const Json& matchValue, const QString& outbound,
          const std::optional<QStringList>& processes = std::nullopt) {
  Json r = Json::object();
  r[matchKey] = matchValue;
  if (processes) r["process_name"] = strList(*processes);
  r["outbound"] = str(outbound);
  return r;
}

}  // namespace

CorePlatform hostCorePlatform() { return hostIsWindows() ? CorePlatform::windows : CorePlatform::other; }

QString coreProcessName(CorePlatform platform) {
  return platform == CorePlatform::windows ? QStringLiteral("sing-box.exe") : QStringLiteral("sing-box");
}

QString appProcessName(CorePlatform platform) {
  return platform == CorePlatform::windows ? QStringLiteral("tamrik.exe") : QStringLiteral("tamrik");
}

QString appSecondProcessName(CorePlatform platform) {
  return platform == CorePlatform::windows ? QStringLiteral("tamrik-probe.exe") : QStringLiteral("tamrik-probe");
}

bool SingBoxConfigBuilder::isIpv4Literal(const QString& text) {
  const QStringList parts = text.split(u'.');
  if (parts.size() != 4) return false;
  for (const auto& part : parts) {
    if (part.isEmpty() || part.size() > 3) return false;
    if (!std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) return false;
    if (part.size() > 1 && part.front() == u'0') return false;
    if (part.toInt() > 255) return false;
  }
  return true;
}

bool SingBoxConfigBuilder::isIpLiteral(const QString& text) {
  if (isIpv4Literal(text)) return true;
  if (!text.contains(u':')) return false;
  QHostAddress address;
  return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

std::optional<QString> SingBoxConfigBuilder::normalizeDomainSuffix(const QString& value) {
  QString t = trimText(value).toLower();
  if (t.isEmpty()) return std::nullopt;
  if (t.startsWith(u"http://")) {
    t = t.mid(7);
  } else if (t.startsWith(u"https://")) {
    t = t.mid(8);
  }
  for (const QChar cut : {u'/', u'?', u'#', u':'}) {
    const qsizetype at = t.indexOf(cut);
    if (at >= 0) t.truncate(at);
  }
  qsizetype stars = 0;
  while (stars < t.size() && t[stars] == u'*') ++stars;
  if (stars > 0 && stars < t.size() && t[stars] == u'.') t = t.mid(stars + 1);
  while (t.startsWith(u'.')) t.remove(0, 1);
  while (t.endsWith(u'.')) t.chop(1);
  // The core matches names in their ASCII form, so "пример.рф" is written as
  // "xn--e1afmkfd.xn--p1ai". A name the conversion refuses gives none.
  if (!onlyChars(t, isAscii)) t = QString::fromLatin1(QUrl::toAce(t));
  if (t.size() < 2 || !onlyChars(t, isDomainChar)) return std::nullopt;
  return t;
}

QStringList SingBoxConfigBuilder::normalizeDomainSuffixes(const QStringList& values, const QSet<QString>& exclude) {
  QStringList out;
  QSet<QString> seen;
  for (const auto& value : values) {
    const auto name = normalizeDomainSuffix(value);
    if (!name || exclude.contains(*name) || seen.contains(*name)) continue;
    seen.insert(*name);
    out.append(*name);
  }
  return out;
}

std::optional<QString> SingBoxConfigBuilder::normalizeTelegramBypassDomain(const QString& host) {
  const QString t = trimText(host).toLower();
  if (t.isEmpty() || t.size() > 253) return std::nullopt;
  if (t.startsWith(u'.') || t.endsWith(u'.') || t.contains(u"..")) return std::nullopt;
  if (!onlyChars(t, isDomainChar)) return std::nullopt;
  const QStringList labels = t.split(u'.');
  if (labels.size() < 2) return std::nullopt;
  for (const auto& label : labels) {
    if (label.isEmpty() || label.size() > 63) return std::nullopt;
    if (label.startsWith(u'-') || label.endsWith(u'-')) return std::nullopt;
  }
  return t;
}

std::optional<QString> SingBoxConfigBuilder::normalizeTelegramBypassHost(const QString& host) {
  const QString t = trimText(host);
  if (t.isEmpty()) return std::nullopt;
  if (isIpv4Literal(t)) return t;
  if (isIpLiteral(t)) return std::nullopt;  // IPv6: the bypass server is reached over IPv4 only
  return normalizeTelegramBypassDomain(t);
}

std::optional<TelegramBypassEndpoint> SingBoxConfigBuilder::resolveTelegramBypassEndpoint(const VpnConfig& config) {
  if (!config.telegramWsProxyEnabled) return std::nullopt;
  const auto host = normalizeTelegramBypassHost(config.telegramBypassIp);
  if (!host || config.telegramBypassPort < 1 || config.telegramBypassPort > 65535) return std::nullopt;
  return TelegramBypassEndpoint{*host, config.telegramBypassPort};
}

QString SingBoxConfigBuilder::normalizePath(const std::optional<QString>& path) {
  const QString p = trimmedOrEmpty(path);
  if (p.isEmpty()) return QStringLiteral("/");
  return p.startsWith(u'/') ? p : u'/' + p;
}

QString SingBoxConfigBuilder::resolveNetwork(const VpnConfig& config) {
  switch (config.transportPreference) {
    case VpnTransportPreference::ws: return QStringLiteral("ws");
    // Neither has a sing-box transport; the names are kept so that the request
    // is refused rather than silently spoken in another protocol.
    case VpnTransportPreference::xhttp: return QStringLiteral("xhttp");
    case VpnTransportPreference::splithttp: return QStringLiteral("splithttp");
    case VpnTransportPreference::automatic: break;
  }
  const auto& network = config.server.vless.network;
  const QString n = network ? trimText(*network).toLower() : QStringLiteral("tcp");
  if (n == u"websocket") return QStringLiteral("ws");
  // xray's newer name for plain TCP.
  if (n.isEmpty() || n == u"raw") return QStringLiteral("tcp");
  return n;
}

namespace {

// Each value the core reads from a link is looked up in its table where it is
// written, and the outbound is refused when the table lacks it: what is written
// and what is refused cannot drift apart.
WrittenOutbound writeVmess(const VpnConfig& config, const QString& tag) {
  const VpnVlessMeta& v = config.server.vless;
  auto security = coreVmessSecurity(v.encryption);
  if (!security) return refused(QStringLiteral("VMess security %1 is not supported").arg(trimText(*v.encryption)));
  // Under TLS the core turns "auto" into no encryption at all ("zero"), which
  // current Xray servers refuse; AES-128-GCM is what Xray's own client picks on
  // desktop processors, and every VMess server takes every cipher.
  if (*security == u"auto" && decideTls(v, false).tls) security = QStringLiteral("aes-128-gcm");
  Json o = outboundHead(ProxyProtocol::vmess, tag, v);
  o["uuid"] = str(v.userId);
  o["security"] = str(*security);
  applyServerDomainResolver(o, v.host);
  if (auto refusal = applyTlsAndTransport(o, config)) return {Json(), refusal};
  return {o, std::nullopt};
}

WrittenOutbound writeTrojan(const VpnConfig& config, const QString& tag) {
  const VpnVlessMeta& v = config.server.vless;
  // The core's Trojan always speaks TLS: against a plain Trojan server it could
  // only fail.
  if (trimmedOrEmpty(v.security).toLower() == u"none") {
    return refused(QStringLiteral("Trojan without TLS is not supported"));
  }
  Json o = outboundHead(ProxyProtocol::trojan, tag, v);
  o["password"] = str(passwordOf(v));
  applyServerDomainResolver(o, v.host);
  if (auto refusal = applyTlsAndTransport(o, config, true)) return {Json(), refusal};
  return {o, std::nullopt};
}

WrittenOutbound writeShadowsocks(const VpnConfig& config, const QString& tag) {
  const VpnVlessMeta& v = config.server.vless;
  const QString name = shadowsocksMethodOf(v);
  if (name.isEmpty()) return refused(QStringLiteral("Shadowsocks method is missing"));
  const ShadowsocksMethod* method = coreShadowsocksMethod(name);
  if (!method) return refused(QStringLiteral("Shadowsocks method %1 is not supported").arg(trimText(*v.encryption)));
  QString password = passwordOf(v);
  if (method->keyBytes > 0) {
    const auto keys = shadowsocks2022Password(password, method->keyBytes);
    if (!keys) return refused(QStringLiteral("Shadowsocks 2022 key must be base64 of %1 bytes").arg(method->keyBytes));
    // The ChaCha20 variant has no identity headers, so it takes a single key.
    if (keys->contains(u':') && method->name == u"2022-blake3-chacha20-poly1305") {
      return refused(QStringLiteral("Shadowsocks 2022 method %1 takes a single key").arg(method->name));
    }
    password = *keys;
  }
  Json o = outboundHead(ProxyProtocol::shadowsocks, tag, v);
  o["method"] = str(method->name.toString());
  o["password"] = str(password);
  applyServerDomainResolver(o, v.host);
  return {o, std::nullopt};
}

// A server that hops between ports is given all of them ("N:M" a run, "N:N" a
// single port) and the interval the official client hops at, instead of one port.
void applyServerPorts(Json& outbound, const VpnVlessMeta& v) {
  if (v.serverPorts.isEmpty()) return;
  outbound.erase("server_port");
  Json ports = Json::array();
  for (const PortRange& range : v.serverPorts)
    ports.push_back(QStringLiteral("%1:%2").arg(range.first).arg(range.last).toStdString());
  outbound["server_ports"] = std::move(ports);
  outbound["hop_interval"] = "30s";
}

WrittenOutbound writeHysteria2(const VpnConfig& config, const QString& tag) {
  const VpnVlessMeta& v = config.server.vless;
  const auto obfs = coreHysteria2Obfs(v.obfs);
  if (!obfs) return refused(QStringLiteral("Hysteria2 obfs %1 is not supported").arg(trimText(*v.obfs)));
  Json o = outboundHead(ProxyProtocol::hysteria2, tag, v);
  applyServerPorts(o, v);
  o["password"] = str(passwordOf(v));
  if (obfs == Hysteria2Obfs::salamander) {
    // The core stops at start on an obfuscation without its password.
    if (isBlank(v.obfsPassword)) return refused(QStringLiteral("Hysteria2 obfs password is missing"));
    o["obfs"] = {{"type", "salamander"}, {"password", str(trimmedOrEmpty(v.obfsPassword))}};
  }
  Json tls = Json::object();
  tls["enabled"] = true;
  tls["server_name"] = str(v.sni ? trimText(*v.sni) : trimText(v.host));
  tls["insecure"] = v.allowInsecure.value_or(false);
  o["tls"] = tls;
  applyServerDomainResolver(o, v.host);
  return {o, std::nullopt};
}

WrittenOutbound writeVless(const VpnConfig& config, const QString& tag) {
  const VpnVlessMeta& v = config.server.vless;
  // VLESS Encryption (ML-KEM and the like) is a layer the core does not have:
  // written as plain VLESS, the connection would be dead without a word.
  const QString encryption = trimmedOrEmpty(v.encryption);
  if (!encryption.isEmpty() && encryption.toLower() != u"none") {
    return refused(QStringLiteral("VLESS encryption %1 is not supported").arg(encryption));
  }
  Json o = outboundHead(ProxyProtocol::vless, tag, v);
  o["uuid"] = str(v.userId);
  applyServerDomainResolver(o, v.host);
  if (!isBlank(v.flow)) {
    const auto flow = coreFlow(trimText(*v.flow));
    if (!flow) return refused(QStringLiteral("VLESS flow %1 is not supported").arg(trimText(*v.flow)));
    o["flow"] = str(*flow);
  }
  if (auto refusal = applyTlsAndTransport(o, config)) return {Json(), refusal};
  return {o, std::nullopt};
}

// The outbound writer of each protocol the system runs, in the table's order.
using OutboundWriter = WrittenOutbound (*)(const VpnConfig&, const QString&);
constexpr std::pair<ProxyProtocol, OutboundWriter> kOutboundWriters[] = {
    {ProxyProtocol::vless, writeVless},
    {ProxyProtocol::vmess, writeVmess},
    {ProxyProtocol::trojan, writeTrojan},
    {ProxyProtocol::shadowsocks, writeShadowsocks},
    {ProxyProtocol::hysteria2, writeHysteria2},
};
static_assert(std::size(kOutboundWriters) == kProxyProtocolCount, "every protocol has its outbound writer");

QString unsupportedProtocol(const VpnConfig& config) {
  return invalid(QStringLiteral("protocol %1 is not supported").arg(trimmedOrEmpty(config.server.vless.protocol)));
}

WrittenOutbound writeProxyOutbound(const VpnConfig& config, const QString& tag) {
  const auto protocol = protocolOf(config);
  if (!protocol) return {Json(), unsupportedProtocol(config)};
  for (const auto& [which, write] : kOutboundWriters)
    if (which == *protocol) return write(config, tag);
  return {Json(), unsupportedProtocol(config)};
}

}  // namespace

std::optional<QString> SingBoxConfigBuilder::refusalReason(const VpnConfig& config) {
  for (const QString& server : {config.dnsSettings.primary, config.dnsSettings.secondary}) {
    if (auto refusal = dnsServerRefusal(server)) return refusal;
  }
  const VpnVlessMeta& v = config.server.vless;
  const auto protocol = protocolOf(config);
  if (!protocol) return unsupportedProtocol(config);
  // A control character would reach the server inside a name, a header or a
  // credential, and the connection would fail somewhere inside the core. The
  // credential is the one the outbound carries: a user id for VLESS and VMess,
  // a password for the others.
  const bool userIdProtocol = protocol == ProxyProtocol::vless || protocol == ProxyProtocol::vmess;
  const std::pair<QString, QString> fields[] = {
      {QStringLiteral("Server address (host)"), v.host},
      userIdProtocol ? std::pair{QStringLiteral("User id (uuid)"), v.userId}
                     : std::pair{QStringLiteral("Password"), passwordOf(v)},
      {QStringLiteral("SNI (sni)"), trimmedOrEmpty(v.sni)},
      {QStringLiteral("Host header (host)"), trimmedOrEmpty(v.hostHeader)},
      {QStringLiteral("Path (path)"), trimmedOrEmpty(v.path)},
      {QStringLiteral("gRPC service name (serviceName)"), trimmedOrEmpty(v.serviceName)},
      {QStringLiteral("Hysteria2 obfs password (obfs-password)"),
       protocol == ProxyProtocol::hysteria2 ? trimmedOrEmpty(v.obfsPassword) : QString()},
  };
  for (const auto& [field, value] : fields) {
    if (hasControlChar(value)) return invalid(field + QStringLiteral(" holds a control character"));
  }
  return writeProxyOutbound(config, kProxy).refusal;
}

Json SingBoxConfigBuilder::buildProxyOutbound(const VpnConfig& config, const QString& tag) {
  WrittenOutbound written = writeProxyOutbound(config, tag);
  // `build` refuses such a request before any outbound is written.
  if (written.refusal) throw AppError(*written.refusal);
  return std::move(written.outbound);
}

Json SingBoxConfigBuilder::buildRuObfsOutbound(const VpnConfig& config) {
  Json o = buildProxyOutbound(config, kRuObfs);
  const auto tlsIt = o.find("tls");
  if (tlsIt == o.end() || !tlsIt->is_object() || isQuicBased(config, o)) return o;
  Json& tls = *tlsIt;
  tls["enabled"] = true;
  if (tls.contains("utls") && tls["utls"].is_object()) {
    Json& utls = tls["utls"];
    utls["enabled"] = true;
    const auto fp = utls.find("fingerprint");
    if (fp == utls.end() || !fp->is_string() || trimText(QString::fromStdString(fp->get<std::string>())).isEmpty()) {
      utls["fingerprint"] = "chrome";
    }
  } else {
    tls["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}};
  }
  const auto transport = o.find("transport");
  const QString transportType = transport != o.end() && transport->is_object() ? lower(transport->value("type", Json()))
                                                                               : QString();
  const auto alpn = tls.find("alpn");
  if (alpn == tls.end() || !alpn->is_array() || alpn->empty()) {
    // A WebSocket or HTTP upgrade needs HTTP/1.1; offering h2 lets the front pick it
    // and the upgrade then fails.
    if (transportType == u"ws" || transportType == u"httpupgrade") {
      tls["alpn"] = Json::array({"http/1.1"});
    } else {
      tls["alpn"] = Json::array({"h2", "http/1.1"});
    }
  }
  if (transportType == u"ws") {
    Json& t = *transport;
    Json headers = t.contains("headers") && t["headers"].is_object() ? t["headers"] : Json::object();
    if (!headers.contains("User-Agent")) headers["User-Agent"] = kDisguiseUserAgent;
    if (!headers.contains("Accept-Language")) headers["Accept-Language"] = kDisguiseAcceptLanguage;
    t["headers"] = headers;
  }
  return o;
}

QList<DomainMtuRoute> SingBoxConfigBuilder::buildDomainMtuRoutes(const VpnConfig& config) {
  QList<DomainMtuRoute> routes;
  QSet<QString> used;
  for (const auto& profile : config.domainMtuProfiles) {
    QStringList domains;
    for (const auto& domain : profile.domains) {
      const auto name = normalizeDomainSuffix(domain);
      if (!name || used.contains(*name)) continue;
      used.insert(*name);
      domains.append(*name);
    }
    if (domains.isEmpty()) continue;
    const int mtu = std::clamp(profile.mtu, 900, 9000);
    routes.append({QStringLiteral("proxy-mtu-%1-%2").arg(mtu).arg(routes.size() + 1), domains});
  }
  return routes;
}

namespace {

// The scheme of "scheme://rest" (letters, digits, "+", "-", "." after a first
// letter), or none.
std::optional<QString> addressScheme(const QString& text) {
  const qsizetype sep = text.indexOf(u"://");
  if (sep <= 0) return std::nullopt;
  const QString scheme = text.left(sep);
  const auto schemeChar = [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'-' || c == u'.';
  };
  if (!scheme.front().isLetter() || !onlyChars(scheme, schemeChar)) return std::nullopt;
  return scheme;
}

// The address schemes the core's DNS servers understand.
bool isCoreDnsScheme(const QString& lowerScheme) {
  static const QStringList schemes = {QStringLiteral("udp"),  QStringLiteral("tcp"),  QStringLiteral("tls"),
                                      QStringLiteral("https"), QStringLiteral("h3"),   QStringLiteral("quic"),
                                      QStringLiteral("dhcp")};
  return schemes.contains(lowerScheme);
}

}  // namespace

std::optional<QString> SingBoxConfigBuilder::normalizeDnsServerAddress(const QString& value) {
  const QString t = trimText(value);
  if (t.isEmpty()) return std::nullopt;
  // The core matches these words exactly, so the letter case is settled here.
  if (t.toLower() == u"local") return QStringLiteral("local");
  if (const auto scheme = addressScheme(t)) {
    const QString lower = scheme->toLower();
    // Any other scheme is refused (see dnsServerRefusal), never sent as "udp://h4://…".
    if (!isCoreDnsScheme(lower)) return std::nullopt;
    return lower + t.mid(scheme->size());
  }
  // IPv6 literals, the IPv4-mapped form "::ffff:1.2.3.4" included, go in brackets.
  if (t.contains(u':') && (isIpLiteral(t) || onlyChars(t, isHexOrColon))) return QStringLiteral("udp://[") + t + u']';
  return QStringLiteral("udp://") + t;
}

std::optional<QString> SingBoxConfigBuilder::dnsServerRefusal(const QString& value) {
  const QString t = trimText(value);
  const auto scheme = addressScheme(t);
  if (scheme && !isCoreDnsScheme(scheme->toLower())) {
    return QStringLiteral("Invalid VPN configuration: DNS server %1 is not supported: the scheme %2 is unknown")
        .arg(t, *scheme);
  }
  // The typed server needs a host and, when one is written, a port of 1..65535.
  const auto address = normalizeDnsServerAddress(t);
  if (address && *address != u"local" && !splitDnsAddress(*address).valid) {
    return QStringLiteral("Invalid VPN configuration: DNS server %1 is not supported: it has no host or a bad port")
        .arg(t);
  }
  return std::nullopt;
}

bool SingBoxConfigBuilder::preferProxyDnsInTun(const VpnConfig& config) {
  if (config.gamingRoutingEnabled) return false;
  const auto isLocal = [](const QString& server) { return trimText(server).toLower() == u"local"; };
  return !isLocal(config.dnsSettings.primary) && !isLocal(config.dnsSettings.secondary);
}

std::optional<QString> SingBoxConfigBuilder::normalizeProcessName(const QString& value, CorePlatform platform) {
  const bool windows = platform == CorePlatform::windows;
  // The core compares process names exactly, in the file's own letter case, so
  // the name keeps the case it is listed with.
  QString t = trimText(value);
  if (t.isEmpty()) return std::nullopt;
  t.replace(u'\\', u'/');
  if (t.contains(u'/')) t = t.mid(t.lastIndexOf(u'/') + 1);
  t.remove(u'"');
  t.remove(u'\'');
  t = trimText(t);
  if (t.isEmpty() || t.size() > 160) return std::nullopt;
  if (!windows) {
    // Elsewhere a process is known by its file name as it is: no case folding and
    // no ".exe".
    if (hasControlChar(t)) return std::nullopt;
    return t;
  }
  if (t.endsWith(u".exe", Qt::CaseInsensitive)) {
    if (hasControlChar(t)) return std::nullopt;
    return t;
  }
  if (!onlyChars(t, isProcessNameChar) || !t.contains(u'.')) return std::nullopt;
  const QString last = t.mid(t.lastIndexOf(u'.') + 1);
  if (last.isEmpty()) return std::nullopt;
  return last + QStringLiteral(".exe");
}

QStringList SingBoxConfigBuilder::normalizeProcessNames(const QStringList& values, CorePlatform platform) {
  QStringList out;
  for (const auto& value : values) {
    const auto name = normalizeProcessName(value, platform);
    if (name && !out.contains(*name)) out.append(*name);
  }
  return out;
}

Json SingBoxConfigBuilder::build(const VpnConfig& config, const SingBoxAttempt& attempt) {
  if (const auto reason = refusalReason(config)) throw AppError(*reason);

  const bool tun = attempt.mode == DesktopRuntimeMode::tun;
  const bool whitelist = config.appBypassMode == VpnAppBypassMode::whitelist;
  const auto endpoint = resolveTelegramBypassEndpoint(config);
  const QList<DomainMtuRoute> mtuRoutes = buildDomainMtuRoutes(config);

  Json doc = Json::object();
  doc["log"] = {{"level", "warn"}, {"timestamp", true}};

  Json clashApi = Json::object();
  clashApi["external_controller"] = str(QStringLiteral("127.0.0.1:%1").arg(attempt.apiPort));
  // Without a secret any local process could read every connection and steer the core.
  if (!attempt.apiSecret.isEmpty()) clashApi["secret"] = str(attempt.apiSecret);
  Json experimental = Json::object();
  experimental["clash_api"] = clashApi;
  experimental["cache_file"] = {{"enabled", true}};
  doc["experimental"] = experimental;

  // Inbounds. The core dropped the inbound sniff fields; sniffing is a route rule now.
  Json inbounds = Json::array();
  if (tun) {
    Json in = Json::object();
    in["type"] = "tun";
    in["tag"] = str(kTunInbound);
    in["mtu"] = std::clamp(config.mtu, 1280, 9000);
    in["address"] = strList(attempt.tunAddresses);
    in["auto_route"] = true;
    // Windows resolves names over every interface at once and takes the first
    // answer, so a query outside the tunnel can still leak to the network card's
    // resolver; strict routing makes the core block those. On Linux port 53 is
    // routed into the tunnel already, and strict routing would cut the local
    // network off.
    in["strict_route"] = attempt.platform == CorePlatform::windows;
    in["stack"] = str(attempt.stack);
    const QString name = trimText(attempt.interfaceName);
    if (!name.isEmpty()) in["interface_name"] = str(name);
    inbounds.push_back(in);
  } else {
    Json in = Json::object();
    in["type"] = "mixed";
    in["tag"] = str(kMixedInbound);
    in["listen"] = "127.0.0.1";
    if (attempt.socksPort) in["listen_port"] = *attempt.socksPort;
    inbounds.push_back(in);
  }
  const int telegramPort = std::clamp(config.listenPort, 1, 65535);
  const bool telegramInbound =
      config.telegramWsProxyEnabled && (tun || !attempt.socksPort || telegramPort != *attempt.socksPort);
  if (telegramInbound) {
    Json in = Json::object();
    in["type"] = "socks";
    in["tag"] = str(kTelegramInbound);
    in["listen"] = "127.0.0.1";
    in["listen_port"] = telegramPort;
    inbounds.push_back(in);
  }
  doc["inbounds"] = inbounds;

  Json outbounds = Json::array();
  outbounds.push_back(buildProxyOutbound(config, kProxy));
  if (endpoint) {
    Json o = Json::object();
    o["type"] = "socks";
    o["tag"] = str(kTelegramBypass);
    o["server"] = str(endpoint->host);
    o["server_port"] = endpoint->port;
    o["version"] = "5";
    outbounds.push_back(o);
  }
  for (const auto& route : mtuRoutes) outbounds.push_back(buildProxyOutbound(config, route.outboundTag));
  if (config.ruAppGuardEnabled) outbounds.push_back(buildRuObfsOutbound(config));
  outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
  outbounds.push_back({{"type", "block"}, {"tag", "block"}});
  doc["outbounds"] = outbounds;

  // DNS.
  QStringList candidates;
  if (!config.dnsSettings.primary.isEmpty()) candidates.append(config.dnsSettings.primary);
  if (!config.dnsSettings.secondary.isEmpty()) candidates.append(config.dnsSettings.secondary);
  if (candidates.isEmpty()) candidates = kFallbackDnsServers;
  // Dialing directly is the core's default, so a direct server names no detour.
  std::optional<QString> dnsDetour;
  if (!tun || preferProxyDnsInTun(config)) dnsDetour = kProxy;
  Json servers = Json::array();
  int serverIndex = 0;
  for (const auto& candidate : candidates) {
    const auto address = normalizeDnsServerAddress(candidate);
    if (!address) continue;
    // The core wants a tag on every server, plain ones included.
    servers.push_back(dnsServerObject(QStringLiteral("dns-server-%1").arg(++serverIndex), *address, dnsDetour));
  }
  servers.push_back(dnsServerObject(kDnsDirect, QStringLiteral("local"), std::nullopt));
  if (!tun) servers.push_back(dnsServerObject(QStringLiteral("dns-local-fallback"), QStringLiteral("local"), std::nullopt));
  Json dnsRules = Json::array();
  if (const auto serverName = normalizeDomainSuffix(config.server.vless.host)) {
    dnsRules.push_back({{"domain", Json::array({serverName->toStdString()})}, {"server", "dns-direct"}});
  }
  Json dns = Json::object();
  dns["servers"] = servers;
  dns["strategy"] = config.dnsSettings.ipv6Enabled ? "prefer_ipv4" : "ipv4_only";
  dns["rules"] = dnsRules;
  doc["dns"] = dns;

  // Route.
  const QStringList excluded = normalizeDomainSuffixes(config.vpnExcludedDomains);
  const QSet<QString> excludedSet(excluded.cbegin(), excluded.cend());
  const QStringList included = normalizeDomainSuffixes(config.vpnIncludedDomains, excludedSet);
  const QStringList excludedApps = normalizeProcessNames(config.excludedApps, attempt.platform);
  const QStringList prioritizedApps = normalizeProcessNames(config.prioritizedApps, attempt.platform);
  const bool telegramViaDisguise = config.telegramWsProxyEnabled && config.ruAppGuardEnabled && !endpoint;

  // In whitelist mode only the listed applications may reach the server, so the
  // rules that would otherwise send any application's traffic there are narrowed
  // to those applications, or left out when the list is empty.
  std::optional<QStringList> onlyListed;
  if (whitelist) onlyListed = prioritizedApps;
  const bool narrowedRulesAllowed = !whitelist || !prioritizedApps.isEmpty();

  Json rules = Json::array();
  if (tun) {
    // The system's queries reach the core's DNS section only through hijack-dns,
    // which needs the protocol found by sniffing; both come before any rule that
    // could send a query elsewhere.
    rules.push_back({{"inbound", Json::array({kTunInbound.toStdString()})}, {"action", "sniff"}});
    rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
  }
  QStringList own = {coreProcessName(attempt.platform), appProcessName(attempt.platform)};
  if (!tun) own.append(appSecondProcessName(attempt.platform));
  if (tun) {
    // The speed test measures the VPN connection, so what the app sends to its
    // endpoint is left to the rules the system's own traffic follows. The
    // sniffing above has found the name of a connection by then.
    const QString speedHost = trimText(attempt.speedTestHost).toLower();
    if (speedHost.isEmpty()) {
      rules.push_back(rule("process_name", strList(own), kDirect));
    } else {
      Json notSpeedTest = Json::object();
      if (isIpLiteral(speedHost)) {
        const QString bits = speedHost.contains(u':') ? QStringLiteral("/128") : QStringLiteral("/32");
        notSpeedTest["ip_cidr"] = strList({speedHost + bits});
      } else {
        notSpeedTest["domain"] = strList({speedHost});
      }
      notSpeedTest["invert"] = true;
      // The core reads only the parts' matches; each names the rule's outbound
      // as well because the published schema asks every part for one.
      notSpeedTest["outbound"] = str(kDirect);
      Json ownRule = Json::object();
      ownRule["type"] = "logical";
      ownRule["mode"] = "and";
      ownRule["rules"] = Json::array({rule("process_name", strList(own), kDirect), notSpeedTest});
      ownRule["outbound"] = str(kDirect);
      rules.push_back(ownRule);
    }
  } else if (telegramInbound) {
    // What the application sends through its local proxy on purpose (the speed
    // test, the checks after a start) is meant for the server, and the core
    // finds the process behind every socket at an inbound: so the own-process
    // rule holds at every inbound but that one (in proxy mode the core sees the
    // application's connections nowhere else).
    rules.push_back(rule("inbound", Json::array({kTelegramInbound.toStdString()}), kDirect, own));
  }
  rules.push_back(rule("ip_cidr", strList(kLoopbackRanges), kDirect));
  if (telegramInbound && narrowedRulesAllowed) {
    const QString target = endpoint ? kTelegramBypass : telegramViaDisguise ? kRuObfs : kProxy;
    rules.push_back(rule("inbound", Json::array({kTelegramInbound.toStdString()}), target, onlyListed));
  }
  if ((endpoint || telegramViaDisguise) && narrowedRulesAllowed) {
    const QString target = endpoint ? kTelegramBypass : kRuObfs;
    rules.push_back(rule("domain_suffix", strList(kTelegramDomains), target, onlyListed));
    rules.push_back(rule("ip_cidr", strList(kTelegramRanges), target, onlyListed));
  }
  if (!excluded.isEmpty()) rules.push_back(rule("domain_suffix", strList(excluded), kDirect));
  if (whitelist) {
    if (!prioritizedApps.isEmpty()) rules.push_back(rule("process_name", strList(prioritizedApps), kProxy));
  } else if (!excludedApps.isEmpty()) {
    rules.push_back(rule("process_name", strList(excludedApps), kDirect));
  }
  if (narrowedRulesAllowed) {
    for (const auto& route : mtuRoutes) {
      rules.push_back(rule("domain_suffix", strList(route.domainSuffixes), route.outboundTag, onlyListed));
    }
    if (config.ruAppGuardEnabled) {
      rules.push_back(rule("domain_suffix", strList(kRuSuffixes), kRuObfs, onlyListed));
      rules.push_back(rule("domain_keyword", strList(kRuKeywords), kRuObfs, onlyListed));
    }
  }
  if (!whitelist && !included.isEmpty()) rules.push_back(rule("domain_suffix", strList(included), kProxy));

  Json route = Json::object();
  route["auto_detect_interface"] = true;
  route["final"] = str(whitelist ? kDirect : kProxy);
  route["default_domain_resolver"] = str(kDnsDirect);
  if (!rules.empty()) route["rules"] = rules;
  doc["route"] = route;
  return doc;
}

QByteArray SingBoxConfigBuilder::serialize(const Json& document) {
  return dumpJson(document, 2).toUtf8() + '\n';
}

QString SingBoxConfigBuilder::generateControllerSecret() {
  QByteArray bytes(16, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
  return QString::fromLatin1(bytes.toHex());
}

}  // namespace tamrik
