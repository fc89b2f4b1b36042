#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"
#include "config_fixtures.h"
#include "engine/vpn/vpn_config_from_profile.h"
#include "servers/import/vless_import.h"

using namespace tamrik;
using namespace tamrik::test;
using B = SingBoxConfigBuilder;

namespace {

TEST(NormalizeDomainSuffix, Table) {
  const std::vector<std::pair<QString, std::optional<QString>>> cases = {
      {"HTTPS://*.Example.COM:443/p?q#f", QString("example.com")},
      {"**.x.com", QString("x.com")},
      {"..a.b..", QString("a.b")},
      {"localhost", QString("localhost")},
      {"10.0.0.1", QString("10.0.0.1")},
      {"a", std::nullopt},
      {"...", std::nullopt},
      {"  ", std::nullopt},
      {"bad_name.com", std::nullopt},
      // Names in any script go to the core in their ASCII form.
      {"пример.рф", QString("xn--e1afmkfd.xn--p1ai")},
      {"München.de", QString("xn--mnchen-3ya.de")},
      {"https://*.bücher.example/shop", QString("xn--bcher-kva.example")},
      {"xn--e1afmkfd.xn--p1ai", QString("xn--e1afmkfd.xn--p1ai")},
      // Still unusable: an inner space, in either script, and a single letter.
      {"my site.com", std::nullopt},
      {"при мер.рф", std::nullopt},
      {"ü", QString("xn--tda")},
      {"b", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(B::normalizeDomainSuffix(in), out) << in.toStdString();
}

TEST(TelegramBypassHost, Table) {
  const std::vector<std::tuple<QString, int, bool>> cases = {
      {"198.51.100.1", 0, false},     {"198.51.100.1", 1080, true},  {"proxy.example", 1080, true},
      {"-bad.example", 1080, false},  {"bad-.example", 1080, false}, {"localhost", 1080, false},
      {"2001:db8::1", 1080, false},   {QString(250, 'a') + ".com", 1080, false},
      // QHostAddress would read these as IPv4; they are neither address nor domain.
      {"1", 1080, false},             {"0x7f.1", 1080, true /* a well-formed two-label domain */},
  };
  for (const auto& [host, port, valid] : cases) {
    VpnConfig c = configFor(vlessReality());
    c.telegramWsProxyEnabled = true;
    c.telegramBypassIp = host;
    c.telegramBypassPort = port;
    EXPECT_EQ(B::resolveTelegramBypassEndpoint(c).has_value(), valid) << host.toStdString() << ":" << port;
  }
}

TEST(NormalizeDnsServerAddress, Table) {
  const std::vector<std::pair<QString, std::optional<QString>>> cases = {
      {"", std::nullopt},
      {"1.1.1.1", QString("udp://1.1.1.1")},
      {"2606:4700::1111", QString("udp://[2606:4700::1111]")},
      {"tls://dns.google", QString("tls://dns.google")},
      {"TLS://dns.google", QString("tls://dns.google")},
      // The core matches "local" exactly; other letter cases would be a host name.
      {"LoCaL", QString("local")},
      // Every scheme the core knows is kept.
      {"udp://9.9.9.9:53", QString("udp://9.9.9.9:53")},
      {"tcp://1.1.1.1", QString("tcp://1.1.1.1")},
      {"https://dns.google/dns-query", QString("https://dns.google/dns-query")},
      {"h3://dns.example/dns-query", QString("h3://dns.example/dns-query")},
      {"quic://dns.adguard.com", QString("quic://dns.adguard.com")},
      {"dhcp://auto", QString("dhcp://auto")},
      // IPv6 literals, the IPv4-mapped form included, go in brackets.
      {"::ffff:1.2.3.4", QString("udp://[::ffff:1.2.3.4]")},
      {"::1", QString("udp://[::1]")},
      {"[2001:db8::53]:5353", QString("udp://[2001:db8::53]:5353")},
      {"dns.example", QString("udp://dns.example")},
      // Any other scheme is refused, never written as "udp://sdns://…".
      {"sdns://AQcAAAAAAAAA", std::nullopt},
      {"h4://dns.example", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(B::normalizeDnsServerAddress(in), out) << in.toStdString();
}

TEST(NormalizeDnsServerAddress, AnUnknownSchemeRefusesTheConnectionWithItsText) {
  const struct {
    const char* primary;
    const char* secondary;
    std::optional<QString> refusal;
  } cases[] = {
      {"sdns://AQcAAAAAAAAA", "", QString("Invalid VPN configuration: DNS server sdns://AQcAAAAAAAAA is not supported: "
                                          "the scheme sdns is unknown")},
      {"1.1.1.1", " H4://dns.example ",
       QString("Invalid VPN configuration: DNS server H4://dns.example is not supported: the scheme H4 is unknown")},
      {"h3://dns.example/dns-query", "::ffff:1.2.3.4", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    VpnConfig config = configFor(vlessReality());
    config.dnsSettings.primary = QString::fromLatin1(c.primary);
    config.dnsSettings.secondary = QString::fromLatin1(c.secondary);
    EXPECT_EQ(B::refusalReason(config), c.refusal) << c.primary << " " << c.secondary;
    if (c.refusal) {
      EXPECT_THROW(B::build(config, proxyAttempt()), AppError);
    }
  }
}

// The core compares process names exactly, so a name keeps the case it is listed
// with: "Telegram.exe" is what the core sees for Telegram on Windows.
TEST(NormalizeProcessNames, WindowsFormsKeepTheirListedCase) {
  const QStringList names = B::normalizeProcessNames(
      {"C:\\Program Files\\App\\Telegram.exe", "\"Telegram.exe\"", "org.desktop.Telegram", "firefox",
       "Discord.EXE", "telegram.exe"},
      CorePlatform::windows);
  EXPECT_EQ(names, (QStringList{"Telegram.exe", "Discord.EXE", "telegram.exe"}));
  EXPECT_EQ(B::normalizeProcessName(QString("Bad Name.app"), CorePlatform::windows), std::nullopt);
  EXPECT_EQ(B::normalizeProcessName(QString("a\x01.exe"), CorePlatform::windows), std::nullopt);
  EXPECT_EQ(B::normalizeProcessName(QString(161, 'a') + ".exe", CorePlatform::windows), std::nullopt);
}

TEST(NormalizeProcessNames, OtherHostsKeepCaseAndAddNoExe) {
  EXPECT_EQ(B::normalizeProcessNames({"/usr/bin/Firefox", "firefox", "Firefox"}, CorePlatform::other),
            (QStringList{"Firefox", "firefox"}));
  EXPECT_EQ(coreProcessName(CorePlatform::other), "sing-box");
  EXPECT_EQ(coreProcessName(CorePlatform::windows), "sing-box.exe");
}

TEST(ProxyOutbound, ProtocolAndTlsMatrix) {
  VpnVlessMeta vm = vmessGrpc();
  vm.encryption = QString("  ");
  vm.security.reset();
  EXPECT_EQ(B::buildProxyOutbound(configFor(vm), "proxy")["security"], "auto");

  // Trojan has TLS whatever the link's security says, short of "none".
  VpnVlessMeta tr = trojanWs();
  tr.security.reset();
  EXPECT_TRUE(B::buildProxyOutbound(configFor(tr), "proxy")["tls"]["enabled"].get<bool>());

  VpnVlessMeta r = vlessReality();
  r.fingerprint = QString("safari");
  EXPECT_EQ(B::buildProxyOutbound(configFor(r), "proxy")["tls"]["utls"]["fingerprint"], "safari");
  r.fingerprint.reset();
  EXPECT_EQ(B::buildProxyOutbound(configFor(r), "proxy")["tls"]["utls"]["fingerprint"], "chrome");

  const Json ss = B::buildProxyOutbound(configFor(shadowsocks()), "proxy");
  EXPECT_FALSE(ss.contains("domain_resolver"));  // IP host
  EXPECT_TRUE(B::buildProxyOutbound(configFor(trojanWs()), "proxy").contains("domain_resolver"));

  const Json hy = B::buildProxyOutbound(configFor(hysteria2()), "proxy");
  EXPECT_EQ(hy["obfs"], (Json{{"type", "salamander"}, {"password", "obfs-secret"}}));
}

TEST(ProxyOutbound, RefusesWhatTheCoreCannotSpeak) {
  VpnVlessMeta r = vlessReality();
  r.publicKey = QString(" ");
  EXPECT_EQ(B::refusalReason(configFor(r)), QString("Invalid VPN configuration: REALITY public key is missing"));
  EXPECT_THROW(B::build(configFor(r), proxyAttempt()), AppError);

  // Transports the core lacks are refused with their name, never spoken as plain TCP.
  for (const char* network : {"xhttp", "splithttp", "kcp", "mkcp", "meek"}) {
    VpnVlessMeta x = trojanWs();
    x.network = QString::fromLatin1(network);
    EXPECT_EQ(B::refusalReason(configFor(x)),
              QString("Invalid VPN configuration: Transport %1 is not supported").arg(network));
  }
  for (const char* network : {"tcp", "raw", "ws", "websocket", "grpc", "httpupgrade", "http", "h2", "quic"}) {
    VpnVlessMeta ok = trojanWs();
    ok.network = QString::fromLatin1(network);
    EXPECT_EQ(B::refusalReason(configFor(ok)), std::nullopt) << network;
  }
  VpnConfig split = configFor(vmessGrpc());
  split.transportPreference = VpnTransportPreference::splithttp;
  EXPECT_EQ(B::refusalReason(split), QString("Invalid VPN configuration: Transport splithttp is not supported"));
  EXPECT_EQ(B::refusalReason(configFor(shadowsocks())), std::nullopt);
}

// Values a share link can carry that make the core stop at start: refused with
// the field named, before any core runs.
TEST(ProxyOutbound, RefusesLinkValuesThatStopTheCore) {
  const QString pbk = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";
  const QString badKey = "Invalid VPN configuration: REALITY public key (pbk) is not 32 bytes of base64url";
  const QString badId = "Invalid VPN configuration: REALITY short id (sid) is not hexadecimal of at most 16 digits";
  const struct {
    const char* note;
    std::function<void(VpnVlessMeta&)> change;
    VpnVlessMeta (*server)();
    std::optional<QString> refusal;
  } cases[] = {
      {"good reality", [](VpnVlessMeta&) {}, vlessReality, std::nullopt},
      {"empty short id", [](VpnVlessMeta& v) { v.shortId = QString(""); }, vlessReality, std::nullopt},
      {"16 hex digits in upper case", [](VpnVlessMeta& v) { v.shortId = QString("6BA85179E30D4FC2"); }, vlessReality,
       std::nullopt},
      {"key of 31 bytes", [&](VpnVlessMeta& v) { v.publicKey = pbk.left(42); }, vlessReality, badKey},
      {"padded key", [&](VpnVlessMeta& v) { v.publicKey = pbk + "="; }, vlessReality, badKey},
      {"standard alphabet", [&](VpnVlessMeta& v) { v.publicKey = pbk.left(42) + "+"; }, vlessReality, badKey},
      {"17 digits", [](VpnVlessMeta& v) { v.shortId = QString("6ba85179e30d4fc21"); }, vlessReality, badId},
      {"odd length", [](VpnVlessMeta& v) { v.shortId = QString("abc"); }, vlessReality, badId},
      {"not hex", [](VpnVlessMeta& v) { v.shortId = QString("zz"); }, vlessReality, badId},
      {"reality on trojan", [&](VpnVlessMeta& v) { v.publicKey = QString("short"); }, trojanWs, badKey},
      {"obfs without password", [](VpnVlessMeta& v) { v.obfsPassword = QString(" "); }, hysteria2,
       QString("Invalid VPN configuration: Hysteria2 obfs password is missing")},
      {"obfs none", [](VpnVlessMeta& v) { v.obfs = QString("none"); v.obfsPassword.reset(); }, hysteria2,
       std::nullopt},
      {"tcp with an http header",
       [](VpnVlessMeta& v) {
         v.network = QString("tcp");
         v.headerType = QString("HTTP");
       },
       trojanWs, QString("Invalid VPN configuration: Transport tcp with headerType http is not supported")},
      {"tcp with no header",
       [](VpnVlessMeta& v) {
         v.network = QString("tcp");
         v.headerType = QString("none");
       },
       trojanWs, std::nullopt},
      {"an http header on ws is not looked at", [](VpnVlessMeta& v) { v.headerType = QString("http"); }, trojanWs,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    VpnVlessMeta v = c.server();
    c.change(v);
    EXPECT_EQ(B::refusalReason(configFor(v)), c.refusal);
    if (c.refusal) {
      EXPECT_THROW(B::build(configFor(v), tunAttempt()), AppError);
    } else {
      EXPECT_NO_THROW(B::build(configFor(v), tunAttempt()));
    }
  }
}

// The core knows two VLESS flows, none and vision, and stops at start on any
// other. The client-side "-udp443" variant of vision is written as vision (its
// server speaks plain vision); any other flow refuses the connection by name.
TEST(ProxyOutbound, VlessFlowsTheCoreDoesNotHaveAreMappedOrRefused) {
  const struct {
    const char* flow;
    const char* written;  // nullptr: no "flow" key
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"xtls-rprx-vision", "xtls-rprx-vision", nullptr},
      {"xtls-rprx-vision-udp443", "xtls-rprx-vision", nullptr},
      {" XTLS-RPRX-Vision-UDP443 ", "xtls-rprx-vision", nullptr},
      {"", nullptr, nullptr},
      {"  ", nullptr, nullptr},
      {"xtls-rprx-evil", nullptr, "Invalid VPN configuration: VLESS flow xtls-rprx-evil is not supported"},
      {"xtls-rprx-direct", nullptr, "Invalid VPN configuration: VLESS flow xtls-rprx-direct is not supported"},
      {" xtls-rprx-splice ", nullptr, "Invalid VPN configuration: VLESS flow xtls-rprx-splice is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flow);
    VpnVlessMeta v = vlessReality();
    v.flow = QString::fromLatin1(c.flow);
    const VpnConfig config = configFor(v);
    if (c.refusal) {
      EXPECT_EQ(B::refusalReason(config), QString::fromLatin1(c.refusal));
      EXPECT_THROW(B::build(config, proxyAttempt()), AppError);
      continue;
    }
    EXPECT_EQ(B::refusalReason(config), std::nullopt);
    const Json doc = B::build(config, tunAttempt());
    for (const Json& outbound : doc["outbounds"]) {
      if (outbound["type"] != "vless") continue;
      if (c.written) {
        EXPECT_EQ(outbound["flow"], c.written) << outbound.dump();
      } else {
        EXPECT_FALSE(outbound.contains("flow")) << outbound.dump();
      }
    }
  }
  // Only VLESS carries a flow: a VMess server with one is not looked at.
  VpnVlessMeta vm = vmessGrpc();
  vm.flow = QString("xtls-rprx-evil");
  EXPECT_EQ(B::refusalReason(configFor(vm)), std::nullopt);
}

// The core's Shadowsocks methods (the same list from 1.12 to 1.14), looked up
// exactly: each is accepted and written in lower case; anything else is refused
// with its name before any core starts.
TEST(ProxyOutbound, ShadowsocksMethodsOutsideTheCoresListAreRefused) {
  const char* const known[] = {
      "none",          "aes-128-gcm",        "aes-192-gcm",          "aes-256-gcm",
      "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305", "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm",
      "2022-blake3-chacha20-poly1305", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr",
      "aes-128-cfb",   "aes-192-cfb",        "aes-256-cfb",          "rc4-md5",
      "chacha20-ietf", "xchacha20",
  };
  for (const char* method : known) {
    VpnVlessMeta v = shadowsocks();
    v.encryption = QString::fromLatin1(method).toUpper() + u' ';
    // The 2022 methods take base64 keys of their length (tested on their own below).
    if (QString::fromLatin1(method).startsWith(u"2022-")) {
      v.password = QString::fromLatin1(method).contains(u"128") ? QStringLiteral("zNKoEgR8TX3Aj0+1+Erh2g==")
                                                                 : QStringLiteral("av5U48e6O7wIte5Kfc4uxzfwRRH9OvcZ/8+Q5EriDNs=");
    }
    EXPECT_EQ(B::refusalReason(configFor(v)), std::nullopt) << method;
    EXPECT_EQ(B::build(configFor(v), proxyAttempt())["outbounds"][0]["method"], method);
  }
  VpnVlessMeta absent = shadowsocks();
  absent.encryption.reset();
  EXPECT_EQ(B::build(configFor(absent), proxyAttempt())["outbounds"][0]["method"], "chacha20-ietf-poly1305");

  const std::pair<const char*, const char*> refused[] = {
      {"no-such-cipher", "Invalid VPN configuration: Shadowsocks method no-such-cipher is not supported"},
      // Stream ciphers of other clients that the core never had.
      {"chacha20", "Invalid VPN configuration: Shadowsocks method chacha20 is not supported"},
      {"bf-cfb", "Invalid VPN configuration: Shadowsocks method bf-cfb is not supported"},
      {"camellia-256-cfb", "Invalid VPN configuration: Shadowsocks method camellia-256-cfb is not supported"},
      {"aead_chacha20", "Invalid VPN configuration: Shadowsocks method aead_chacha20 is not supported"},
      {" ", "Invalid VPN configuration: Shadowsocks method is missing"},
  };
  for (const auto& [method, text] : refused) {
    VpnVlessMeta v = shadowsocks();
    v.encryption = QString::fromLatin1(method);
    EXPECT_EQ(B::refusalReason(configFor(v)), QString::fromLatin1(text)) << method;
    EXPECT_THROW(B::build(configFor(v), tunAttempt()), AppError) << method;
  }
}

// A control character (C0 or DEL), which a percent-decoded link value can hold,
// refuses the server, naming the field, in every protocol; the same value
// without one is fine. The credential is the user id of VLESS and VMess and the
// password of the others.
TEST(ProxyOutbound, ControlCharactersInLinkValuesAreRefusedByField) {
  using Set = void (*)(VpnVlessMeta&, const QString&);
  const auto credential = [](VpnVlessMeta& v, const QString& t) {
    if (v.protocol == u"vless" || v.protocol == u"vmess") {
      v.userId = t + kTestUuid;
    } else {
      v.password = "pass" + t + "word";
    }
  };
  const struct {
    const char* field;
    Set set;
  } fields[] = {
      {"Server address (host)", [](VpnVlessMeta& v, const QString& t) { v.host = t + "b.example"; }},
      {"credential", credential},
      {"SNI (sni)", [](VpnVlessMeta& v, const QString& t) { v.sni = t + "b.example"; }},
      {"Host header (host)", [](VpnVlessMeta& v, const QString& t) { v.hostHeader = t + "b.example"; }},
      {"Path (path)", [](VpnVlessMeta& v, const QString& t) { v.path = "/a" + t + "b"; }},
      {"gRPC service name (serviceName)", [](VpnVlessMeta& v, const QString& t) { v.serviceName = "svc" + t + "x"; }},
  };
  const QChar controls[] = {QChar(0), QChar(0x01), QChar(u'\t'), QChar(0x1F), QChar(0x7F)};
  VpnVlessMeta (*const servers[])() = {vlessReality, trojanWs, shadowsocks, hysteria2, vmessGrpc};
  for (const auto& f : fields) {
    for (const auto server : servers) {
      for (const QChar control : controls) {
        VpnVlessMeta v = server();
        f.set(v, QStringLiteral("a") + control);
        SCOPED_TRACE(std::string(f.field) + " " + v.protocol.value_or(QString()).toStdString() + " U+" +
                     std::to_string(control.unicode()));
        QString field = QString::fromLatin1(f.field);
        if (field == u"credential") {
          field = v.protocol == u"vless" || v.protocol == u"vmess" ? QStringLiteral("User id (uuid)")
                                                                    : QStringLiteral("Password");
        }
        EXPECT_EQ(B::refusalReason(configFor(v)),
                  QStringLiteral("Invalid VPN configuration: %1 holds a control character").arg(field));
        EXPECT_THROW(B::build(configFor(v), proxyAttempt()), AppError);
      }
      VpnVlessMeta clean = server();
      f.set(clean, QStringLiteral("a"));
      EXPECT_EQ(B::refusalReason(configFor(clean)), std::nullopt) << f.field;
    }
  }
  // White space around a value that is written trimmed is not part of it, and a
  // value the outbound does not carry is not looked at.
  VpnVlessMeta padded = trojanWs();
  padded.sni = QStringLiteral("\tcdn.example.org\n");
  padded.path = QStringLiteral("/ws\r\n");
  padded.userId = QStringLiteral("unused\x01");  // the password is written
  EXPECT_EQ(B::refusalReason(configFor(padded)), std::nullopt);
}

// The core's VMess security names, read trimmed and in lower case; an empty
// value is "auto" and any other name is refused with the value as written.
TEST(ProxyOutbound, VmessSecurityComesFromTheCoresList) {
  const struct {
    std::optional<QString> given;
    const char* written;  // nullptr: refused
  } cases[] = {
      {std::nullopt, "auto"},
      {QString(""), "auto"},
      {QString("  "), "auto"},
      {QString("auto"), "auto"},
      {QString("Auto"), "auto"},
      {QString(" AES-128-GCM "), "aes-128-gcm"},
      {QString("chacha20-poly1305"), "chacha20-poly1305"},
      {QString("aes-128-cfb"), "aes-128-cfb"},
      {QString("NONE"), "none"},
      {QString("zero"), "zero"},
      {QString("weird"), nullptr},
      {QString(" Weird Cipher "), nullptr},
      {QString("aes-256-gcm"), nullptr},
      {QString("chacha20-ietf-poly1305"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("(absent)").toStdString());
    VpnVlessMeta v = vmessGrpc();
    v.security.reset();  // without TLS: what the link says is written (TLS below)
    v.encryption = c.given;
    const VpnConfig config = configFor(v);
    if (!c.written) {
      EXPECT_EQ(B::refusalReason(config),
                QStringLiteral("Invalid VPN configuration: VMess security %1 is not supported").arg(c.given->trimmed()));
      EXPECT_THROW(B::build(config, proxyAttempt()), AppError);
      EXPECT_THROW(B::buildProxyOutbound(config, "proxy"), AppError);
      continue;
    }
    EXPECT_EQ(B::refusalReason(config), std::nullopt);
    EXPECT_EQ(B::build(config, proxyAttempt())["outbounds"][0]["security"], c.written);
  }
}

// Under TLS the core turns "auto" into no encryption ("zero"), which current
// Xray servers refuse: a link that leaves the choice gets AES-128-GCM there; an
// explicit cipher is written as given, and without TLS "auto" stays.
TEST(ProxyOutbound, VmessUnderTlsGetsAes128GcmForAuto) {
  const struct {
    const char* security;  // the link's transport security; nullptr: none
    std::optional<QString> cipher;
    const char* written;
  } cases[] = {
      {"tls", std::nullopt, "aes-128-gcm"},
      {"tls", QString(""), "aes-128-gcm"},
      {"TLS", QString(" Auto "), "aes-128-gcm"},
      {"reality", QString("auto"), "aes-128-gcm"},
      {"tls", QString("chacha20-poly1305"), "chacha20-poly1305"},
      {"tls", QString("aes-128-gcm"), "aes-128-gcm"},
      {"tls", QString("none"), "none"},
      {"tls", QString("zero"), "zero"},
      {nullptr, QString("auto"), "auto"},
      {nullptr, std::nullopt, "auto"},
      {"none", QString("auto"), "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.security ? c.security : "(no security)") + " " +
                 c.cipher.value_or("(absent)").toStdString());
    VpnVlessMeta v = vmessGrpc();
    if (c.security) {
      v.security = QString::fromLatin1(c.security);
    } else {
      v.security.reset();
    }
    if (v.security == u"reality") {
      v.publicKey = QStringLiteral("Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw");
      v.shortId = QStringLiteral("6ba85179e30d4fc2");
    }
    v.encryption = c.cipher;
    const Json outbound = B::build(configFor(v), proxyAttempt())["outbounds"][0];
    EXPECT_EQ(outbound["security"], c.written);
    EXPECT_EQ(outbound.contains("tls"), c.security && QString::fromLatin1(c.security).toLower() != u"none");
  }
}

// Xray's names for the methods the core has under its own, in any letter case.
TEST(ProxyOutbound, ShadowsocksMethodsUnderXraysNamesAreWrittenInTheCoresNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"chacha20-poly1305", "chacha20-ietf-poly1305"},
      {"CHACHA20-Poly1305", "chacha20-ietf-poly1305"},
      {"aead_chacha20_poly1305", "chacha20-ietf-poly1305"},
      {"xchacha20-poly1305", "xchacha20-ietf-poly1305"},
      {"AEAD_XCHACHA20_POLY1305", "xchacha20-ietf-poly1305"},
      {"aead_aes_128_gcm", "aes-128-gcm"},
      {"aead_aes_256_gcm", "aes-256-gcm"},
      {" plain ", "none"},
  };
  for (const auto& [given, written] : cases) {
    VpnVlessMeta v = shadowsocks();
    v.encryption = QString::fromLatin1(given);
    EXPECT_EQ(B::refusalReason(configFor(v)), std::nullopt) << given;
    EXPECT_EQ(B::build(configFor(v), proxyAttempt())["outbounds"][0]["method"], written) << given;
  }
}

// A Hysteria2 server that hops between ports is given the whole list and the
// hop interval instead of its one port; the same server on one port is as before.
TEST(ProxyOutbound, Hysteria2PortListsBecomeServerPorts) {
  const struct {
    QList<PortRange> ports;
    Json serverPorts;  // null: one port
  } cases[] = {
      {{}, nullptr},
      {{{20000, 50000}}, Json{"20000:50000"}},
      {{{443, 443}, {20000, 30000}}, Json{"443:443", "20000:30000"}},
  };
  for (const auto& c : cases) {
    VpnVlessMeta v = hysteria2();
    v.serverPorts = c.ports;
    for (const VpnConfig& config : {configFor(v), [&] {
           VpnConfig guarded = configFor(v);
           guarded.ruAppGuardEnabled = true;
           return guarded;
         }()}) {
      const Json doc = B::build(config, proxyAttempt());
      for (const Json& o : doc["outbounds"]) {
        if (o["type"] != "hysteria2") continue;
        SCOPED_TRACE(o.dump());
        if (c.serverPorts.is_null()) {
          EXPECT_EQ(o["server_port"], 8443);
          EXPECT_FALSE(o.contains("server_ports") || o.contains("hop_interval"));
        } else {
          EXPECT_FALSE(o.contains("server_port"));
          EXPECT_EQ(o["server_ports"], c.serverPorts);
          EXPECT_EQ(o["hop_interval"], "30s");
        }
      }
    }
  }
}

// What the core cannot speak is refused with its reason before any core runs,
// never written as something else.
TEST(ProxyOutbound, ProtocolsAndLayersTheCoreLacksAreRefusedWithTheirReason) {
  const auto with = [](VpnVlessMeta v, void (*change)(VpnVlessMeta&)) {
    change(v);
    return v;
  };
  const struct {
    const char* name;
    VpnVlessMeta server;
    const char* refusal;  // nullptr: written
  } cases[] = {
      {"vless encryption", with(vlessReality(), [](VpnVlessMeta& v) { v.encryption = "mlkem768x25519plus.native.0rtt.K"; }),
       "Invalid VPN configuration: VLESS encryption mlkem768x25519plus.native.0rtt.K is not supported"},
      {"vless encryption none", with(vlessReality(), [](VpnVlessMeta& v) { v.encryption = " NONE "; }), nullptr},
      {"vless encryption empty", with(vlessReality(), [](VpnVlessMeta& v) { v.encryption = ""; }), nullptr},
      {"vless encryption absent", with(vlessReality(), [](VpnVlessMeta& v) { v.encryption.reset(); }), nullptr},
      {"trojan without tls", with(trojanWs(), [](VpnVlessMeta& v) { v.security = "None"; }),
       "Invalid VPN configuration: Trojan without TLS is not supported"},
      {"trojan tls", with(trojanWs(), [](VpnVlessMeta& v) { v.security = "tls"; }), nullptr},
      {"unknown protocol", with(vlessReality(), [](VpnVlessMeta& v) { v.protocol = " WireGuard "; }),
       "Invalid VPN configuration: protocol WireGuard is not supported"},
      {"empty protocol", with(vlessReality(), [](VpnVlessMeta& v) { v.protocol = ""; }),
       "Invalid VPN configuration: protocol  is not supported"},
      {"stored aliases", with(hysteria2(), [](VpnVlessMeta& v) { v.protocol = "HY2"; }), nullptr},
      {"absent protocol is vless", with(vlessReality(), [](VpnVlessMeta& v) { v.protocol.reset(); }), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VpnConfig config = configFor(c.server);
    if (!c.refusal) {
      EXPECT_EQ(B::refusalReason(config), std::nullopt);
      EXPECT_NO_THROW(B::build(config, proxyAttempt()));
      continue;
    }
    EXPECT_EQ(B::refusalReason(config), QString::fromLatin1(c.refusal));
    EXPECT_THROW(B::build(config, tunAttempt()), AppError);
    EXPECT_THROW(B::buildProxyOutbound(config, "proxy"), AppError);
  }
}

// A 2022 method's password is one or more colon-separated keys, each base64
// (standard or URL-safe, padded or not) of the method's key length; the core
// reads padded standard base64 only, so that is what is written.
TEST(ProxyOutbound, Shadowsocks2022KeysMustBeBase64OfTheMethodsLength) {
  const QString k16 = "zNKoEgR8TX3Aj0+1+Erh2g==";
  const QString k32 = "av5U48e6O7wIte5Kfc4uxzfwRRH9OvcZ/8+Q5EriDNs=";
  const QString k32b = "1Xo3pI+6b/mhGf2Eb0S00vN4Kf4pKVg6yY5VOmkSDGE=";
  const QString k32Url = "av5U48e6O7wIte5Kfc4uxzfwRRH9OvcZ_8-Q5EriDNs";
  const char* const aes128 = "2022-blake3-aes-128-gcm";
  const char* const aes256 = "2022-blake3-aes-256-gcm";
  const char* const chacha = "2022-blake3-chacha20-poly1305";
  const struct {
    const char* method;
    QString password;
    std::optional<QString> written;  // none: refused
    int bytes;
  } cases[] = {
      {aes128, k16, k16, 16},
      {aes128, k16.chopped(2), k16, 16},  // unpadded
      {aes256, k32, k32, 32},
      {aes256, k32Url, k32, 32},          // URL-safe, unpadded
      {aes256, k32Url + "=", k32, 32},    // URL-safe, padded
      {chacha, k32, k32, 32},
      {aes256, k32b + ":" + k32, k32b + ":" + k32, 32},  // identity key, then user key
      {aes256, " " + k32 + " ", k32, 32},  // the password is read trimmed
      // Wrong length for the method: a 16-byte key on a 32-byte method and back.
      {aes256, k16, std::nullopt, 32},
      {chacha, k16, std::nullopt, 32},
      {aes128, k32, std::nullopt, 16},
      // Not base64 at all, or not base64 of whole bytes.
      {aes256, "ss-password", std::nullopt, 32},
      {aes128, "zNKoEgR8TX3Aj0+1+Erh2g=", std::nullopt, 16},
      {aes128, "zNKoEgR8TX3Aj0+1+Erh2===", std::nullopt, 16},
      {aes128, "zNKoEgR8TX3Aj0+1-Erh2g==", std::nullopt, 16},  // both alphabets
      {aes128, "zNKoEgR8TX3Aj0.1+Erh2g==", std::nullopt, 16},
      {aes128, "zNKoEgR8 X3Aj0+1+Erh2g==", std::nullopt, 16},
      {aes128, QString::fromUtf8("zNKoEgR8üX3Aj0+1+Erh2g=="), std::nullopt, 16},
      // Every part is looked at.
      {aes256, k32 + ":", std::nullopt, 32},
      {aes256, k32 + ":" + k16, std::nullopt, 32},
      {aes256, ":" + k32, std::nullopt, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.password.toStdString());
    VpnVlessMeta v = shadowsocks();
    v.encryption = QString::fromLatin1(c.method);
    v.password = c.password;
    const VpnConfig config = configFor(v);
    if (!c.written) {
      EXPECT_EQ(B::refusalReason(config),
                QStringLiteral("Invalid VPN configuration: Shadowsocks 2022 key must be base64 of %1 bytes").arg(c.bytes));
      EXPECT_THROW(B::build(config, tunAttempt()), AppError);
      continue;
    }
    EXPECT_EQ(B::refusalReason(config), std::nullopt);
    const Json outbound = B::build(config, proxyAttempt())["outbounds"][0];
    EXPECT_EQ(outbound["method"], c.method);
    EXPECT_EQ(outbound["password"], c.written->toStdString());
  }
  // The ChaCha20 method has no identity headers: one key only.
  VpnVlessMeta two = shadowsocks();
  two.encryption = QString::fromLatin1(chacha);
  two.password = k32b + ":" + k32;
  EXPECT_EQ(B::refusalReason(configFor(two)),
            QString("Invalid VPN configuration: Shadowsocks 2022 method 2022-blake3-chacha20-poly1305 takes a single key"));
  // The other methods take any password as it is.
  VpnVlessMeta plain = shadowsocks();
  plain.password = QString("not:base64 at all");
  EXPECT_EQ(B::build(configFor(plain), proxyAttempt())["outbounds"][0]["password"], "not:base64 at all");
}

// A plain VLESS server over TLS: no REALITY keys, no flow.
VpnVlessMeta vlessTls() {
  VpnVlessMeta v = vlessReality();
  v.flow.reset();
  v.publicKey.reset();
  v.shortId.reset();
  v.security = QString("tls");
  return v;
}

// The QUIC transport brings its own TLS: VLESS and VMess without TLS on it are
// refused; Trojan always has TLS.
TEST(ProxyOutbound, QuicTransportNeedsTls) {
  const QString refusal = "Invalid VPN configuration: QUIC transport needs TLS";
  const struct {
    const char* note;
    VpnVlessMeta (*server)();
    std::optional<QString> security;
    std::optional<QString> network;
    bool refused;
  } cases[] = {
      {"vmess quic, no security", vmessGrpc, std::nullopt, QString("quic"), true},
      {"vmess quic, none", vmessGrpc, QString("none"), QString("quic"), true},
      {"vmess quic, tls", vmessGrpc, QString("tls"), QString("quic"), false},
      {"vmess QUIC in capitals, no security", vmessGrpc, QString(""), QString(" QUIC "), true},
      {"vless quic, none", vlessTls, QString("none"), QString("quic"), true},
      {"vless quic, tls", vlessTls, QString("tls"), QString("quic"), false},
      {"trojan quic, no security (TLS is forced)", trojanWs, std::nullopt, QString("quic"), false},
      {"vmess tcp, no security", vmessGrpc, std::nullopt, QString("tcp"), false},
      {"vless ws, no security", vlessTls, std::nullopt, QString("ws"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    VpnVlessMeta v = c.server();
    v.security = c.security;
    v.network = c.network;
    const VpnConfig config = configFor(v);
    if (c.refused) {
      EXPECT_EQ(B::refusalReason(config), refusal);
      EXPECT_THROW(B::build(config, proxyAttempt()), AppError);
      continue;
    }
    EXPECT_EQ(B::refusalReason(config), std::nullopt);
    const Json outbound = B::build(config, proxyAttempt())["outbounds"][0];
    if (c.network->trimmed().toLower() == u"quic") {
      EXPECT_EQ(outbound["transport"]["type"], "quic");
      EXPECT_TRUE(outbound["tls"]["enabled"].get<bool>());
      // The core's QUIC dial cannot use uTLS: the link's fingerprint is dropped.
      EXPECT_FALSE(outbound["tls"].contains("utls")) << outbound.dump();
    }
  }
  // REALITY needs a TCP stream under it.
  VpnVlessMeta reality = vlessReality();
  reality.network = QString("quic");
  EXPECT_EQ(B::refusalReason(configFor(reality)),
            QString("Invalid VPN configuration: QUIC transport does not carry REALITY"));
}

// Salamander is the only Hysteria2 obfuscation; any other name is refused by
// name instead of being written as salamander. The obfuscation password is a
// value the core sends, so it may hold no control character.
TEST(ProxyOutbound, Hysteria2ObfuscationFromItsTable) {
  const struct {
    std::optional<QString> obfs;
    std::optional<QString> password;
    std::optional<Json> written;  // the "obfs" object, or none for no object
    std::optional<QString> refusal;
  } cases[] = {
      {QString("salamander"), QString("pw"), Json{{"type", "salamander"}, {"password", "pw"}}, std::nullopt},
      {QString(" SalaMander "), QString(" pw "), Json{{"type", "salamander"}, {"password", "pw"}}, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {QString(""), QString("pw"), std::nullopt, std::nullopt},
      {QString("None"), QString("pw"), std::nullopt, std::nullopt},
      {QString("gfw"), QString("pw"), std::nullopt,
       QString("Invalid VPN configuration: Hysteria2 obfs gfw is not supported")},
      {QString(" Obfs4 "), std::nullopt, std::nullopt,
       QString("Invalid VPN configuration: Hysteria2 obfs Obfs4 is not supported")},
      {QString("salamander"), QString(" "), std::nullopt,
       QString("Invalid VPN configuration: Hysteria2 obfs password is missing")},
      {QString("salamander"), QString("p\nw"), std::nullopt,
       QString("Invalid VPN configuration: Hysteria2 obfs password (obfs-password) holds a control character")},
      {QString("salamander"), QString("p") + QChar(0x7F), std::nullopt,
       QString("Invalid VPN configuration: Hysteria2 obfs password (obfs-password) holds a control character")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obfs.value_or("(absent)").toStdString() + " / " + c.password.value_or("(absent)").toStdString());
    VpnVlessMeta v = hysteria2();
    v.obfs = c.obfs;
    v.obfsPassword = c.password;
    const VpnConfig config = configFor(v);
    EXPECT_EQ(B::refusalReason(config), c.refusal);
    if (c.refusal) {
      EXPECT_THROW(B::build(config, proxyAttempt()), AppError);
      continue;
    }
    const Json outbound = B::build(config, proxyAttempt())["outbounds"][0];
    if (c.written) {
      EXPECT_EQ(outbound["obfs"], *c.written);
    } else {
      EXPECT_FALSE(outbound.contains("obfs")) << outbound.dump();
    }
  }
  // Only Hysteria2 carries an obfuscation password.
  VpnVlessMeta trojan = trojanWs();
  trojan.obfsPassword = QString("p\nw");
  EXPECT_EQ(B::refusalReason(configFor(trojan)), std::nullopt);
}

// Links the importer reads although the core could not use them: the server is
// listed, and connecting to it says why it cannot work.
TEST(ProxyOutbound, ImportedLinksTheCoreCannotUseAreRefusedWithTheirReason) {
  const QString u = kTestUuid;
  const auto b64 = [](const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); };
  const struct {
    const char* note;
    QString link;
    const char* refusal;
  } cases[] = {
      {"vless uuid with an encoded line break", "vless://3f1c%0A2b6e@v.example.com:443?security=tls",
       "User id (uuid) holds a control character"},
      {"ss host with a line break inside the base64 block",
       "ss://" + b64("aes-128-gcm:pw@ex\nample.com:8388") + "#n", "Server address (host) holds a control character"},
      {"vmess host with a tab in its JSON",
       "vmess://" + b64(R"({"add":"vm.exa\tmple.com","port":"443","id":")" + u + R"(","aid":"0","net":"tcp"})"),
       "Server address (host) holds a control character"},
      {"hy2 obfuscation password with a control character",
       "hy2://pw@h.example.com:443?obfs=salamander&obfs-password=o%01b",
       "Hysteria2 obfs password (obfs-password) holds a control character"},
      {"hy2 unknown obfuscation", "hy2://pw@h.example.com:443?obfs=gfw&obfs-password=x",
       "Hysteria2 obfs gfw is not supported"},
      {"vmess security in other letters", "vmess://" + u + "@v.example.com:443?scy=Weird",
       "VMess security Weird is not supported"},
      {"ss 2022 with a plain password", "ss://2022-blake3-aes-256-gcm:secret@s.example.com:8388",
       "Shadowsocks 2022 key must be base64 of 32 bytes"},
      {"vless quic without tls", "vless://" + u + "@v.example.com:443?type=quic&security=none",
       "QUIC transport needs TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto server = VlessImport::parseProxyLink(c.link);
    ASSERT_TRUE(server);
    const VpnConfig config = buildDesktopVpnConfig(Profile::initial(), *server, DesktopRuntimeMode::proxy);
    EXPECT_EQ(B::refusalReason(config), QStringLiteral("Invalid VPN configuration: ") + QString::fromUtf8(c.refusal));
  }
}

// Windows resolves names on every interface at once, so only strict routing
// keeps DNS inside the tunnel there; on Linux strict routing would cut the LAN.
TEST(TunInbound, StrictRoutingOnWindowsOnly) {
  for (const CorePlatform platform : {CorePlatform::windows, CorePlatform::other}) {
    SingBoxAttempt a = tunAttempt();
    a.platform = platform;
    const Json tun = B::build(configFor(vlessReality()), a)["inbounds"][0];
    ASSERT_EQ(tun["type"], "tun");
    EXPECT_EQ(tun["strict_route"], platform == CorePlatform::windows);
  }
}

// The core stops at start on a uTLS name outside its list: such a name becomes
// the default fingerprint; a known one is written in the core's letter case.
TEST(ProxyOutbound, UnknownFingerprintsBecomeTheDefault) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"firefox", "firefox"}, {"Safari", "safari"},   {"randomized", "randomized"}, {"chrome_pq", "chrome_pq"},
      {"360", "360"},         {"HelloGolang", "chrome"}, {"unsafe", "chrome"},      {" qq ", "qq"},
  };
  for (const auto& [given, written] : cases) {
    VpnVlessMeta v = vmessGrpc();
    v.fingerprint = given;
    EXPECT_EQ(B::buildProxyOutbound(configFor(v), "p")["tls"]["utls"]["fingerprint"], written.toStdString())
        << given.toStdString();
    EXPECT_EQ(B::buildRuObfsOutbound(configFor(v))["tls"]["utls"]["fingerprint"], written.toStdString());
  }
  VpnVlessMeta none = vmessGrpc();
  none.fingerprint.reset();
  EXPECT_FALSE(B::buildProxyOutbound(configFor(none), "p")["tls"].contains("utls"));
}

TEST(ProxyOutbound, TransportsAndHostHeaderChain) {
  VpnVlessMeta v = trojanWs();
  v.hostHeader.reset();
  v.sni = QString("");
  // The first present value wins, even when empty.
  EXPECT_EQ(B::buildProxyOutbound(configFor(v), "p")["transport"]["headers"]["Host"], "");
  v.network = QString("h2");
  EXPECT_EQ(B::buildProxyOutbound(configFor(v), "p")["transport"]["type"], "http");
  // The HTTP/2 transport with its path and the link's comma-separated hosts.
  v.hostHeader = QString("a.example.com, b.example.com");
  v.path = QString("h2path");
  EXPECT_EQ(B::buildProxyOutbound(configFor(v), "p")["transport"],
            (Json{{"type", "http"}, {"path", "/h2path"}, {"host", {"a.example.com", "b.example.com"}}}));
  v.hostHeader.reset();
  v.network = QString("quic");
  EXPECT_EQ(B::buildProxyOutbound(configFor(v), "p")["transport"], (Json{{"type", "quic"}}));
  v.network = QString("tcp");
  EXPECT_FALSE(B::buildProxyOutbound(configFor(v), "p").contains("transport"));
}

TEST(RuObfsOutbound, WebSocketGetsNoH2AndHysteriaStaysPlain) {
  const Json ws = B::buildRuObfsOutbound(configFor(trojanWs()));
  EXPECT_EQ(ws["tls"]["alpn"], Json::array({"http/1.1"}));
  EXPECT_EQ(ws["tls"]["utls"]["fingerprint"], "chrome");
  EXPECT_TRUE(ws["transport"]["headers"].contains("User-Agent"));
  const Json grpc = B::buildRuObfsOutbound(configFor(vmessGrpc()));
  EXPECT_EQ(grpc["tls"]["alpn"], Json::array({"h2", "http/1.1"}));
  EXPECT_EQ(grpc["tls"]["utls"]["fingerprint"], "firefox");
  Json hy = B::buildRuObfsOutbound(configFor(hysteria2()));
  EXPECT_FALSE(hy["tls"].contains("utls"));
  EXPECT_FALSE(hy["tls"].contains("alpn"));
}

TEST(DomainMtuRoutes, SharedDomainOnceAndEmptyProfileDoesNotAdvance) {
  VpnConfig c = configFor(vlessReality());
  c.domainMtuProfiles = {{"a", 800, {"x.com", "y.com"}}, {"b", 1300, {"X.com"}}, {"c", 9500, {"z.com"}}};
  const auto routes = B::buildDomainMtuRoutes(c);
  ASSERT_EQ(routes.size(), 2);
  EXPECT_EQ(routes[0], (DomainMtuRoute{"proxy-mtu-900-1", {"x.com", "y.com"}}));
  EXPECT_EQ(routes[1], (DomainMtuRoute{"proxy-mtu-9000-2", {"z.com"}}));
}

Json rulesOf(const Json& doc) { return doc["route"].value("rules", Json::array()); }

// In proxy mode the application's own processes reach the core only at its
// local inbound, whose connections the own-process rule leaves alone: with
// nothing else configured, only the loopback rule is left.
TEST(Route, NothingConfiguredGivesTheLoopbackRuleAlone) {
  const Json doc = B::build(configFor(vlessReality()), proxyAttempt());
  ASSERT_EQ(rulesOf(doc).size(), 1u);
  EXPECT_EQ(rulesOf(doc)[0], (Json{{"ip_cidr", {"127.0.0.0/8", "::1/128"}}, {"outbound", "direct"}}));
  EXPECT_EQ(doc["dns"]["servers"].size(), 4u);  // two fallbacks, dns-direct, dns-local-fallback
  EXPECT_EQ(doc["dns"]["servers"][0],
            (Json{{"type", "udp"}, {"tag", "dns-server-1"}, {"server", "1.1.1.1"}, {"detour", "proxy"}}));
  EXPECT_EQ(doc["experimental"]["clash_api"]["secret"], "0123456789abcdef0123456789abcdef");
}

TEST(Route, TunSniffsThroughARuleAndDnsDetourFollowsThePreference) {
  VpnConfig c = configFor(vlessReality());
  c.vpnIncludedDomains = {"example.com"};
  c.vpnExcludedDomains = {"example.com"};
  Json doc = B::build(c, tunAttempt());
  EXPECT_EQ(rulesOf(doc)[0], (Json{{"inbound", {"tun-in"}}, {"action", "sniff"}}));
  EXPECT_FALSE(doc["inbounds"][0].contains("sniff"));
  EXPECT_EQ(doc["dns"]["servers"][0]["detour"], "proxy");
  // Included and excluded: sent direct, gone from the included list.
  for (const auto& r : rulesOf(doc)) EXPECT_NE(r.value("outbound", ""), "proxy");
  // A direct server names no detour: the core refuses one to the empty direct outbound.
  c.dnsSettings.primary = "1.1.1.1";
  c.gamingRoutingEnabled = true;
  doc = B::build(c, tunAttempt());
  EXPECT_FALSE(doc["dns"]["servers"][0].contains("detour"));
  EXPECT_EQ(B::build(c, proxyAttempt())["dns"]["servers"][0]["detour"], "proxy");
}

// Whatever the sniffing condition gives, TUN mode sniffs and hands DNS to the
// core's DNS section before any other rule; proxy mode has neither rule.
TEST(Route, TunBeginsWithSniffAndHijackDns) {
  const Json sniff = {{"inbound", {"tun-in"}}, {"action", "sniff"}};
  const Json hijack = {{"protocol", "dns"}, {"action", "hijack-dns"}};
  VpnConfig plain = configFor(vlessReality());
  VpnConfig busy = configFor(trojanWs());
  busy.telegramWsProxyEnabled = true;
  busy.telegramBypassIp = "198.51.100.1";
  busy.telegramBypassPort = 1080;
  busy.vpnExcludedDomains = {"bank.example"};
  busy.excludedApps = {"Steam.exe"};
  for (const VpnConfig& c : {plain, busy}) {
    const Json tun = rulesOf(B::build(c, tunAttempt()));
    ASSERT_GE(tun.size(), 4u);
    EXPECT_EQ(tun[0], sniff);
    EXPECT_EQ(tun[1], hijack);
    // The own processes next, all but their speed test.
    EXPECT_EQ(tun[2]["type"], "logical");
    EXPECT_EQ(tun[2]["rules"][0]["process_name"], Json::array({"sing-box.exe", "tamrik.exe"}));
    for (const Json& r : rulesOf(B::build(c, proxyAttempt()))) EXPECT_FALSE(r.contains("action")) << r.dump();
  }
}

// Every accepted address becomes a typed server; "local" and the two local
// servers carry nothing but type and tag; a name is found through dns-direct.
TEST(DnsServers, TypedFormsForEveryAcceptedAddress) {
  const Json direct = {{"type", "local"}, {"tag", "dns-direct"}};
  const Json fallback = {{"type", "local"}, {"tag", "dns-local-fallback"}};
  const struct {
    const char* primary;
    const char* secondary;
    bool tun;
    bool gaming;
    Json servers;
  } cases[] = {
      {"1.1.1.1", "2606:4700::1111", false, false,
       Json::array({{{"type", "udp"}, {"tag", "dns-server-1"}, {"server", "1.1.1.1"}, {"detour", "proxy"}},
                    {{"type", "udp"}, {"tag", "dns-server-2"}, {"server", "2606:4700::1111"}, {"detour", "proxy"}},
                    direct, fallback})},
      {"https://dns.google/dns-query", "tls://1.1.1.1", true, false,
       Json::array({{{"type", "https"}, {"tag", "dns-server-1"}, {"server", "dns.google"}, {"path", "/dns-query"},
                     {"detour", "proxy"}, {"domain_resolver", "dns-direct"}},
                    {{"type", "tls"}, {"tag", "dns-server-2"}, {"server", "1.1.1.1"}, {"detour", "proxy"}}, direct})},
      // "local" in the settings: the plain servers dial directly and "local" has no detour at all.
      {"LOCAL", "tls://dns.google:853", true, false,
       Json::array({{{"type", "local"}, {"tag", "dns-server-1"}},
                    {{"type", "tls"}, {"tag", "dns-server-2"}, {"server", "dns.google"}, {"server_port", 853},
                     {"domain_resolver", "dns-direct"}},
                    direct})},
      {"HTTPS://[2606:4700::1111]:8443", "udp://9.9.9.9:53", true, true,
       Json::array({{{"type", "https"}, {"tag", "dns-server-1"}, {"server", "2606:4700::1111"}, {"server_port", 8443},
                     {"path", "/dns-query"}},
                    {{"type", "udp"}, {"tag", "dns-server-2"}, {"server", "9.9.9.9"}, {"server_port", 53}}, direct})},
      {"h3://dns.example/q", "quic://dns.adguard.com", false, false,
       Json::array({{{"type", "h3"}, {"tag", "dns-server-1"}, {"server", "dns.example"}, {"path", "/q"},
                     {"detour", "proxy"}, {"domain_resolver", "dns-direct"}},
                    {{"type", "quic"}, {"tag", "dns-server-2"}, {"server", "dns.adguard.com"}, {"detour", "proxy"},
                     {"domain_resolver", "dns-direct"}},
                    direct, fallback})},
      {"tcp://[::ffff:1.2.3.4]", "dhcp://auto", false, false,
       Json::array({{{"type", "tcp"}, {"tag", "dns-server-1"}, {"server", "::ffff:1.2.3.4"}, {"detour", "proxy"}},
                    {{"type", "dhcp"}, {"tag", "dns-server-2"}}, direct, fallback})},
      {"dhcp://eth0", "dns.example:5353", true, true,
       Json::array({{{"type", "dhcp"}, {"tag", "dns-server-1"}, {"interface", "eth0"}},
                    {{"type", "udp"}, {"tag", "dns-server-2"}, {"server", "dns.example"}, {"server_port", 5353},
                     {"domain_resolver", "dns-direct"}},
                    direct})},
      {"", "", true, false,
       Json::array({{{"type", "udp"}, {"tag", "dns-server-1"}, {"server", "1.1.1.1"}, {"detour", "proxy"}},
                    {{"type", "udp"}, {"tag", "dns-server-2"}, {"server", "8.8.8.8"}, {"detour", "proxy"}}, direct})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.primary) + " " + c.secondary);
    VpnConfig config = configFor(vlessReality());
    config.dnsSettings.primary = QString::fromLatin1(c.primary);
    config.dnsSettings.secondary = QString::fromLatin1(c.secondary);
    config.gamingRoutingEnabled = c.gaming;
    EXPECT_EQ(B::build(config, c.tun ? tunAttempt() : proxyAttempt())["dns"]["servers"], c.servers);
  }
}

TEST(DnsServers, AnAddressWithoutHostOrWithABadPortIsRefused) {
  for (const char* address : {"udp://", "https:///dns-query", "tls://dns.google:0", "1.1.1.1:99999", "udp://[::1"}) {
    VpnConfig config = configFor(vlessReality());
    config.dnsSettings.secondary = QString::fromLatin1(address);
    EXPECT_EQ(B::refusalReason(config),
              QString("Invalid VPN configuration: DNS server %1 is not supported: it has no host or a bad port")
                  .arg(address));
  }
}

TEST(Route, TelegramInboundPortRules) {
  VpnConfig c = configFor(vlessReality());
  c.telegramWsProxyEnabled = true;
  c.listenPort = 10808;
  EXPECT_EQ(B::build(c, proxyAttempt())["inbounds"].size(), 1u);
  c.listenPort = 70000;
  EXPECT_EQ(B::build(c, proxyAttempt())["inbounds"][1]["listen_port"], 65535);
  c.listenPort = 0;
  EXPECT_EQ(B::build(c, proxyAttempt())["inbounds"][1]["listen_port"], 1);
  // Guard on, no endpoint: Telegram goes through the disguised outbound.
  c.ruAppGuardEnabled = true;
  const Json rules = rulesOf(B::build(c, proxyAttempt()));
  EXPECT_EQ(rules[2]["outbound"], "proxy-ru-obfs");
  EXPECT_EQ(rules[3]["outbound"], "proxy-ru-obfs");
  EXPECT_EQ(rules[4]["outbound"], "proxy-ru-obfs");
}

TEST(Route, WhitelistSendsOnlyListedProcessesThroughTheServer) {
  VpnConfig c = configFor(vlessReality());
  c.appBypassMode = VpnAppBypassMode::whitelist;
  c.ruAppGuardEnabled = true;
  c.telegramWsProxyEnabled = true;
  c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, false);
  c.vpnIncludedDomains = {"example.com"};
  c.excludedApps = {"steam.exe"};
  Json doc = B::build(c, proxyAttempt());
  EXPECT_EQ(doc["route"]["final"], "direct");
  EXPECT_EQ(rulesOf(doc).size(), 2u);  // no listed process: nothing may reach the server
  c.prioritizedApps = {"Firefox.exe"};
  doc = B::build(c, proxyAttempt());
  for (const auto& r : rulesOf(doc)) {
    const std::string out = r.value("outbound", "");
    if (out == "direct") continue;
    EXPECT_EQ(r["process_name"], Json::array({"Firefox.exe"})) << r.dump();
  }
}

// One connection as the core sees it when it picks a rule.
struct Connection {
  std::string inbound;
  std::string process;
  std::string ip;      // empty: the destination is a name
  std::string domain;  // empty: the destination is an address
};

bool listed(const Json& list, const std::string& value) {
  for (const Json& item : list)
    if (item.get<std::string>() == value) return true;
  return false;
}

bool suffixListed(const Json& list, const std::string& domain) {
  for (const Json& item : list) {
    const std::string suffix = item.get<std::string>();
    if (domain == suffix || (domain.size() > suffix.size() && domain.ends_with("." + suffix))) return true;
  }
  return false;
}

// The match keys the builder writes, read as the core reads them: keys of one
// rule all have to hold, "invert" turns the answer round, a logical rule joins
// its parts. An address range matches by its first octets (the builder's
// ranges are whole octets).
bool matches(const Json& r, const Connection& c) {
  bool hit = true;
  if (r.value("type", "") == "logical") {
    const bool all = r.value("mode", "") == "and";
    hit = all;
    for (const Json& part : r["rules"]) {
      const bool one = matches(part, c);
      hit = all ? hit && one : hit || one;
    }
  } else {
    if (r.contains("inbound")) hit = hit && listed(r["inbound"], c.inbound);
    if (r.contains("process_name")) hit = hit && listed(r["process_name"], c.process);
    if (r.contains("domain")) hit = hit && !c.domain.empty() && listed(r["domain"], c.domain);
    if (r.contains("domain_suffix")) hit = hit && !c.domain.empty() && suffixListed(r["domain_suffix"], c.domain);
    if (r.contains("ip_cidr")) {
      bool any = false;
      for (const Json& range : r["ip_cidr"]) {
        const std::string text = range.get<std::string>();
        const auto slash = text.find('/');
        const int bits = std::stoi(text.substr(slash + 1));
        if (bits == 32 || bits == 128) {
          any = any || c.ip == text.substr(0, slash);
          continue;
        }
        std::string prefix;
        int octets = bits / 8;
        for (size_t i = 0; i < text.size() && octets > 0; ++i) {
          prefix += text[i];
          if (text[i] == '.') --octets;
        }
        if (!c.ip.empty() && text.find(':') == std::string::npos && c.ip.starts_with(prefix)) any = true;
      }
      hit = hit && any;
    }
  }
  return r.value("invert", false) ? !hit : hit;
}

// The outbound the first matching rule names, else the route's final one.
std::string routeOf(const Json& doc, const Connection& c) {
  for (const Json& r : rulesOf(doc)) {
    if (!r.contains("outbound")) continue;  // sniffing and DNS actions
    if (matches(r, c)) return r["outbound"].get<std::string>();
  }
  return doc["route"]["final"].get<std::string>();
}

// What the application sends through its own local proxy in proxy mode goes to
// the server (the speed test, the checks after a start); in TUN mode its speed
// test takes the route of any other program. Its own processes stay direct
// everywhere else.
TEST(Route, TheAppsRequestsAtTheLocalInboundReachTheServer) {
  VpnConfig c = configFor(vlessReality());
  c.telegramWsProxyEnabled = true;
  c.listenPort = 1080;
  c.vpnExcludedDomains = {"bank.example"};
  VpnConfig whitelist = c;
  whitelist.appBypassMode = VpnAppBypassMode::whitelist;
  whitelist.prioritizedApps = {"firefox.exe"};
  struct Case {
    const char* name;
    bool tun;
    Connection connection;
    const char* outbound;
    const char* speedHost = "Speed.Example ";
    const VpnConfig* config = nullptr;
  };
  const Case cases[] = {
      {"the app's speed test at the local inbound", false, {"mixed-in", "tamrik.exe", "", "speed.example"}, "proxy"},
      {"the probe's check at the local inbound", false, {"mixed-in", "tamrik-probe.exe", "", "cp.example"}, "proxy"},
      {"the app at the local inbound by address", false, {"mixed-in", "tamrik.exe", "203.0.113.7", ""}, "proxy"},
      {"the app to a loopback address", false, {"mixed-in", "tamrik.exe", "127.0.0.1", ""}, "direct"},
      {"the app to an excluded domain", false, {"mixed-in", "tamrik.exe", "", "www.bank.example"}, "direct"},
      {"another program at the local inbound", false, {"mixed-in", "firefox.exe", "", "speed.example"}, "proxy"},
      {"the app at the Telegram inbound", false, {"telegram-local-socks", "tamrik.exe", "", "x.example"}, "direct"},
      {"the core's own connection in TUN mode", true, {"tun-in", "sing-box.exe", "203.0.113.7", ""}, "direct"},
      {"the app's speed test in TUN mode", true, {"tun-in", "tamrik.exe", "", "speed.example"}, "proxy"},
      {"the app's other requests in TUN mode", true, {"tun-in", "tamrik.exe", "", "updates.example"}, "direct"},
      {"the app under the speed test's host", true, {"tun-in", "tamrik.exe", "", "cdn.speed.example"}, "direct"},
      {"the app by address in TUN mode", true, {"tun-in", "tamrik.exe", "203.0.113.7", ""}, "direct"},
      {"the app in TUN mode, no speed-test host given", true, {"tun-in", "tamrik.exe", "", "speed.example"},
       "direct", ""},
      {"the app's speed test by address in TUN mode", true, {"tun-in", "tamrik.exe", "203.0.113.9", ""}, "proxy",
       "203.0.113.9"},
      {"the app's other requests by address in TUN mode", true, {"tun-in", "tamrik.exe", "203.0.113.90", ""},
       "direct", "203.0.113.9"},
      {"the app's speed test in TUN mode, whitelist", true, {"tun-in", "tamrik.exe", "", "speed.example"}, "direct",
       "speed.example", &whitelist},
      {"a listed program in TUN mode, whitelist", true, {"tun-in", "firefox.exe", "", "speed.example"}, "proxy",
       "speed.example", &whitelist},
      {"another program in TUN mode", true, {"tun-in", "firefox.exe", "", "speed.example"}, "proxy"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SingBoxAttempt attempt = k.tun ? tunAttempt() : proxyAttempt();
    attempt.speedTestHost = QString::fromLatin1(k.speedHost);
    const Json doc = B::build(k.config ? *k.config : c, attempt);
    EXPECT_EQ(routeOf(doc, k.connection), k.outbound);
  }
}

}  // namespace

