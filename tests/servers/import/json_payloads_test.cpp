/*
 * Checks that VlessImport turns JSON documents into Server records with the expected VlessMeta
 * fields. The documents are whole xray configs, sing-box outbound lists, proxy lists, Shadowsocks
 * online configs and single objects. Fixture tests read files through test::importFixture and pass
 * them to parseServers. Table tests hand raw JSON straight to _parseStructured, _parseVmessJson or
 * the value readers, so each reading rule is pinned down on its own: where each layout keeps its
 * transport, how out-of-range ports are handled, and how loose scalars become strings, integers or
 * booleans. Table rows stream their input into each failure message, so a broken row can be found.
 */
#include <gtest/gtest.h>

#include "import_test_support.h"
#include "servers/import/vless_import.h"

using namespace tamrik;

namespace {
// Reads a literal as UTF-8, since expected names below carry non-ASCII text such as flag emoji.
QString u8(const char* s) { return QString::fromUtf8(s); }

// Assumes the server has its vless part; each use comes after an assertion that the server exists.
const VlessMeta& meta(const Server& s) { return *s.vless; }
}  // namespace

// One xray config should give exactly one xray-core server with its Reality key, short id, flow
// and SNI, and a plain tcp network.
TEST(JsonPayloads, XrayRealityConfigGivesOneServerNamedAfterRemarks) {
  const auto servers = VlessImport::parseServers(test::importFixture(u8("xray_reality.json")));
  ASSERT_EQ(servers.size(), 1);
  const Server& s = servers[0];
  EXPECT_EQ(s.name, u8("Finland Reality"));
  EXPECT_EQ(s.countryCode, u8("FI"));
  EXPECT_EQ(s.coreType, CoreType::xray);
  EXPECT_EQ(meta(s).protocol, u8("vless"));
  EXPECT_EQ(meta(s).security, u8("reality"));
  EXPECT_EQ(meta(s).host, u8("fi.example.net"));
  EXPECT_EQ(meta(s).port, 443);
  EXPECT_EQ(meta(s).flow, u8("xtls-rprx-vision"));
  EXPECT_EQ(meta(s).publicKey, u8("pUbKeY"));
  EXPECT_EQ(meta(s).shortId, u8("6ba85179e30d4fc2"));
  EXPECT_EQ(meta(s).sni, u8("www.example.org"));
  EXPECT_EQ(meta(s).network, u8("tcp"));
}

// An outbound's "settings" entries are part of it: one outbound, one server,
// with the outbound's transport and name of the TLS peer.
TEST(JsonPayloads, XrayOutboundGivesOneServerWithItsTransportAndSni) {
  // An unset path in a row means the reader must leave path unset, which is not the same as an
  // empty string.
  const struct {
    const char* fixture;
    const char* protocol;
    const char* network;
    const char* sni;
    std::optional<QString> path;
  } cases[] = {
      {"xray_trojan_ws.json", "trojan", "ws", "cdn.example.org", u8("/tr-ws")},
      {"xray_reality.json", "vless", "tcp", "www.example.org", std::nullopt},
  };
  // Each fixture is parsed on its own, so a count other than one shows which file split or merged
  // its outbound.
  for (const auto& c : cases) {
    const auto servers = VlessImport::parseServers(test::importFixture(u8(c.fixture)));
    ASSERT_EQ(servers.size(), 1) << c.fixture;
    const VlessMeta& m = meta(servers[0]);
    EXPECT_EQ(m.protocol, u8(c.protocol)) << c.fixture;
    EXPECT_EQ(m.network, u8(c.network)) << c.fixture;
    EXPECT_EQ(m.sni, u8(c.sni)) << c.fixture;
    EXPECT_EQ(m.path, c.path) << c.fixture;
  }
  // The trojan fixture is read again for fields the table does not cover: its name, a Host header
  // equal to its SNI, and security tls.
  const auto trojan = VlessImport::parseServers(test::importFixture(u8("xray_trojan_ws.json")));
  ASSERT_EQ(trojan.size(), 1);
  EXPECT_EQ(trojan[0].name, u8("Netherlands WS"));
  EXPECT_EQ(meta(trojan[0]).hostHeader, u8("cdn.example.org"));
  EXPECT_EQ(meta(trojan[0]).security, u8("tls"));
}

// Where each layout keeps its transport: sing-box's "network" is tcp/udp and the
// transport sits in "transport"."type"; xray and the VMess object name it.
TEST(JsonPayloads, TransportOfEachLayout) {
  // Worked cases: a sing-box "http" transport becomes "h2" and its host list joins as
  // "a.example.com,b.example.com". "tcp,udp" with no transport object gives "tcp". An xray "http"
  // network also becomes "h2", and its unrelated httpupgradeSettings leave path and host unset. A
  // gRPC transport's service_name does not count as a path.
  const struct {
    const char* json;
    const char* network;
    std::optional<QString> path;
    std::optional<QString> host;
  } cases[] = {
      {R"({"type":"vless","server":"v.example.com","server_port":443,"uuid":"u","network":"tcp",
           "transport":{"type":"ws","path":"/w","headers":{"Host":"cdn.example.com"}}})",
       "ws", u8("/w"), u8("cdn.example.com")},
      {R"({"type":"vmess","server":"v.example.com","server_port":443,"uuid":"u","network":"udp",
           "transport":{"type":"grpc","service_name":"svc"}})",
       "grpc", std::nullopt, std::nullopt},
      {R"({"type":"trojan","server":"t.example.com","server_port":443,"password":"p","network":"tcp",
           "transport":{"type":"http","host":["a.example.com","b.example.com"],"path":"/h2"}})",
       "h2", u8("/h2"), u8("a.example.com,b.example.com")},
      {R"({"type":"vless","server":"v.example.com","server_port":443,"uuid":"u","network":"tcp,udp"})", "tcp",
       std::nullopt, std::nullopt},
      {R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":443,"users":[{"id":"u"}]}]},
           "streamSettings":{"network":"h2","security":"tls",
                             "httpSettings":{"host":["h2.example.com"],"path":"/xh"}}})",
       "h2", u8("/xh"), u8("h2.example.com")},
      {R"({"protocol":"vmess","settings":{"vnext":[{"address":"x.example.com","port":443,
           "users":[{"id":"u","alterId":0}]}]},"streamSettings":{"network":"http","httpupgradeSettings":{}}})",
       "h2", std::nullopt, std::nullopt},
      {R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":443,"users":[{"id":"u"}]}]},
           "streamSettings":{"network":"httpupgrade","httpupgradeSettings":{"host":"up.example.com","path":"/up"}}})",
       "httpupgrade", u8("/up"), u8("up.example.com")},
      {R"({"protocol":"vless","settings":{"vnext":[{"address":"x.example.com","port":443,"users":[{"id":"u"}]}]},
           "streamSettings":{"network":"kcp"}})",
       "kcp", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // _parseStructured takes raw JSON text, so these rows skip fixture loading and test the object
    // reader alone.
    const auto servers = VlessImport::_parseStructured(u8(c.json));
    ASSERT_EQ(servers.size(), 1) << c.json;
    EXPECT_EQ(meta(servers[0]).network, u8(c.network)) << c.json;
    EXPECT_EQ(meta(servers[0]).path, c.path) << c.json;
    EXPECT_EQ(meta(servers[0]).hostHeader, c.host) << c.json;
  }
}

// The common VMess share format writes a gRPC service name under "path".
TEST(VmessObject, GrpcServiceNameComesFromPathWhenNoServiceNameKey) {
  // Worked cases: when there is no serviceName key, the service name is taken from "path", and
  // path keeps its value as well. An explicit serviceName wins. "gun" is read as grpc. A ws object
  // gets no service name, and grpc with no path leaves both fields unset.
  const struct {
    const char* json;
    const char* network;
    std::optional<QString> serviceName;
    std::optional<QString> path;
  } cases[] = {
      {R"({"add":"v.example.com","port":"443","id":"u","aid":"0","net":"grpc","path":"mygrpc"})", "grpc",
       u8("mygrpc"), u8("mygrpc")},
      {R"({"add":"v.example.com","port":"443","id":"u","aid":"0","net":"grpc","path":"mygrpc","serviceName":"own"})",
       "grpc", u8("own"), u8("mygrpc")},
      {R"({"add":"v.example.com","port":"443","id":"u","aid":"0","net":"gun","path":"legacy"})", "grpc",
       u8("legacy"), u8("legacy")},
      {R"({"add":"v.example.com","port":"443","id":"u","aid":"0","net":"ws","path":"/ws"})", "ws", std::nullopt,
       u8("/ws")},
      {R"({"add":"v.example.com","port":"443","id":"u","aid":"0","net":"grpc"})", "grpc", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The literal is assumed to parse. The second argument is the context name, and none is given
    // here.
    const auto server = VlessImport::_parseVmessJson(*parseJson(QByteArray(c.json)), std::nullopt);
    ASSERT_TRUE(server) << c.json;
    EXPECT_EQ(meta(*server).network, u8(c.network)) << c.json;
    EXPECT_EQ(meta(*server).serviceName, c.serviceName) << c.json;
    EXPECT_EQ(meta(*server).path, c.path) << c.json;
  }
}

// The fixture's six outbounds are expected in file order, so each index below names one outbound.
TEST(JsonPayloads, SingBoxOutboundsKeepTlsRealityAndTransport) {
  const auto servers = VlessImport::parseServers(test::importFixture(u8("singbox.json")));
  ASSERT_EQ(servers.size(), 6);

  const VlessMeta& vless = meta(servers[0]);
  EXPECT_EQ(servers[0].name, u8("NL Reality"));
  EXPECT_EQ(vless.security, u8("reality"));
  EXPECT_EQ(vless.publicKey, u8("RealityKey"));
  EXPECT_EQ(vless.shortId, u8("0123abcd"));
  EXPECT_EQ(vless.sni, u8("www.example.com"));
  EXPECT_EQ(vless.fingerprint, u8("firefox"));
  EXPECT_EQ(vless.network, u8("tcp"));  // "type": "vless" is the protocol, not the transport
  EXPECT_EQ(vless.port, 443);

  const VlessMeta& vmess = meta(servers[1]);
  EXPECT_EQ(vmess.protocol, u8("vmess"));
  EXPECT_EQ(vmess.security, u8("tls"));
  EXPECT_EQ(vmess.encryption, u8("auto"));
  EXPECT_EQ(vmess.network, u8("ws"));
  EXPECT_EQ(vmess.path, u8("/ray"));
  EXPECT_EQ(vmess.hostHeader, u8("cdn.example.com"));
  EXPECT_EQ(vmess.sni, u8("cdn.example.com"));
  // The outbound's switch to skip certificate checks is kept as true. It is not dropped just
  // because the tls object also names a server.
  EXPECT_EQ(vmess.allowInsecure, true);
  EXPECT_EQ(vmess.port, 8443);

  const VlessMeta& trojan = meta(servers[2]);
  EXPECT_EQ(trojan.protocol, u8("trojan"));
  EXPECT_EQ(trojan.security, u8("tls"));
  EXPECT_EQ(trojan.sni, u8("grpc.example.com"));
  EXPECT_EQ(trojan.network, u8("grpc"));
  EXPECT_EQ(trojan.serviceName, u8("TunService"));

  const VlessMeta& ss = meta(servers[3]);
  EXPECT_EQ(ss.protocol, u8("shadowsocks"));
  EXPECT_EQ(ss.port, 8389);
  EXPECT_EQ(ss.encryption, u8("2022-blake3-aes-128-gcm"));
  // Shadowsocks carries no TLS, so allowInsecure stays unset rather than false, and toJson writes
  // it as null.
  EXPECT_EQ(ss.allowInsecure, std::nullopt);
  EXPECT_EQ(servers[3].toJson()["vless"]["allowInsecure"], nullptr);

  const VlessMeta& hy2 = meta(servers[4]);
  EXPECT_EQ(hy2.protocol, u8("hysteria2"));
  EXPECT_EQ(hy2.port, 8443);
  EXPECT_EQ(hy2.sni, u8("jp.example.com"));
  EXPECT_EQ(hy2.obfs, u8("salamander"));
  EXPECT_EQ(hy2.obfsPassword, u8("obfs-pass"));
  // The Hysteria2 outbound's country code is expected to be JP.
  EXPECT_EQ(servers[4].countryCode, u8("JP"));

  // A switched-off tls object leaves the server without TLS.
  EXPECT_EQ(meta(servers[5]).security, std::nullopt);
}

// The stored name keeps its leading flag emoji. displayName drops it, and resolvedCountryCode is
// expected to give DE for it.
TEST(JsonPayloads, ProxyListGivesItsServersWithTlsAndTransport) {
  const auto servers = VlessImport::parseServers(test::importFixture(u8("proxy_list.json")));
  ASSERT_EQ(servers.size(), 6);
  EXPECT_EQ(servers[0].name, u8("🇩🇪 Frankfurt WS"));
  EXPECT_EQ(servers[0].displayName(), u8("Frankfurt WS"));
  EXPECT_EQ(servers[0].resolvedCountryCode(), u8("DE"));
  EXPECT_EQ(meta(servers[0]).security, u8("tls"));
  EXPECT_EQ(meta(servers[0]).network, u8("ws"));
  EXPECT_EQ(meta(servers[0]).path, u8("/vless"));
  EXPECT_EQ(meta(servers[0]).hostHeader, u8("fra-cdn.example.com"));
  EXPECT_EQ(meta(servers[0]).sni, u8("fra-cdn.example.com"));
  EXPECT_EQ(meta(servers[0]).fingerprint, u8("safari"));

  EXPECT_EQ(meta(servers[1]).security, u8("reality"));
  EXPECT_EQ(meta(servers[1]).publicKey, u8("ListKey"));
  EXPECT_EQ(meta(servers[1]).shortId, u8("ab12"));
  // The Reality entry also carries a country code, US.
  EXPECT_EQ(servers[1].countryCode, u8("US"));

  EXPECT_EQ(servers[2].name, u8("Trojan Latvia"));
  EXPECT_EQ(meta(servers[2]).protocol, u8("trojan"));
  EXPECT_EQ(meta(servers[2]).sni, u8("lv-sni.example.net"));
  // The Trojan entry's own switch to skip certificate checks comes through as true.
  EXPECT_EQ(meta(servers[2]).allowInsecure, true);

  EXPECT_EQ(meta(servers[3]).protocol, u8("shadowsocks"));
  EXPECT_EQ(meta(servers[3]).encryption, u8("aes-256-gcm"));

  EXPECT_EQ(meta(servers[4]).protocol, u8("vmess"));
  EXPECT_EQ(meta(servers[4]).security, u8("tls"));
  EXPECT_EQ(meta(servers[4]).network, u8("grpc"));
  EXPECT_EQ(meta(servers[4]).serviceName, u8("svc"));

  EXPECT_EQ(meta(servers[5]).protocol, u8("hysteria2"));
  EXPECT_EQ(meta(servers[5]).obfsPassword, u8("ob"));
}

// Shadowsocks online configs go to the sing-box core, and each id is expected to begin with "ss_".
TEST(JsonPayloads, ShadowsocksOnlineConfigGivesShadowsocksServers) {
  const auto servers = VlessImport::parseServers(test::importFixture(u8("ss_online_config.json")));
  ASSERT_EQ(servers.size(), 2);
  for (const auto& s : servers) {
    EXPECT_EQ(meta(s).protocol, u8("shadowsocks"));
    EXPECT_EQ(s.coreType, CoreType::singBox);
    EXPECT_TRUE(s.id.startsWith(u8("ss_")));
  }
  EXPECT_EQ(servers[0].name, u8("Bulgaria 1"));
  EXPECT_EQ(servers[0].countryCode, u8("BG"));
  EXPECT_EQ(meta(servers[1]).port, 8389);
  EXPECT_EQ(meta(servers[1]).encryption, u8("aes-256-gcm"));
}

// Worked cases: a port of 443.9 truncates to 443. A port of 1e30 is treated as no port, so the
// default 443 stands, while 0 and 70000 reject the object. "h.example.com:8443" overrides
// server_port 443. A vless object without a uuid, or an ss object without a method, gives nothing.
// An untyped object with both a cipher and a password reads as Shadowsocks; with a password alone
// it reads as Trojan on 443.
TEST(JsonPayloads, SmallObjects) {
  const struct {
    const char* json;
    int count;
    const char* protocol;
    const char* host;
    int port;
  } cases[] = {
      // A Hysteria2 address with its own port overrides server_port; the split host is the address.
      {R"({"type":"hysteria2","server":"h.example.com:8443","server_port":443,"password":"p"})", 1, "hysteria2",
       "h.example.com", 8443},
      {R"({"type":"shadowsocks","server":"s.example.com","server_port":"9000","method":"aes-128-gcm","password":"p"})",
       1, "shadowsocks", "s.example.com", 9000},
      {R"({"name":"Clash","type":"trojan","server":"t.example.com","port":443.9,"password":"p","sni":"x"})", 1, "trojan",
       "t.example.com", 443},
      // A bare v2rayN VMess object is no proxy on its own.
      {R"({"add":"v.example.com","port":"443","id":"u","aid":"0"})", 0, "", "", 0},
      // Ports outside 1..65535 give no server.
      {R"({"type":"trojan","server":"t.example.com","port":0,"password":"p"})", 0, "", "", 0},
      {R"({"type":"vless","server":"v.example.com","port":1e30,"uuid":"u"})", 1, "vless", "v.example.com", 443},
      {R"({"type":"vless","server":"v.example.com","port":70000,"uuid":"u"})", 0, "", "", 0},
      {R"({"type":"hy2","server":"h.example.com:99999","password":"p"})", 0, "", "", 0},
      // Required parts missing.
      {R"({"type":"vless","server":"v.example.com"})", 0, "", "", 0},
      {R"({"type":"ss","server":"s.example.com","password":"p"})", 0, "", "", 0},
      // Shadowsocks shape without a type: method and password win over Trojan.
      {R"({"server":"s.example.com","port":8388,"password":"p","cipher":"aes-256-gcm"})", 1, "shadowsocks",
       "s.example.com", 8388},
      {R"({"server":"t.example.com","password":"p"})", 1, "trojan", "t.example.com", 443},
  };
  for (const auto& c : cases) {
    const auto servers = VlessImport::_parseStructured(u8(c.json));
    ASSERT_EQ(servers.size(), c.count) << c.json;
    // Rows expecting no server hold empty fields that are never compared.
    if (c.count == 0) continue;
    EXPECT_EQ(meta(servers[0]).protocol, u8(c.protocol)) << c.json;
    EXPECT_EQ(meta(servers[0]).host, u8(c.host)) << c.json;
    // ipAddress must equal the split host, so for "h.example.com:8443" it holds no port part.
    EXPECT_EQ(servers[0].ipAddress, u8(c.host)) << c.json;
    EXPECT_EQ(meta(servers[0]).port, c.port) << c.json;
  }
}

// A single document holds one key per kind of JSON value, so each reader can be fed every kind
// from the same object.
TEST(JsonPayloads, ValueReaders) {
  const Json j = *parseJson(QByteArray(R"({"i":443,"d":1.0,"f":2.5,"b":true,"l":["h2","http/1.1"],"o":{"k":1},
                                           "n":null,"s":"  NULL ","e":"  ","t":" -12 ","x":"12a"})"));
  // A missing key is passed as nullptr, the same way a reader sees an absent field.
  auto sv = [&](const char* k) { return VlessImport::_stringValue(j.contains(k) ? &j[k] : nullptr); };
  EXPECT_EQ(sv("i"), u8("443"));
  // Numbers keep their JSON spelling, so 1.0 stays "1.0" rather than becoming "1".
  EXPECT_EQ(sv("d"), u8("1.0"));
  EXPECT_EQ(sv("f"), u8("2.5"));
  EXPECT_EQ(sv("b"), u8("true"));
  // Arrays and objects are rendered with brackets and ", " separators instead of being refused.
  EXPECT_EQ(sv("l"), u8("[h2, http/1.1]"));
  EXPECT_EQ(sv("o"), u8("{k: 1}"));
  EXPECT_EQ(sv("n"), std::nullopt);
  // A padded "NULL", a blank string and a JSON null all read as no value.
  EXPECT_EQ(sv("s"), std::nullopt);
  EXPECT_EQ(sv("e"), std::nullopt);
  EXPECT_EQ(sv("missing"), std::nullopt);
  // The first readable candidate wins: "12a" and true are skipped, and " -12 " is trimmed to give
  // -12.
  EXPECT_EQ(VlessImport::_intValues({&j["x"], &j["b"], &j["t"]}, 7), -12);
  // A fractional number is truncated, so 2.5 gives 2.
  EXPECT_EQ(VlessImport::_intValues({&j["f"]}, 7), 2);
  // When no candidate is readable, the fallback 7 is returned.
  EXPECT_EQ(VlessImport::_intValues({&j["x"]}, 7), 7);
  // Non-zero numbers such as 2.5 and 443 read as true. Unreadable text and a null pointer give no
  // value.
  EXPECT_EQ(VlessImport::_parseBoolObject(&j["f"]), true);
  EXPECT_EQ(VlessImport::_parseBoolObject(&j["i"]), true);
  EXPECT_EQ(VlessImport::_parseBoolObject(&j["x"]), std::nullopt);
  EXPECT_EQ(VlessImport::_parseBoolObject(nullptr), std::nullopt);
}
