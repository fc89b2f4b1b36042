// Whole documents: golden files pin the exact bytes, and the core's configuration
// schema checks every shape the builder can write.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>

#include "config_fixtures.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace tamrik::test;

namespace {

struct Scenario {
  const char* name;
  std::function<VpnConfig()> config;
  std::function<SingBoxAttempt()> attempt;
};

VpnConfig proxyRealityWithDefaults() {
  VpnConfig c = configFor(vlessReality());
  c.server.vless.fingerprint.reset();  // a link without "fp": uTLS still comes in
  c.ruAppGuardEnabled = true;
  c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, false);
  return c;
}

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

VpnConfig withServer(VpnVlessMeta v) { return configFor(std::move(v)); }

const std::vector<Scenario>& goldenScenarios() {
  static const std::vector<Scenario> scenarios = {
      {"proxy_vless_reality", proxyRealityWithDefaults, proxyAttempt},
      {"tun_gaming_telegram", tunGamingTelegram, tunAttempt},
      {"proxy_whitelist", whitelistMode, proxyAttempt},
      {"proxy_trojan_ws", [] { return withServer(trojanWs()); }, proxyAttempt},
      {"proxy_shadowsocks", [] { return withServer(shadowsocks()); }, proxyAttempt},
      {"tun_hysteria2_obfs", [] { return withServer(hysteria2()); }, tunAttempt},
      {"proxy_vmess_grpc", [] { return withServer(vmessGrpc()); }, proxyAttempt},
  };
  return scenarios;
}

QString sourceDir() {
  const QString fromEnv = qEnvironmentVariable("TAMRIK_SOURCE_DIR");
  return fromEnv.isEmpty() ? QStringLiteral(TAMRIK_SOURCE_DIR_AT_BUILD) : fromEnv;
}

QString goldenPath(const char* name) {
  return QDir(sourceDir()).filePath(QStringLiteral("tests/data/config/%1.json").arg(name));
}

TEST(SingBoxConfigGolden, DocumentsMatchTheirGoldenFilesByteForByte) {
  const bool update = qEnvironmentVariableIsSet("TAMRIK_UPDATE_GOLDEN");
  for (const auto& s : goldenScenarios()) {
    SCOPED_TRACE(s.name);
    const QByteArray actual = SingBoxConfigBuilder::serialize(SingBoxConfigBuilder::build(s.config(), s.attempt()));
    if (update) writeAll(goldenPath(s.name), actual);
    QFile file(goldenPath(s.name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << goldenPath(s.name).toStdString();
    EXPECT_EQ(file.readAll().toStdString(), actual.toStdString());
  }
}

// Every protocol, both modes, and the options that change the document's shape.
std::vector<std::pair<QString, Json>> variedDocuments() {
  std::vector<std::pair<QString, Json>> docs;
  const std::vector<std::pair<const char*, VpnVlessMeta>> servers = [] {
    std::vector<std::pair<const char*, VpnVlessMeta>> list = {
        {"vless-reality", vlessReality()}, {"trojan-ws", trojanWs()},   {"ss", shadowsocks()},
        {"hy2", hysteria2()},              {"vmess-grpc", vmessGrpc()},
    };
    VpnVlessMeta v = trojanWs();
    v.protocol = QStringLiteral("vless");
    v.userId = QStringLiteral("not-a-uuid");
    v.network = QStringLiteral("httpupgrade");
    list.emplace_back("vless-httpupgrade-text-id", v);
    v.network = QStringLiteral("h2");
    list.emplace_back("vless-h2", v);
    v.network = QStringLiteral("quic");
    list.emplace_back("vless-quic", v);
    v.network = QStringLiteral("websocket");
    v.protocol = QStringLiteral("vmess");
    v.encryption = QStringLiteral("");
    list.emplace_back("vmess-websocket", v);
    VpnVlessMeta plain;
    plain.protocol = QStringLiteral("ss");
    list.emplace_back("no-connection-block", plain);
    VpnVlessMeta bare;
    bare.userId = kTestUuid;
    bare.host = QStringLiteral("2001:db8::5");
    list.emplace_back("vless-plain-ipv6", bare);
    return list;
  }();
  const std::vector<std::pair<const char*, std::function<void(VpnConfig&)>>> options = {
      {"plain", [](VpnConfig&) {}},
      {"guard-mtu", [](VpnConfig& c) {
         c.ruAppGuardEnabled = true;
         c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, false);
       }},
      {"telegram-disguise", [](VpnConfig& c) {
         c.ruAppGuardEnabled = true;
         c.telegramWsProxyEnabled = true;
         c.telegramBypassIp = QStringLiteral("::1");
       }},
      {"telegram-domain-bypass", [](VpnConfig& c) {
         c.telegramWsProxyEnabled = true;
         c.telegramBypassIp = QStringLiteral("Proxy.Example.COM");
         c.telegramBypassPort = 9050;
         c.listenPort = 0;
       }},
      {"whitelist-empty", [](VpnConfig& c) {
         c.appBypassMode = VpnAppBypassMode::whitelist;
         c.ruAppGuardEnabled = true;
         c.domainMtuProfiles = buildDefaultDomainMtuProfiles(1450, true);
       }},
      {"lists-dns-doh", [](VpnConfig& c) {
         c.excludedApps = {QStringLiteral("steam.exe"), QStringLiteral("com.valve.steam")};
         c.vpnIncludedDomains = {QStringLiteral("*.example.com"), QStringLiteral("localhost")};
         c.vpnExcludedDomains = {QStringLiteral("bank.example")};
         c.dnsSettings.primary = QStringLiteral("https://dns.google/dns-query");
         c.dnsSettings.secondary = QStringLiteral("HTTPS://[2606:4700::1111]:8443");
       }},
      {"dns-domains", [](VpnConfig& c) {
         c.dnsSettings.primary = QStringLiteral("tls://dns.google");
         c.dnsSettings.secondary = QStringLiteral("LoCaL");
       }},
      {"dns-odd", [](VpnConfig& c) {
         c.dnsSettings.primary = QStringLiteral("h3://dns.example/dns-query");
         c.dnsSettings.secondary = QStringLiteral("::ffff:1.2.3.4");
         c.gamingRoutingEnabled = true;
       }},
      {"https-ip", [](VpnConfig& c) {
         c.dnsSettings.primary = QStringLiteral("https://1.1.1.1");
         c.dnsSettings.secondary = QStringLiteral("quic://dns.adguard.com");
       }},
  };
  for (const auto& [serverName, meta] : servers) {
    for (const auto& [optionName, apply] : options) {
      for (const bool tun : {false, true}) {
        VpnConfig c = configFor(meta);
        apply(c);
        const SingBoxAttempt a = tun ? tunAttempt() : proxyAttempt();
        const QString name = QStringLiteral("%1_%2_%3").arg(serverName, optionName, tun ? "tun" : "proxy");
        docs.emplace_back(name, SingBoxConfigBuilder::build(c, a));
      }
    }
  }
  for (const auto& s : goldenScenarios()) {
    docs.emplace_back(QString::fromLatin1(s.name), SingBoxConfigBuilder::build(s.config(), s.attempt()));
  }
  // The other platform's process names and an attempt without interface name.
  SingBoxAttempt other = tunAttempt();
  other.platform = CorePlatform::other;
  other.interfaceName = QStringLiteral("  ");
  other.stack = QStringLiteral("mixed");
  docs.emplace_back(QStringLiteral("other-platform"), SingBoxConfigBuilder::build(whitelistMode(), other));
  return docs;
}

TEST(SingBoxConfigSchema, EveryGeneratedDocumentPassesTheCoreSchema) {
  const QString checker = findCheckConfig();
  if (checker.isEmpty()) GTEST_SKIP() << "configuration validator not found";
  TempDir dir;
  QStringList files;
  for (const auto& [name, doc] : variedDocuments()) {
    const QString path = dir.file(name + QStringLiteral(".json"));
    writeAll(path, SingBoxConfigBuilder::serialize(doc));
    files.append(path);
  }
  const auto [exitCode, output] = runCheckConfig(checker, files);
  if (exitCode == 2) GTEST_SKIP() << "validator cannot run here: " << output.toStdString();
  QStringList failures;
  for (const auto& line : output.split(u'\n')) {
    if (!line.trimmed().isEmpty() && !line.endsWith(QStringLiteral(": ok"))) failures.append(line);
  }
  EXPECT_EQ(exitCode, 0) << failures.join(u'\n').toStdString();
  EXPECT_GE(files.size(), 200);
}

}  // namespace
