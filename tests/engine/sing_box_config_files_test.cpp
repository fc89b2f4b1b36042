// Whole documents: golden files pin the exact bytes, and the core's configuration
// schema checks every shape the builder can write.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <functional>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "config_fixtures.h"
#include "engine/vpn/vpn_config_from_profile.h"
#include "servers/import/vless_import.h"
#include "support/check_config.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace tamrik::test;

namespace {

// One golden case. The name is the trace label and also picks tests/data/config/<name>.json. Both
// fields are factories, so each of the three tests that walks goldenScenarios builds from fresh
// values.
struct Scenario {
  const char* name;
  std::function<VpnConfig()> config;
  std::function<SingBoxAttempt()> attempt;
};

// The Reality server with the app guard on and the default per-domain MTU profiles built for MTU
// 1450. Removing the fingerprint checks that the builder still writes a uTLS block.
VpnConfig proxyRealityWithDefaults() {
  VpnConfig c = configFor(vlessReality());
  c.server.vless.fingerprint.reset();  // a link without "fp": uTLS still comes in
  c.ruAppGuardEnabled = true;
  c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, false);
  return c;
}

// TUN case with automatic routing and gaming routing. The profiles are built for the same MTU of
// 1380 that the config carries. The Telegram bypass port and the listen port are both 1080. DNS is
// one IPv4 and one IPv6 literal.
VpnConfig tunGamingTelegram() {
  VpnConfig c = configFor(vlessReality());
  c.routingMode = VpnRoutingMode::automatic;
  c.gamingRoutingEnabled = true;
  c.mtu = 1380;
  c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1380, true);
  c.telegramWsProxyEnabled = true;
  c.telegramBypassIp = QStringLiteral("198.51.100.20");
  c.telegramBypassPort = 1080;
  c.listenPort = 1080;
  c.dnsSettings.primary = QStringLiteral("1.1.1.1");
  c.dnsSettings.secondary = QStringLiteral("2606:4700:4700::1111");
  return c;
}

// Application names come in three shapes: a full Windows path with a capitalised extension, a
// dotted identifier and a name wrapped in quotes. The excluded domain is a whole URL with scheme,
// wildcard, port and path. The golden file pins how the builder normalises each of them. This
// config is reused for the other-platform document.
VpnConfig whitelistMode() {
  VpnConfig c = configFor(vlessReality());
  c.appBypassMode = VpnAppBypassMode::whitelist;
  c.prioritizedApps = {QStringLiteral("C:\\Program Files\\Mozilla Firefox\\Firefox.EXE"),
                       QStringLiteral("org.telegram.desktop"), QStringLiteral("\"firefox.exe\"")};
  c.excludedApps = {QStringLiteral("steam.exe")};
  c.vpnIncludedDomains = {QStringLiteral("example.com")};
  c.vpnExcludedDomains = {QStringLiteral("https://*.bank.example:443/login")};
  c.ruAppGuardEnabled = true;
  c.telegramWsProxyEnabled = true;
  c.listenPort = 1090;
  c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, false);
  c.dnsSettings.ipv6Enabled = false;
  return c;
}

// Lets the scenario and server tables use a fixture server with every other setting at its
// configFor default.
VpnConfig withServer(VpnVlessMeta v) { return configFor(std::move(v)); }

// Resolvers named by a domain, names in other scripts and an application listed
// with capitals.
VpnConfig tunResolversAndScripts() {
  // Both DNS entries name their resolver by domain or by scheme, so the builder has to give the
  // domain-named one a resolver.
  VpnConfig c = configFor(trojanWs());
  c.dnsSettings.primary = QStringLiteral("https://dns.google/dns-query");
  c.dnsSettings.secondary = QStringLiteral("tls://1.1.1.1");
  c.vpnIncludedDomains = {QStringLiteral("пример.рф"), QStringLiteral("bücher.example")};
  c.vpnExcludedDomains = {QStringLiteral("münchen.de")};
  c.excludedApps = {QStringLiteral("Telegram.exe")};
  return c;
}

// The "local" keyword next to an IPv6 literal: one resolver type without a server address, and one
// with an address that needs no domain resolver.
VpnConfig proxyLocalAndIpv6Dns() {
  VpnConfig c = configFor(vlessReality());
  c.dnsSettings.primary = QStringLiteral("local");
  c.dnsSettings.secondary = QStringLiteral("2001:4860:4860::8888");
  return c;
}

// A function-local static, built on the first call and shared by the golden, schema and real-core
// tests. A new entry needs its golden file too. Running the golden test once with
// TAMRIK_UPDATE_GOLDEN set writes it.
const std::vector<Scenario>& goldenScenarios() {
  static const std::vector<Scenario> scenarios = {
      {"proxy_vless_reality", proxyRealityWithDefaults, proxyAttempt},
      {"tun_gaming_telegram", tunGamingTelegram, tunAttempt},
      {"proxy_whitelist", whitelistMode, proxyAttempt},
      {"proxy_trojan_ws", [] { return withServer(trojanWs()); }, proxyAttempt},
      {"proxy_shadowsocks", [] { return withServer(shadowsocks()); }, proxyAttempt},
      {"tun_hysteria2_obfs", [] { return withServer(hysteria2()); }, tunAttempt},
      {"proxy_vmess_grpc", [] { return withServer(vmessGrpc()); }, proxyAttempt},
      {"tun_resolvers_scripts", tunResolversAndScripts, tunAttempt},
      {"proxy_local_ipv6_dns", proxyLocalAndIpv6Dns, proxyAttempt},
  };
  return scenarios;
}

// Golden paths and the validator lookup in checkConfigFiles both start from this directory.
QString sourceDir() { return sourceDirOr(TAMRIK_SOURCE_DIR_AT_BUILD); }

QString goldenPath(const char* name) {
  // For example, "proxy_trojan_ws" resolves to <source
  // dir>/tests/data/config/proxy_trojan_ws.json.
  return QDir(sourceDir()).filePath(QStringLiteral("tests/data/config/%1.json").arg(name));
}

TEST(SingBoxConfigGolden, DocumentsMatchTheirGoldenFilesByteForByte) {
  // qEnvironmentVariableIsSet is true even for an empty value. In update mode every file is
  // rewritten and then read back, so the comparison passes and the run only refreshes the files.
  const bool update = qEnvironmentVariableIsSet("TAMRIK_UPDATE_GOLDEN");
  for (const auto& s : goldenScenarios()) {
    SCOPED_TRACE(s.name);
    // build and serialize run again here rather than reusing a stored document, so the bytes
    // compared are exactly what serialize produces now.
    const QByteArray actual = SingBoxConfigBuilder::serialize(SingBoxConfigBuilder::build(s.config(), s.attempt()));
    // Writing comes before opening, so a scenario with no golden file yet can be created in update
    // mode.
    if (update) writeAll(goldenPath(s.name), actual);
    QFile file(goldenPath(s.name));
    // ASSERT returns from the whole test, so a missing file stops the loop and later scenarios go
    // unchecked.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << goldenPath(s.name).toStdString();
    // Comparing as std::string makes gtest print both documents as text on a mismatch.
    EXPECT_EQ(file.readAll().toStdString(), actual.toStdString());
  }
}

// The settings' two DNS servers.
std::function<void(VpnConfig&)> dns(const char* primary, const char* secondary = "") {
  // The pointers are captured by value, so they must outlive the lambda; the string literals used
  // below do. Leaving out the secondary sets it to an empty string, not its earlier value.
  return [=](VpnConfig& c) {
    c.dnsSettings.primary = QString::fromUtf8(primary);
    c.dnsSettings.secondary = QString::fromUtf8(secondary);
  };
}

// Every protocol, both modes, and the options that change the document's shape.
std::vector<std::pair<QString, Json>> variedDocuments() {
  std::vector<std::pair<QString, Json>> docs;
  // Built by an immediately invoked lambda so the list can be const. The derived entries reuse one
  // variable v, changing a field between emplace_back calls. Each entry copies v as it is at that
  // moment: the three vless transports share trojanWs's other fields, and vmess-websocket keeps
  // kTestUuid with an empty encryption.
  const std::vector<std::pair<const char*, VpnVlessMeta>> servers = [] {
    std::vector<std::pair<const char*, VpnVlessMeta>> list = {
        {"vless-reality", vlessReality()}, {"trojan-ws", trojanWs()},   {"ss", shadowsocks()},
        {"hy2", hysteria2()},              {"vmess-grpc", vmessGrpc()},
    };
    VpnVlessMeta v = trojanWs();
    v.protocol = QStringLiteral("vless");
    v.userId = kTestUuid;
    v.network = QStringLiteral("httpupgrade");
    list.emplace_back("vless-httpupgrade", v);
    v.network = QStringLiteral("h2");
    list.emplace_back("vless-h2", v);
    v.network = QStringLiteral("quic");
    list.emplace_back("vless-quic", v);
    v.network = QStringLiteral("websocket");
    v.protocol = QStringLiteral("vmess");
    v.encryption = QStringLiteral("");
    list.emplace_back("vmess-websocket", v);
    // A server's transport spoken by another protocol with a user id.
    const auto retyped = [](VpnVlessMeta m, const char* protocol, const char* encryption) {
      m.protocol = QString::fromLatin1(protocol);
      m.userId = kTestUuid;
      m.password.reset();
      m.encryption = QString::fromLatin1(encryption);
      return m;
    };
    VpnVlessMeta vlessWs = retyped(trojanWs(), "vless", "none");
    vlessWs.fingerprint = QStringLiteral("HelloUnknown");  // written as the default fingerprint
    list.emplace_back("vless-ws", vlessWs);
    list.emplace_back("vless-grpc", retyped(vmessGrpc(), "vless", "none"));
    list.emplace_back("vmess-ws", retyped(trojanWs(), "vmess", "auto"));
    VpnVlessMeta ss2022 = shadowsocks();
    ss2022.encryption = QStringLiteral("2022-blake3-aes-128-gcm");
    ss2022.password = QStringLiteral("8JOcAeolsB4dhAbmOqjHBm==");
    ss2022.host = QStringLiteral("ss.example.com");
    list.emplace_back("ss-2022", ss2022);
    // A default meta with only the protocol set, so the builder works from empty host, port and
    // credentials.
    VpnVlessMeta plain;
    plain.protocol = QStringLiteral("ss");
    list.emplace_back("no-connection-block", plain);
    VpnVlessMeta bare;
    bare.userId = kTestUuid;
    // An IPv6 literal host on an otherwise default meta with a user id.
    bare.host = QStringLiteral("2001:db8::5");
    list.emplace_back("vless-plain-ipv6", bare);
    return list;
  }();
  // Each mutator is applied to a fresh configFor result, so options never combine. The option name
  // becomes the middle part of the document name.
  const std::vector<std::pair<const char*, std::function<void(VpnConfig&)>>> options = {
      {"plain", [](VpnConfig&) {}},
      {"guard-mtu", [](VpnConfig& c) {
         c.ruAppGuardEnabled = true;
         c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, false);
       }},
      {"telegram-disguise", [](VpnConfig& c) {
         c.ruAppGuardEnabled = true;
         c.telegramWsProxyEnabled = true;
         // An IPv6 loopback as the Telegram bypass address, together with the app guard.
         c.telegramBypassIp = QStringLiteral("::1");
       }},
      {"telegram-domain-bypass", [](VpnConfig& c) {
         c.telegramWsProxyEnabled = true;
         // A mixed-case domain instead of an IP as the bypass address, with listen port 0.
         c.telegramBypassIp = QStringLiteral("Proxy.Example.COM");
         c.telegramBypassPort = 9050;
         c.listenPort = 0;
       }},
      {"whitelist-empty", [](VpnConfig& c) {
         // Whitelist mode with no prioritized apps at all.
         c.appBypassMode = VpnAppBypassMode::whitelist;
         c.ruAppGuardEnabled = true;
         c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, true);
       }},
      {"lists-dns-doh", [](VpnConfig& c) {
         c.excludedApps = {QStringLiteral("steam.exe"), QStringLiteral("com.valve.steam")};
         c.vpnIncludedDomains = {QStringLiteral("*.example.com"), QStringLiteral("localhost")};
         c.vpnExcludedDomains = {QStringLiteral("bank.example")};
         c.dnsSettings.primary = QStringLiteral("https://dns.google/dns-query");
         // Upper-case scheme and a bracketed IPv6 address with an explicit port.
         c.dnsSettings.secondary = QStringLiteral("HTTPS://[2606:4700::1111]:8443");
       }},
      {"dns-domains", dns("tls://dns.google", "LoCaL")},
      {"dns-odd", [](VpnConfig& c) {
         // A scheme and an IPv4-mapped IPv6 address outside the common forms, combined with gaming
         // routing.
         c.dnsSettings.primary = QStringLiteral("h3://dns.example/dns-query");
         c.dnsSettings.secondary = QStringLiteral("::ffff:1.2.3.4");
         c.gamingRoutingEnabled = true;
       }},
      {"https-ip", dns("https://1.1.1.1", "quic://dns.adguard.com")},
      {"gaming", [](VpnConfig& c) {
         c.gamingRoutingEnabled = true;
         c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, true);
       }},
      {"domains-any-script", [](VpnConfig& c) {
         c.vpnIncludedDomains = {QStringLiteral("пример.рф"), QStringLiteral("my site.com")};
         c.vpnExcludedDomains = {QStringLiteral("münchen.de"), QStringLiteral("bücher.example")};
         c.excludedApps = {QStringLiteral("Telegram.exe"), QStringLiteral("Discord.exe")};
       }},
      {"whitelist-apps", [](VpnConfig& c) {
         c.appBypassMode = VpnAppBypassMode::whitelist;
         c.prioritizedApps = {QStringLiteral("Telegram.exe")};
         c.telegramWsProxyEnabled = true;
       }},
      {"dns-cloudflare", dns("1.1.1.1")},
      {"dns-local", dns("local")},
      {"dns-ipv6-tls", dns("2606:4700:4700::1111", "tls://dns.google")},
      {"dns-ports-dhcp", dns("udp://[2001:db8::53]:5353", "dhcp://auto")},
  };
  // 15 servers times 16 options times 2 modes gives 480 documents, named like "hy2_gaming_tun".
  for (const auto& [serverName, meta] : servers) {
    for (const auto& [optionName, apply] : options) {
      for (const bool tun : {false, true}) {
        VpnConfig c = configFor(meta);
        apply(c);
        // Only the attempt differs between the two modes; the config is the same.
        const SingBoxAttempt a = tun ? tunAttempt() : proxyAttempt();
        const QString name = QStringLiteral("%1_%2_%3").arg(serverName, optionName, tun ? "tun" : "proxy");
        docs.emplace_back(name, SingBoxConfigBuilder::build(c, a));
      }
    }
  }
  // The golden scenarios join the schema run as well, so their shapes are validated and not only
  // pinned.
  for (const auto& s : goldenScenarios()) {
    docs.emplace_back(QString::fromLatin1(s.name), SingBoxConfigBuilder::build(s.config(), s.attempt()));
  }
  // The other platform's process names and an attempt without interface name.
  SingBoxAttempt other = tunAttempt();
  // A platform other than the default fixtures' and an interface name of only spaces. The builder
  // must still write a document the schema takes, here on the whitelist config.
  other.platform = CorePlatform::other;
  other.interfaceName = QStringLiteral("  ");
  other.stack = QStringLiteral("mixed");
  docs.emplace_back(QStringLiteral("other-platform"), SingBoxConfigBuilder::build(whitelistMode(), other));
  return docs;
}

// What cores from 1.12 to 1.14 need beyond the schema, which still takes the
// legacy forms: typed DNS servers only, none detoured to the empty direct
// outbound, "local" without detour, a resolver for every server named by a
// domain, that resolver itself a local one; in TUN mode the sniff and hijack-dns
// rules first.
void expectCurrentCoreForm(const QString& name, const Json& doc) {
  // hasDirectResolver has to be true at the end: every document needs the plain local server
  // tagged dns-direct, since domain-named servers point at it.
  SCOPED_TRACE(name.toStdString());
  bool hasDirectResolver = false;
  for (const Json& server : doc["dns"]["servers"]) {
    EXPECT_TRUE(server.contains("type") && server.contains("tag")) << server.dump();
    EXPECT_FALSE(server.contains("address") || server.contains("address_resolver")) << server.dump();
    // value() yields "" when there is no detour, so a server without one passes.
    EXPECT_NE(server.value("detour", ""), "direct") << server.dump();
    const std::string type = server.value("type", "");
    // local and dhcp servers must carry no detour key at all, whatever its value.
    if (type == "local" || type == "dhcp") {
      EXPECT_FALSE(server.contains("detour")) << server.dump();
    }
    if (server.contains("server")) {
      const bool named = !SingBoxConfigBuilder::isIpLiteral(jsonToQString(server["server"]));
      EXPECT_EQ(server.contains("domain_resolver"), named) << server.dump();
      if (named) {
        EXPECT_EQ(server["domain_resolver"], "dns-direct");
      }
    }
    if (server.value("tag", "") == "dns-direct") {
      // Whole-object equality, so the dns-direct server may have no field beyond type and tag.
      EXPECT_EQ(server, (Json{{"type", "local"}, {"tag", "dns-direct"}}));
      hasDirectResolver = true;
    }
  }
  EXPECT_TRUE(hasDirectResolver);
  const Json rules = doc["route"]["rules"];
  // The mode is read from the first inbound's type, not from the attempt used to build the
  // document.
  if (doc["inbounds"][0]["type"] == "tun") {
    // ASSERT returns only from this helper, so a TUN document with fewer than two rules also skips
    // the fingerprint check below.
    ASSERT_GE(rules.size(), 2u);
    EXPECT_EQ(rules[0], (Json{{"inbound", {"tun-in"}}, {"action", "sniff"}}));
    EXPECT_EQ(rules[1], (Json{{"protocol", "dns"}, {"action", "hijack-dns"}}));
  }
  for (const Json& outbound : doc["outbounds"]) {
    // Outbounds without TLS or without uTLS are skipped. For the rest, HelloUnknown given by a
    // server, as in vless-ws and the share link, must come out as another fingerprint.
    if (!outbound.contains("tls") || !outbound["tls"].contains("utls")) continue;
    EXPECT_NE(outbound["tls"]["utls"]["fingerprint"], "HelloUnknown");
  }
}

// All documents are written to one temp directory and validated in a single batch. The form checks
// run before the validator, so they still count when it is missing.
TEST(SingBoxConfigSchema, EveryGeneratedDocumentPassesTheCoreSchema) {
  TempDir dir;
  QStringList files;
  for (const auto& [name, doc] : variedDocuments()) {
    expectCurrentCoreForm(name, doc);
    const QString path = dir.file(name + QStringLiteral(".json"));
    writeAll(path, SingBoxConfigBuilder::serialize(doc));
    files.append(path);
  }
  const auto output = checkConfigFiles(sourceDir(), files);
  // The skip comes after the form checks, whose failures are already recorded.
  if (!output) GTEST_SKIP() << "configuration validator not found or not usable here";
  QStringList failures;
  for (const auto& line : output->output.split(u'\n')) {
    // Only lines not ending in ": ok" are kept, and only for the failure message. Pass or fail
    // rests on the exit code.
    if (!line.trimmed().isEmpty() && !line.endsWith(QStringLiteral(": ok"))) failures.append(line);
  }
  EXPECT_EQ(output->exitCode, 0) << failures.join(u'\n').toStdString();
  // 480 is the server, option and mode product from variedDocuments; the golden and other-platform
  // documents bring the current total to 490.
  EXPECT_GE(files.size(), 480);
}

// What the real cores refuse only they can tell: with TAMRIK_TEST_SING_BOX naming
// one or more of them (separated by ":"), each checks the golden documents of
// both modes, their routes included. Skipped where none is given.
TEST(SingBoxConfigCore, TheGivenCoresAcceptEveryGoldenDocument) {
  // Empty parts are dropped, so an unset variable or a stray separator adds no core.
  const QStringList cores = qEnvironmentVariable("TAMRIK_TEST_SING_BOX").split(u':', Qt::SkipEmptyParts);
  if (cores.isEmpty()) GTEST_SKIP() << "no real core given (TAMRIK_TEST_SING_BOX)";
  TempDir dir;
  for (const auto& s : goldenScenarios()) {
    const QString path = dir.file(QString::fromLatin1(s.name) + QStringLiteral(".json"));
    // Each document is written once and then checked by every listed core.
    writeAll(path, SingBoxConfigBuilder::serialize(SingBoxConfigBuilder::build(s.config(), s.attempt())));
    for (const QString& core : cores) {
      SCOPED_TRACE(core.toStdString() + " " + s.name);
      QProcess check;
      // Merged channels put the core's stdout and stderr into one readAll for the failure message.
      check.setProcessChannelMode(QProcess::MergedChannels);
      check.start(core, {QStringLiteral("check"), QStringLiteral("-c"), path});
      // A core that does not finish within 60 seconds fails the assertion and ends the test.
      ASSERT_TRUE(check.waitForFinished(60'000));
      EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    }
  }
}

// Share links as users paste them, through the importer and the settings, in both
// modes: every document passes the schema and has the form current cores need.
TEST(SingBoxConfigSchema, ShareLinksWithEverySettingPassTheCoreSchema) {
  const QString uuid = kTestUuid;
  // Share links carry base64 payloads; vmess encodes a whole JSON object this way, and ss its
  // method and password.
  const auto b64 = [](const char* text) { return encodeBase64(QByteArray(text)); };
  const std::vector<std::pair<const char*, QString>> links = {
      {"vless-reality", "vless://" + uuid +
                            "@nl1.example.net:443?security=reality&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw"
                            "&sid=6ba85179e30d4fc2&sni=www.microsoft.com&fp=chrome&flow=xtls-rprx-vision&type=tcp#R"},
      {"vless-ws", "vless://" + uuid +
                       "@ws.example.com:443?security=tls&type=ws&path=%2Fws&host=cdn.example.com&sni=cdn.example.com"
                       "&fp=HelloUnknown#WS"},
      {"vless-grpc", "vless://" + uuid + "@g.example.com:443?security=tls&type=grpc&serviceName=svc&sni=g.example.com#G"},
      {"vmess-ws", "vmess://" + b64(R"({"v":"2","ps":"VM","add":"vm.example.com","port":"443",
                                       "id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"ws","path":"/ws",
                                       "host":"vm.example.com","tls":"tls","sni":"vm.example.com"})")},
      {"trojan", "trojan://secret@tr.example.org:443?sni=tr.example.org#T"},
      {"ss-2022", "ss://" + b64("2022-blake3-aes-128-gcm:8JOcAeolsB4dhAbmOqjHBm==") + "@ss.example.com:8388#SS"},
      {"ss-aes", "ss://" + b64("aes-256-gcm:ss-password") + "@203.0.113.7:8388#SS"},
      {"hy2", "hysteria2://pw@hy.example.com:8443?obfs=salamander&obfs-password=obfs-secret&sni=hy.example.com#H"},
  };
  // These change the Profile, not the VpnConfig, so buildDesktopVpnConfig's translation from
  // profile to config is covered too.
  const std::vector<std::pair<const char*, std::function<void(Profile&)>>> settings = {
      {"default", [](Profile&) {}},
      {"gaming", [](Profile& p) { p.gamingRoutingEnabled = true; }},
      {"telegram", [](Profile& p) {
         p.telegramWsProxyEnabled = true;
         p.telegramBypassIp = QStringLiteral("198.51.100.1");
         p.telegramBypassPort = 1080;
         p.excludedApps = {QStringLiteral("Telegram.exe")};
       }},
      {"domains", [](Profile& p) {
         p.vpnIncludedDomains = {QStringLiteral("пример.рф"), QStringLiteral("münchen.de")};
         p.vpnExcludedDomains = {QStringLiteral("bücher.example")};
       }},
      {"whitelist", [](Profile& p) {
         p.appBypassMode = AppBypassMode::whitelist;
         p.prioritizedApps = {QStringLiteral("Telegram.exe")};
       }},
      {"dns-1.1.1.1", [](Profile& p) { p.advancedDnsPrimary = QStringLiteral("1.1.1.1"); }},
      {"dns-https", [](Profile& p) { p.advancedDnsPrimary = QStringLiteral("https://dns.google/dns-query"); }},
      {"dns-local", [](Profile& p) { p.advancedDnsPrimary = QStringLiteral("local"); }},
      {"dns-ipv6", [](Profile& p) { p.advancedDnsPrimary = QStringLiteral("2606:4700:4700::1111"); }},
      {"dns-tls", [](Profile& p) { p.advancedDnsPrimary = QStringLiteral("tls://dns.google"); }},
  };
  TempDir dir;
  QStringList files;
  for (const auto& [linkName, link] : links) {
    // ASSERT ends the test at the first link the importer rejects, before any validation.
    const auto server = VlessImport::parseProxyLink(link);
    ASSERT_TRUE(server) << linkName;
    for (const auto& [settingName, apply] : settings) {
      // Every setting starts from a fresh initial profile, so settings never combine.
      Profile profile = Profile::initial();
      apply(profile);
      for (const DesktopRuntimeMode mode : {DesktopRuntimeMode::proxy, DesktopRuntimeMode::tun}) {
        const QString name = QStringLiteral("%1_%2_%3").arg(linkName, settingName, toString(mode));
        const Json doc = SingBoxConfigBuilder::build(buildDesktopVpnConfig(profile, *server, mode),
                                                     mode == DesktopRuntimeMode::tun ? tunAttempt() : proxyAttempt());
        expectCurrentCoreForm(name, doc);
        const QString text = QString::fromUtf8(SingBoxConfigBuilder::serialize(doc));
        // settingName is a const char*, so it is compared through std::string to compare the text,
        // not the pointers.
        if (settingName == std::string("telegram") || settingName == std::string("whitelist")) {
          EXPECT_TRUE(text.contains(QStringLiteral("\"Telegram.exe\""))) << name.toStdString();
        }
        if (settingName == std::string("domains")) {
          // The three non-ASCII domains from the "domains" setting must appear in their IDNA ASCII
          // form in the written text.
          for (const char* ascii : {"xn--e1afmkfd.xn--p1ai", "xn--mnchen-3ya.de", "xn--bcher-kva.example"}) {
            EXPECT_TRUE(text.contains(QLatin1String(ascii))) << name.toStdString() << " " << ascii;
          }
        }
        files.append(dir.file(name + QStringLiteral(".json")));
        writeAll(files.last(), text.toUtf8());
      }
    }
  }
  const auto output = checkConfigFiles(sourceDir(), files);
  if (!output) GTEST_SKIP() << "configuration validator not found or not usable here";
  EXPECT_EQ(output->exitCode, 0) << output->output.toStdString();
  // 8 links times 10 settings times 2 modes gives 160.
  EXPECT_EQ(files.size(), 160);
}

// The core, not the schema, decides which user ids it takes: ids it reads that
// the schema's UUID pattern refuses (a UUID of no known version, the form
// without dashes, a text id it maps to a UUID itself) are written as given, and
// the schema's complaint about them is the only one.
TEST(SingBoxConfigSchema, UserIdsTheCoreReadsAreWrittenAsGivenThoughThePatternRefusesThem) {
  const char* const ids[] = {"3f1c2b6e-8a4d-0c1e-1b2a-7d5e6f8a9b0c", "3f1c2b6e8a4d4c1e9b2a7d5e6f8a9b0c",
                             "user-chosen-id"};
  TempDir dir;
  QStringList files;
  for (const char* id : ids) {
    for (const char* protocol : {"vless", "vmess"}) {
      // Both protocols are built on vmessGrpc's transport, with the encryption each protocol
      // expects.
      VpnVlessMeta v = vmessGrpc();
      v.protocol = QString::fromLatin1(protocol);
      v.encryption = QString::fromLatin1(std::string_view(protocol) == "vless" ? "none" : "auto");
      v.userId = QString::fromLatin1(id);
      const Json doc = SingBoxConfigBuilder::build(configFor(v), proxyAttempt());
      // The id reaches the first outbound unchanged.
      EXPECT_EQ(doc["outbounds"][0]["uuid"], id);
      // The running count in the name keeps the six files apart, from vless-0.json to
      // vmess-5.json.
      files.append(dir.file(QStringLiteral("%1-%2.json").arg(protocol).arg(files.size())));
      writeAll(files.last(), SingBoxConfigBuilder::serialize(doc));
    }
  }
  const auto output = checkConfigFiles(sourceDir(), files);
  if (!output) GTEST_SKIP() << "configuration validator not found or not usable here";
  // Exit code 1 is the expected outcome here, since the schema refuses these ids.
  EXPECT_EQ(output->exitCode, 1);
  QStringList problems;
  for (const auto& line : output->output.split(u'\n')) {
    // Indented lines are read as problem lines, and the text before the first colon is the path of
    // the refused value.
    if (line.startsWith(u' ')) problems.append(line.trimmed().section(u':', 0, 0));
  }
  // Exactly one problem per file, each at outbounds/0/uuid. Any other complaint, or a missing one,
  // changes the list.
  EXPECT_EQ(problems, QStringList(files.size(), QStringLiteral("outbounds/0/uuid"))) << output->output.toStdString();
}

}  // namespace
