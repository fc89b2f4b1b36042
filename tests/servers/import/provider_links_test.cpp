// Links and payloads in the forms current panels (3x-ui, Marzban), `hysteria
// share` and Xray's own configurations write them.
#include <gtest/gtest.h>

#include "common/text.h"
#include "import_test_support.h"
#include "servers/import/share_uri.h"
#include "servers/import/vless_import.h"
#include "servers/models/proxy_protocol.h"

using namespace tamrik;

namespace {

// Builds a QString from a UTF-8 literal, so non-ASCII hosts and names in the cases compare as the
// parser sees them.
QString u8(const char* s) { return QString::fromUtf8(s); }

// Turns inclusive first/last pairs into the PortRange list the parser stores in serverPorts. An
// empty initializer list gives an empty list, which is what a link with a single port must yield.
QList<PortRange> ranges(std::initializer_list<std::pair<int, int>> list) {
  QList<PortRange> out;
  for (const auto& [first, last] : list) out.append({first, last});
  return out;
}

}  // namespace

TEST(Hysteria2Ports, ListsAndRunsAreReadAndMalformedOnesFailTheLink) {
  const struct {
    const char* link;
    bool reads;
    int port;
    QList<PortRange> ports;
  } cases[] = {
      {"hysteria2://auth@h.example.com:20000-50000/?sni=h.example.com", true, 20000, ranges({{20000, 50000}})},
      {"hy2://auth@h.example.com:443,20000-30000/", true, 443, ranges({{443, 443}, {20000, 30000}})},
      {"hy2://auth@h.example.com:1000,2000,3000-3000", true, 1000, ranges({{1000, 1000}, {2000, 2000}, {3000, 3000}})},
      {"hy2://auth@[2001:db8::1]:443,8443", true, 443, ranges({{443, 443}, {8443, 8443}})},
      // "mport" adds to the link's own port, or to its list.
      {"hy2://auth@h.example.com:443?mport=20000-30000", true, 443, ranges({{443, 443}, {20000, 30000}})},
      {"hy2://auth@h.example.com?mport=5000,6000-7000", true, 443, ranges({{443, 443}, {5000, 5000}, {6000, 7000}})},
      {"hy2://auth@h.example.com:1-2?mport=3-4", true, 1, ranges({{1, 2}, {3, 4}})},
      {"hy2://auth@h.example.com:443?mport=", true, 443, {}},
      // One port is no list.
      {"hy2://auth@h.example.com:8443", true, 8443, {}},
      // Malformed lists still fail the link.
      {"hy2://auth@h.example.com:30000-20000", false, 0, {}},
      {"hy2://auth@h.example.com:443,,8443", false, 0, {}},
      {"hy2://auth@h.example.com:443,/", false, 0, {}},
      {"hy2://auth@h.example.com:-8443", false, 0, {}},
      {"hy2://auth@h.example.com:0-100", false, 0, {}},
      {"hy2://auth@h.example.com:20000-70000", false, 0, {}},
      {"hy2://auth@h.example.com:20000-", false, 0, {}},
      {"hy2://auth@h.example.com:2a-3", false, 0, {}},
      {"hy2://auth@h.example.com:443?mport=9-1", false, 0, {}},
      // Other schemes keep the one-port authority rule.
      {"vless://11111111-2222-3333-4444-555555555555@h.example.com:443,8443", false, 0, {}},
      {"trojan://p@h.example.com:20000-30000", false, 0, {}},
  };
  // ASSERT_EQ stops the test at the first link whose read result is wrong, and the link text is
  // streamed into the failure message so the case can be found.
  for (const auto& c : cases) {
    const auto server = VlessImport::parseProxyLink(u8(c.link));
    ASSERT_EQ(server.has_value(), c.reads) << c.link;
    // Links expected to fail have no fields to compare.
    if (!server) continue;
    EXPECT_EQ(server->vless->port, c.port) << c.link;
    // The whole list is compared, order included, so the authority's ports must come before those
    // added by "mport".
    EXPECT_EQ(server->vless->serverPorts, c.ports) << c.link;
  }
}

// The id must depend only on the first port, so adding hopping ports never turns a stored server
// into a new one.
TEST(Hysteria2Ports, TheFirstPortStandsForTheListInTheId) {
  // Read before without its "mport", the same server keeps its id.
  const auto one = VlessImport::parseProxyLink(u8("hy2://auth@h.example.com:443?sni=s.example.com#HY"));
  // The same server written three ways: one port, one port plus "mport", and a port list in the
  // authority.
  const auto hopping = VlessImport::parseProxyLink(u8("hy2://auth@h.example.com:443?sni=s.example.com&mport=2000-3000#HY"));
  const auto list = VlessImport::parseProxyLink(u8("hy2://auth@h.example.com:443,2000-3000?sni=s.example.com#HY"));
  ASSERT_TRUE(one && hopping && list);
  EXPECT_EQ(hopping->id, one->id);
  EXPECT_EQ(list->id, one->id);
  // A single port leaves serverPorts empty rather than holding a one-element list.
  EXPECT_TRUE(one->vless->serverPorts.isEmpty());
  // The record's form names the list only where there is one.
  EXPECT_FALSE(one->toJson()["vless"].contains("serverPorts"));
  // In JSON each range is a string: a single port is written alone ("443") and a run as
  // "first-last".
  EXPECT_EQ(list->toJson()["vless"]["serverPorts"], (Json{"443", "2000-3000"}));
}

// Each case gives the host expected after percent-decoding, or nullptr when the link must be
// rejected.
TEST(LinkHosts, AnEscapedHostIsDecodedBeforeItIsCheckedAndStored) {
  const struct {
    const char* link;
    const char* host;  // nullptr: no server
  } cases[] = {
      {"vless://11111111-2222-3333-4444-555555555555@%31%32%37.0.0.1:443#A", "127.0.0.1"},
      {"trojan://p@Host.%45xample.com:443#A", "host.example.com"},
      {"hy2://p@%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84:443", "пример.рф"},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0@%31.2.3.4:8388#A", "1.2.3.4"},
      // A stray "%" stays as it is.
      {"trojan://p@h%zz.example.com:443", "h%zz.example.com"},
      // What the escape stands for is checked: a control character, white space
      // or a colon in the host fails the link.
      {"vless://11111111-2222-3333-4444-555555555555@h%0A.example.com:443", nullptr},
      {"trojan://p@h%20x.example.com:443", nullptr},
      {"trojan://p@h%3A80.example.com:443", nullptr},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0@h%0A.example.com:8388#A", nullptr},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0@h%3C.example.com:8388#A", nullptr},
      // Escapes that are no UTF-8 fail it too.
      {"trojan://p@h%FF.example.com:443", nullptr},
  };
  // Whether a server is produced must match whether a host is expected.
  for (const auto& c : cases) {
    const auto server = VlessImport::parseProxyLink(u8(c.link));
    ASSERT_EQ(server.has_value(), c.host != nullptr) << c.link;
    if (!server) continue;
    // The decoded host is also lower-cased: "Host.%45xample.com" becomes "host.example.com". A
    // Unicode host is kept in Unicode form, not turned into an ASCII-compatible form.
    EXPECT_EQ(server->vless->host, u8(c.host)) << c.link;
    // The same decoded host must land in both the VLESS metadata and the server's ipAddress field.
    EXPECT_EQ(server->ipAddress, u8(c.host)) << c.link;
  }
  // A host without escapes keeps its id.
  const auto plain = VlessImport::parseProxyLink(u8("trojan://p@127.0.0.1:443#A"));
  const auto escaped = VlessImport::parseProxyLink(u8("trojan://p@%31%32%37.0.0.1:443#A"));
  ASSERT_TRUE(plain && escaped);
  EXPECT_EQ(escaped->id, plain->id);
}

// A link that fills its whole line keeps spaces, apostrophes, quotes and parentheses in its name.
// A link found inside running text stops at the first space or quote.
TEST(LinkNames, ALineFillingLinkKeepsApostrophesAndQuotesInRunningTextItStops) {
  const struct {
    const char* text;
    QStringList links;
  } cases[] = {
      {"vless://u@h.example.com:443#Bob's Server (Paris)", {u8("vless://u@h.example.com:443#Bob's Server (Paris)")}},
      {"  trojan://p@h.example.com:443#The \"Fast\" one  \n", {u8("trojan://p@h.example.com:443#The \"Fast\" one")}},
      {"ss://x@h:1#It's\nhy2://p@h:2#Joe's", {u8("ss://x@h:1#It's"), u8("hy2://p@h:2#Joe's")}},
      // Another link after white space still ends the first; an angle bracket too.
      {"vless://u@a.example.com#Bob's vless://u@b.example.com#Two",
       {u8("vless://u@a.example.com#Bob's"), u8("vless://u@b.example.com#Two")}},
      {"vless://u@a.example.com#A<br>", {u8("vless://u@a.example.com#A")}},
      // Inside running text or quotes a link stops where it did.
      {"see vless://u@h.example.com:443#Bob's Server", {u8("vless://u@h.example.com:443#Bob")}},
      {"[\"trojan://p@h.example.com:443#Fast\", 'x']", {u8("trojan://p@h.example.com:443#Fast")}},
  };
  // _extractLinks returns the links in the order they appear. Leading and trailing white space,
  // and a trailing newline, are not part of a link.
  for (const auto& c : cases) EXPECT_EQ(VlessImport::_extractLinks(u8(c.text)), c.links) << c.text;
  // Through parseServers the fragment becomes the name unchanged, and the id equals the one
  // parseProxyLink gives for the same link text.
  const auto servers = VlessImport::parseServers(u8("vless://u@h.example.com:443#Bob's Server (Paris)\n"));
  ASSERT_EQ(servers.size(), 1);
  EXPECT_EQ(servers[0].name, u8("Bob's Server (Paris)"));
  EXPECT_EQ(servers[0].id, VlessImport::parseProxyLink(u8("vless://u@h.example.com:443#Bob's Server (Paris)"))->id);
}

// Values the core may not support are still stored as written, so the server can appear in the
// list and report the problem when it is connected.
TEST(LinksTheCoreCannotSpeak, AreStillReadSoTheListShowsThem) {
  // Connecting says why not; the list still shows the server.
  const auto vless = VlessImport::parseProxyLink(
      u8("vless://11111111-2222-3333-4444-555555555555@h.example.com:443?encryption=mlkem768x25519plus.native.0rtt.K"
         "&security=tls#PQ"));
  ASSERT_TRUE(vless);
  EXPECT_EQ(vless->vless->encryption, u8("mlkem768x25519plus.native.0rtt.K"));
  const auto trojan = VlessImport::parseProxyLink(u8("trojan://p@h.example.com:80?security=none&type=tcp#Plain"));
  ASSERT_TRUE(trojan);
  EXPECT_EQ(trojan->vless->security, u8("none"));
}

// For every listed type, neither document layout may produce a server, even though each carries an
// address together with a password and an id.
TEST(XrayOutbounds, OutboundsOfTypesTheClientDoesNotRunGiveNoServer) {
  // Each has an address and a password (or an id), which the shape tests would
  // once have read as Trojan or VLESS.
  const char* const foreign[] = {"tuic", "anytls", "shadowtls", "wireguard", "hysteria", "naive", "socks", "http",
                                 "ssh", "tor", "selector", "urltest", "direct", "block", "dns", "TUIC"};
  for (const char* type : foreign) {
    // This layout names the type under "type", with "server" and "server_port" fields.
    const QString singBox = QStringLiteral(R"({"outbounds":[{"type":"%1","tag":"x","server":"s.example.com",
        "server_port":443,"password":"pw","uuid":"11111111-2222-3333-4444-555555555555"}]})")
                                .arg(QLatin1String(type));
    EXPECT_TRUE(VlessImport::parseServers(singBox).isEmpty()) << type;
    // This layout names the type under "protocol" and nests the endpoint under settings.servers.
    const QString xray = QStringLiteral(R"({"outbounds":[{"protocol":"%1","tag":"x","settings":{"servers":[
        {"address":"s.example.com","port":443,"password":"pw","method":"aes-128-gcm"}]}}]})")
                             .arg(QLatin1String(type));
    EXPECT_TRUE(VlessImport::parseServers(xray).isEmpty()) << type;
  }
  // Without a declared type the shape tests still decide; a link inside a
  // foreign outbound is still found.
  EXPECT_EQ(VlessImport::parseServers(u8(R"({"server":"s.example.com","password":"pw"})")).size(), 1);
  // A link written inside a foreign outbound's fields is still extracted, so this yields the one
  // Trojan server.
  EXPECT_EQ(VlessImport::parseServers(u8(R"({"type":"socks","note":"trojan://p@t.example.com:443#T"})")).size(), 1);
}

// Settings written directly under "settings" must read the same as the nested vnext/users or
// servers form.
TEST(XrayOutbounds, FlatSettingsReadAsTheirListForm) {
  const struct {
    const char* name;
    const char* flat;
    const char* listed;
  } cases[] = {
      {"vless",
       R"({"protocol":"vless","tag":"DE","settings":{"address":"v.example.com","port":8443,
           "id":"11111111-2222-3333-4444-555555555555","encryption":"none","flow":"xtls-rprx-vision"},
           "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"sni.example.com"}}})",
       R"({"protocol":"vless","tag":"DE","settings":{"vnext":[{"address":"v.example.com","port":8443,
           "users":[{"id":"11111111-2222-3333-4444-555555555555","encryption":"none","flow":"xtls-rprx-vision"}]}]},
           "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"sni.example.com"}}})"},
      {"vmess",
       R"({"protocol":"vmess","tag":"NL","settings":{"address":"m.example.com","port":443,
           "id":"11111111-2222-3333-4444-555555555555","security":"chacha20-poly1305"},
           "streamSettings":{"network":"ws","wsSettings":{"path":"/m"}}})",
       R"({"protocol":"vmess","tag":"NL","settings":{"vnext":[{"address":"m.example.com","port":443,
           "users":[{"id":"11111111-2222-3333-4444-555555555555","security":"chacha20-poly1305"}]}]},
           "streamSettings":{"network":"ws","wsSettings":{"path":"/m"}}})"},
      {"trojan",
       R"({"protocol":"trojan","tag":"FI","settings":{"address":"t.example.com","port":443,"password":"pw"}})",
       R"({"protocol":"trojan","tag":"FI","settings":{"servers":[{"address":"t.example.com","port":443,
           "password":"pw"}]}})"},
      {"shadowsocks",
       R"({"protocol":"shadowsocks","tag":"SE","settings":{"address":"s.example.com","port":8388,
           "method":"aes-256-gcm","password":"pw"}})",
       R"({"protocol":"shadowsocks","tag":"SE","settings":{"servers":[{"address":"s.example.com","port":8388,
           "method":"aes-256-gcm","password":"pw"}]}})"},
  };
  for (const auto& c : cases) {
    const auto flat = VlessImport::parseServers(u8(c.flat));
    const auto listed = VlessImport::parseServers(u8(c.listed));
    ASSERT_EQ(flat.size(), 1) << c.name;
    ASSERT_EQ(listed.size(), 1) << c.name;
    // The whole serialized record is compared, so id, name from the tag, and stream settings must
    // all match across the two forms.
    EXPECT_EQ(flat[0].toJson(), listed[0].toJson()) << c.name;
  }
}

// A transport's "host" setting becomes the host header. A "Host" entry under headers wins over it,
// as the "ws header first" case shows.
TEST(XrayOutbounds, TheTransportsHostSettingIsTheHostWithoutAHostHeader) {
  const struct {
    const char* name;
    const char* stream;
    const char* host;
  } cases[] = {
      {"ws host", R"({"network":"ws","wsSettings":{"path":"/w","host":"cdn.example.com"}})", "cdn.example.com"},
      {"ws header first", R"({"network":"ws","wsSettings":{"host":"a.example.com","headers":{"Host":"b.example.com"}}})",
       "b.example.com"},
      {"httpupgrade host", R"({"network":"httpupgrade","httpupgradeSettings":{"path":"/u","host":"hu.example.com"}})",
       "hu.example.com"},
  };
  // The settings carry both an id and a password, so one document body fits vless and vmess (id)
  // as well as trojan (password).
  for (const char* protocol : {"vless", "vmess", "trojan"}) {
    for (const auto& c : cases) {
      const QString doc = QStringLiteral(R"({"protocol":"%1","settings":{"address":"x.example.com","port":443,
          "id":"11111111-2222-3333-4444-555555555555","password":"pw"},"streamSettings":%2})")
                              .arg(QLatin1String(protocol), QLatin1String(c.stream));
      const auto servers = VlessImport::parseServers(doc);
      ASSERT_EQ(servers.size(), 1) << protocol << " " << c.name;
      // Both the protocol and the case name go into the failure message, because every case is run
      // for each protocol.
      EXPECT_EQ(servers[0].vless->hostHeader, u8(c.host)) << protocol << " " << c.name;
    }
  }
}

TEST(PayloadShapes, HeaderLinesAboveAWrappedBase64BlockDecodeItAsOne) {
  QStringList links;
  // Four links that differ only in the last digit of the UUID and in the host name; "%20" puts an
  // escaped space into the fragment.
  for (int i = 0; i < 4; ++i)
    links << QStringLiteral("vless://11111111-2222-3333-4444-55555555555%1@n%1.example.com:443?type=tcp&security=tls"
                            "&sni=n%1.example.com&fp=chrome#Node%20%1")
                 .arg(i);
  const QString block = test::wrappedBase64(links.join(u'\n'));
  // Checks that the block really spans several lines, so the test covers a wrapped block and not a
  // single line.
  ASSERT_GE(block.count(u'\n'), 3);
  // Subscription header lines start with "#" and sit above the encoded block.
  const QString headers = u8("#profile-title: base64:VGFtcmlr\n#profile-update-interval: 12\n"
                             "#subscription-userinfo: upload=0; download=1; total=2; expire=0\n");
  // The same block must decode when it ends with a newline, and when a single header line ends in
  // CRLF.
  for (const QString& body : {headers + block, headers + block + u8("\n"), u8("#one: header\r\n") + block}) {
    const auto servers = VlessImport::parseServers(body);
    ASSERT_EQ(servers.size(), 4) << body.toStdString();
    // Servers come back in link order, and each id matches the one from reading that link
    // directly.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(servers[i].id, VlessImport::parseProxyLink(links[i])->id);
  }
  // Header lines above links encoded one per line still read each line.
  QString perLine = headers;
  // Each link is encoded on its own line, so no line holds the whole list.
  for (const QString& link : links) perLine += encodeBase64(link.toUtf8()) + u'\n';
  EXPECT_EQ(VlessImport::parseServers(perLine).size(), 4);
}

TEST(ProtocolTable, EveryWordNamesItsProtocol) {
  const struct {
    const char* word;
    // std::nullopt means the word names no supported protocol.
    std::optional<ProxyProtocol> protocol;
  } kinds[] = {
      {"vless", ProxyProtocol::vless},         {"VMess", ProxyProtocol::vmess},      {" trojan ", ProxyProtocol::trojan},
      {"ss", ProxyProtocol::shadowsocks},      {"Shadowsocks", ProxyProtocol::shadowsocks},
      {"hy2", ProxyProtocol::hysteria2},       {"HYSTERIA2", ProxyProtocol::hysteria2},
      {"hysteria", std::nullopt},              {"tuic", std::nullopt},               {"", std::nullopt},
  };
  // Case and surrounding white space are ignored: "VMess" and " trojan " both resolve.
  for (const auto& k : kinds) EXPECT_EQ(protocolOfKind(u8(k.word)), k.protocol) << k.word;
  // A block with no declared type reads as VLESS; a named type outside the table reads as none.
  EXPECT_EQ(protocolOfBlock(std::nullopt), ProxyProtocol::vless);
  EXPECT_EQ(protocolOfBlock(u8("wireguard")), std::nullopt);
  EXPECT_EQ(protocolOfLink(u8("HY2://p@h")), ProxyProtocol::hysteria2);
  EXPECT_EQ(protocolOfLink(u8("Hysteria2://p@h")), ProxyProtocol::hysteria2);
  EXPECT_EQ(protocolOfLink(u8("ss:/x")), std::nullopt);
  EXPECT_EQ(protocolOfLink(u8("shadowsocks://x")), std::nullopt);
  // Every stored name reads back as its protocol.
  for (const ProxyProtocolEntry& entry : proxyProtocols()) EXPECT_EQ(protocolOfKind(toString(entry.protocol)), entry.protocol);
  EXPECT_TRUE(isForeignProtocolKind(u8("http")));
  // "http" is a foreign protocol, but because it also names a transport it is not a word that only
  // means a protocol.
  EXPECT_FALSE(isProtocolOnlyWord(u8("http")));  // also a transport
  EXPECT_TRUE(isProtocolOnlyWord(u8("socks")));
}
