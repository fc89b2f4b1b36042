#pragma once

#include <QString>
#include <QStringList>

#include "engine/core_config/sing_box_config_builder.h"
#include "engine/vpn/vpn_config.h"
#include "support/check_config.h"

namespace tamrik::test {

inline const QString kTestUuid = QStringLiteral("3f1c2b6e-8a4d-4c1e-9b2a-7d5e6f8a9b0c");

inline VpnConfig configFor(VpnVlessMeta v) {
  VpnConfig c;
  c.server.id = QStringLiteral("server-1");
  c.server.name = QStringLiteral("Test server");
  c.server.ipAddress = v.host;
  c.server.countryCode = QStringLiteral("NL");
  c.server.vless = std::move(v);
  c.ruAppGuardEnabled = false;
  return c;
}

inline VpnVlessMeta vlessReality() {
  VpnVlessMeta v;
  v.userId = kTestUuid;
  v.host = QStringLiteral("nl1.example.net");
  v.port = 443;
  v.flow = QStringLiteral("xtls-rprx-vision");
  v.encryption = QStringLiteral("none");
  v.security = QStringLiteral("reality");
  v.publicKey = QStringLiteral("Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw");
  v.shortId = QStringLiteral("6ba85179e30d4fc2");
  v.sni = QStringLiteral("www.microsoft.com");
  v.network = QStringLiteral("tcp");
  v.allowInsecure = false;
  v.protocol = QStringLiteral("vless");
  return v;
}

inline VpnVlessMeta trojanWs() {
  VpnVlessMeta v;
  v.userId = QStringLiteral("trojan-secret");
  v.password = QStringLiteral("trojan-secret");
  v.host = QStringLiteral("tr.example.org");
  v.port = 443;
  v.security = QStringLiteral("tls");
  v.sni = QStringLiteral("cdn.example.org");
  v.network = QStringLiteral("ws");
  v.path = QStringLiteral("ws-path");
  v.hostHeader = QStringLiteral("cdn.example.org");
  v.allowInsecure = false;
  v.protocol = QStringLiteral("trojan");
  return v;
}

inline VpnVlessMeta shadowsocks() {
  VpnVlessMeta v;
  v.userId = QStringLiteral("ss-password");
  v.password = QStringLiteral("ss-password");
  v.host = QStringLiteral("203.0.113.7");
  v.port = 8388;
  v.encryption = QStringLiteral("aes-256-gcm");
  v.protocol = QStringLiteral("shadowsocks");
  return v;
}

inline VpnVlessMeta hysteria2() {
  VpnVlessMeta v;
  v.userId = QStringLiteral("hy2-password");
  v.password = QStringLiteral("hy2-password");
  v.host = QStringLiteral("hy.example.com");
  v.port = 8443;
  v.sni = QStringLiteral("hy.example.com");
  v.allowInsecure = true;
  v.obfs = QStringLiteral("salamander");
  v.obfsPassword = QStringLiteral("obfs-secret");
  v.protocol = QStringLiteral("hysteria2");
  return v;
}

inline VpnVlessMeta vmessGrpc() {
  VpnVlessMeta v;
  v.userId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
  v.host = QStringLiteral("vm.example.com");
  v.port = 443;
  v.encryption = QStringLiteral("auto");
  v.security = QStringLiteral("tls");
  v.sni = QStringLiteral("vm.example.com");
  v.fingerprint = QStringLiteral("firefox");
  v.network = QStringLiteral("grpc");
  v.serviceName = QStringLiteral("grpc-service");
  v.allowInsecure = false;
  v.protocol = QStringLiteral("vmess");
  return v;
}

inline SingBoxAttempt proxyAttempt() {
  SingBoxAttempt a;
  a.apiPort = 19090;
  a.apiSecret = QStringLiteral("0123456789abcdef0123456789abcdef");
  a.socksPort = 10808;
  a.mode = DesktopRuntimeMode::proxy;
  a.interfaceName = QStringLiteral("tamrik-tun");
  a.stack = QStringLiteral("system");
  a.platform = CorePlatform::windows;
  return a;
}

inline SingBoxAttempt tunAttempt() {
  SingBoxAttempt a;
  a.apiPort = 19090;
  a.apiSecret = QStringLiteral("0123456789abcdef0123456789abcdef");
  a.mode = DesktopRuntimeMode::tun;
  a.tunAddresses = {QStringLiteral("100.72.57.1/24"), QStringLiteral("fd52:1a3:2b4::1/120")};
  a.interfaceName = QStringLiteral("tamrik-tun");
  a.stack = QStringLiteral("gvisor");
  a.platform = CorePlatform::windows;
  a.speedTestHost = QStringLiteral("speed.cloudflare.com");
  return a;
}

// The configuration validator next to the repository (see support/check_config.h).
inline QString findCheckConfig() { return findCheckConfig(sourceDirOr(TAMRIK_SOURCE_DIR_AT_BUILD)); }

}  // namespace tamrik::test
