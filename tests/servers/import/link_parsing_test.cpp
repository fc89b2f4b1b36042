#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "common/text.h"
#include "servers/import/share_uri.h"
#include "servers/import/vless_import.h"

using namespace tamrik;

namespace {
QString u8(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TEST(ExtractLinks, FindsCleansAndDeduplicates) {
  const struct {
    const char* text;
    QStringList links;
  } cases[] = {
      {"(see vless://u@h.example.com:443#A).", {u8("vless://u@h.example.com:443#A")}},
      {"try trojan://p@h.example.com:443?", {u8("trojan://p@h.example.com:443")}},
      {"vless://u@a.example.com vless://u@a.example.com", {u8("vless://u@a.example.com")}},
      {"<a href=\"ss://x@h:1\">ss://y@h:2</a>", {u8("ss://x@h:1"), u8("ss://y@h:2")}},
      {"[\"VMESS://abc\",'hy2://p@h']", {u8("VMESS://abc"), u8("hy2://p@h")}},
      {"socks://u@h:1 http://x.example.com", {}},
      {"vless://", {}},
      // The scheme word may follow other letters, as the plain pattern allows.
      {"xhysteria2://p@h:1", {u8("hysteria2://p@h:1")}},
      // A link that fills its line, or a quoted one, keeps its name whole; inside
      // running text the trailing punctuation goes.
      {"vless://u@h.example.com:443#Germany (Fast)", {u8("vless://u@h.example.com:443#Germany (Fast)")}},
      {"  vless://u@h.example.com:443#[DE] Berlin!  \n", {u8("vless://u@h.example.com:443#[DE] Berlin!")}},
      {"[\"trojan://p@h.example.com:443#Fast?\"]", {u8("trojan://p@h.example.com:443#Fast?")}},
      {"see trojan://p@h.example.com:443#Fast!", {u8("trojan://p@h.example.com:443#Fast")}},
      {"vless://u@h.example.com:443.", {u8("vless://u@h.example.com:443")}},
  };
  for (const auto& c : cases) EXPECT_EQ(VlessImport::_extractLinks(u8(c.text)), c.links) << c.text;
}

TEST(ExtractLinks, ManyLinksEachKeepTheirFirstPlaceOnce) {
  // Enough links for the scan's table of those seen to grow several times:
  // a link repeated later stays once, where it first stood; the same link with
  // its scheme in capitals is another text, and another link.
  QStringList lines;
  QStringList expected;
  for (int i = 0; i < 300; ++i) {
    const QString link = u8("trojan://p%1@h%1.example.com:443#N%1").arg(i);
    lines << link;
    expected << link;
    if (i % 3 == 0) lines << expected.at(i / 2);
  }
  lines << expected.first() << expected.last() << u8("TROJAN://p0@h0.example.com:443#N0");
  expected << u8("TROJAN://p0@h0.example.com:443#N0");
  EXPECT_EQ(VlessImport::_extractLinks(lines.join(u'\n')), expected);
}

TEST(ExtractLinks, LinkAtLineStartKeepsRawSpacesInItsName) {
  const QString text = u8("  vless://u@h.example.com:443#🇩🇪 Германия 1  \r\n"
                          "note: vless://u@i.example.com:443#Cut here\n"
                          "vless://u@j.example.com:443#One vless://u@k.example.com:443#Two words\n");
  EXPECT_EQ(VlessImport::_extractLinks(text),
            (QStringList{u8("vless://u@h.example.com:443#🇩🇪 Германия 1"), u8("vless://u@i.example.com:443#Cut"),
                         u8("vless://u@j.example.com:443#One"), u8("vless://u@k.example.com:443#Two")}));
  const auto servers = VlessImport::parseServers(text);
  ASSERT_EQ(servers.size(), 4);
  EXPECT_EQ(servers[0].name, u8("🇩🇪 Германия 1"));
  EXPECT_EQ(servers[0].displayName(), u8("Германия 1"));
  EXPECT_EQ(servers[0].resolvedCountryCode(), u8("DE"));
}

TEST(LinkNames, ALinkThatFillsItsLineKeepsItsWholeName) {
  const QString body = u8("vless://u@a.example.com:443#Germany (Fast)\n"
                          "trojan://p@b.example.com:443#[DE] Berlin!\n"
                          "Backup: trojan://p@c.example.com:443#Spare.\n");
  const auto servers = VlessImport::parseServers(body);
  ASSERT_EQ(servers.size(), 3);
  EXPECT_EQ(servers[0].name, u8("Germany (Fast)"));
  EXPECT_EQ(servers[1].name, u8("[DE] Berlin!"));
  EXPECT_EQ(servers[2].name, u8("Spare"));
  // Handed in directly, a link fills its text.
  EXPECT_EQ(VlessImport::parseProxyLink(u8("vless://u@a.example.com:443#Germany (Fast)"))->id, servers[0].id);
  // A JSON string and the text scan of the same document agree on the name.
  const QString json = u8("[\"trojan://p@b.example.com:443#[DE] Berlin!\"]");
  ASSERT_EQ(VlessImport::parseServers(json).size(), 1);
  EXPECT_EQ(VlessImport::parseServers(json)[0].id, servers[1].id);
}

TEST(LinkNames, ControlCharactersNeverReachTheName) {
  const struct {
    const char* link;
    const char* name;
  } cases[] = {
      {"vless://u@a.example.com:443#Bell%07Node", "BellNode"},
      {"vless://u@a.example.com:443#Two%0ALines%09Here", "Two Lines Here"},
      {"vless://u@a.example.com:443#C1%C2%9B31mRed%C2%85Line", "C131mRed Line"},
      {"vless://u@a.example.com:443#%1B%5B31mRed", "[31mRed"},
      {"vless://u@a.example.com:443#%00%01%7F", "a.example.com"},
  };
  for (const auto& c : cases) {
    const auto server = VlessImport::parseProxyLink(u8(c.link));
    ASSERT_TRUE(server) << c.link;
    EXPECT_EQ(server->name, u8(c.name)) << c.link;
  }
  // The JSON readers name their servers the same way.
  const auto fromJson =
      VlessImport::_parseStructured(u8(R"({"name":"Tab\tand\u0007bell","type":"trojan","server":"t.example.com",
                                           "password":"p"})"));
  ASSERT_EQ(fromJson.size(), 1);
  EXPECT_EQ(fromJson[0].name, u8("Tab andbell"));
}

TEST(CleanLink, StripsTrailingPunctuation) {
  EXPECT_EQ(VlessImport::_cleanLink(u8("  vless://a#b\"',;])>.!?}`  ")), u8("vless://a#b"));
  EXPECT_EQ(VlessImport::_cleanLink(u8(".,;")), QString());
}

TEST(ShareUri, SplitsAtTheLastAtAndKeepsAceHosts) {
  const auto uri = splitShareUri(u8("trojan://p@ss@XN--Bcher-KVA.example:8443/p?q=1#f"));
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->userInfo, u8("p@ss"));
  EXPECT_EQ(uri->host, u8("xn--bcher-kva.example"));
  EXPECT_EQ(uri->port, 8443);
  EXPECT_EQ(uri->path, u8("/p"));
  EXPECT_EQ(uri->query, u8("q=1"));
  EXPECT_EQ(uri->fragment, u8("f"));

  for (const char* bad : {"vless://u@h:0", "vless://u@h:65536", "vless://u@h:-1", "vless://u@h:8o", "vless://u@[::1",
                          "vless://u@[zz::1]:1", "vless://u@a:b:1", "vless://u@h h:1", "noscheme"})
    EXPECT_FALSE(splitShareUri(u8(bad))) << bad;
  EXPECT_EQ(splitShareUri(u8("vless://u@[::1]:443"))->host, u8("::1"));
  EXPECT_FALSE(splitShareUri(u8("vless://u@h:"))->port.has_value());
}

TEST(ShareUri, LenientComponentDecoding) {
  EXPECT_EQ(decodeUriComponent(u8("100%")), u8("100%"));
  EXPECT_EQ(decodeUriComponent(u8("a%2")), u8("a%2"));
  EXPECT_EQ(decodeUriComponent(u8("%41%zz")), u8("A%zz"));
  EXPECT_FALSE(decodeUriComponent(u8("%FF")));
}

TEST(HostPort, Table) {
  using HP = VlessImport::HostPort;
  const struct {
    const char* text;
    std::optional<HP> expected;
  } cases[] = {
      {"h.example.com:443", HP{u8("h.example.com"), 443}},
      {" h : 8443 ", HP{u8("h"), 8443}},
      {"h:", HP{u8("h"), 8388}},
      {"h:abc", HP{u8("h"), 8388}},
      {"h:+10", HP{u8("h"), 10}},
      {"h:-5", HP{u8("h"), -5}},
      {"[::1]:443", HP{u8("::1"), 443}},
      {"[::1]", HP{u8("::1"), 8388}},
      {"::1", HP{u8("::1"), 8388}},
      {":443", HP{u8(":443"), 8388}},
      {"[]:1", std::nullopt},
      {"[::1", std::nullopt},
      {"   ", std::nullopt},
      // Five digits at most: a longer run is no port (and would overflow).
      {"h:00443", HP{u8("h"), 443}},
      {"h:123456", std::nullopt},
      {"h:-999999", std::nullopt},
      {"h:99999999999999999999999", std::nullopt},
      {"[::1]:18446744073709551617", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VlessImport::_parseHostPort(u8(c.text), 8388), c.expected) << c.text;
}

TEST(BoolLike, Table) {
  for (const char* t : {"1", "true", " YES ", "On"}) EXPECT_EQ(VlessImport::_parseBoolLike(u8(t)), true) << t;
  for (const char* f : {"0", "False", "no", "OFF"}) EXPECT_EQ(VlessImport::_parseBoolLike(u8(f)), false) << f;
  for (const char* n : {"", " ", "2", "enabled"}) EXPECT_EQ(VlessImport::_parseBoolLike(u8(n)), std::nullopt) << n;
  EXPECT_EQ(VlessImport::_parseBoolLike(std::nullopt), std::nullopt);
}

TEST(NormalizeNetwork, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"websocket", "ws"}, {"HTTP", "h2"},  {"h2", "h2"}, {"xhttp", "xhttp"},         {"http-upgrade", "httpupgrade"},
      {"http_upgrade", "httpupgrade"}, {"httpupgrade", "httpupgrade"}, {"split-http", "splithttp"},
      {"split_http", "splithttp"},     {"splithttp", "splithttp"},     {"gun", "grpc"},
      {" WS ", "ws"}, {"tcp", "tcp"}, {"kcp", "kcp"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(VlessImport::_normalizeNetwork(u8(in)), u8(out)) << in;
}

TEST(Query, DecodesFormStyleAndLowerCasesKeys) {
  const auto q = VlessImport::_parseQuery(u8("A=1&a=2&flag&=skipped&name=Fast+Node%21&Path=%2Fx"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->value(u8("a")), u8("2"));
  EXPECT_TRUE(q->contains(u8("flag")));
  EXPECT_EQ(q->value(u8("flag")), QString());
  EXPECT_EQ(q->value(u8("name")), u8("Fast Node!"));
  EXPECT_EQ(q->value(u8("path")), u8("/x"));
  EXPECT_EQ(q->size(), 4);
  EXPECT_FALSE(VlessImport::_parseQuery(u8("a=%zz")));
  EXPECT_FALSE(VlessImport::_parseQuery(u8("a=%C3")));
  EXPECT_TRUE(VlessImport::_parseQuery(u8("  "))->isEmpty());
}

TEST(LinkContext, ContextNameNamesAndMarksTheServer) {
  const auto named = VlessImport::parseProxyLink(u8("vless://u@c.example.com:443"), u8("Auto Sweden"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, u8("Auto Sweden"));
  EXPECT_EQ(named->countryCode, u8("SE"));
  EXPECT_TRUE(named->autoRecommended);

  // The fragment names the server; the context still carries the auto mark,
  // except for Hysteria2 links, which only look at their own name.
  const auto vless = VlessImport::parseProxyLink(u8("vless://u@c.example.com:443#Sweden"), u8("auto pool"));
  const auto hy2 = VlessImport::parseProxyLink(u8("hy2://p@c.example.com:443#Sweden"), u8("auto pool"));
  ASSERT_TRUE(vless && hy2);
  EXPECT_EQ(vless->name, u8("Sweden"));
  EXPECT_TRUE(vless->autoRecommended);
  EXPECT_EQ(hy2->name, u8("Sweden"));
  EXPECT_FALSE(hy2->autoRecommended);

  // A placeholder context name is skipped.
  EXPECT_EQ(VlessImport::parseProxyLink(u8("vless://u@c.example.com:443"), u8("proxy"))->name, u8("c.example.com"));
}

TEST(LinkFailures, PathologicalInputGivesNothingQuickly) {
  EXPECT_FALSE(VlessImport::parseProxyLink(u8("vless://") + QString(200000, u'a') + u8("@h:1")));
  EXPECT_FALSE(VlessImport::parseProxyLink(u8("ss://") + QString(50000, u'%')));
  EXPECT_FALSE(VlessImport::parseProxyLink(u8("vmess://") + QString(50000, u'[')));
  EXPECT_FALSE(VlessImport::parseProxyLink(QString()));
  EXPECT_FALSE(VlessImport::parseProxyLink(u8("vmess://")));
}

TEST(LinkInsecureFlags, VlessAndHysteria2ReadTheirFlags) {
  // A self-signed server is reachable only when the link's own flag is kept; a
  // link that says nothing, or nothing readable, keeps certificate checks on.
  const struct {
    const char* link;
    bool insecure;
  } cases[] = {
      {"vless://u@h.example.com:443?security=tls&allowInsecure=1", true},
      {"vless://u@h.example.com:443?security=tls&ALLOWINSECURE=true", true},
      {"vless://u@h.example.com:443?security=tls&insecure=yes", true},
      {"vless://u@h.example.com:443?security=tls&allow_insecure=on", true},
      {"vless://u@h.example.com:443?security=tls", false},
      {"vless://u@h.example.com:443?security=tls&allowInsecure=0", false},
      // The first readable key decides, in the order allowInsecure, insecure, allow_insecure.
      {"vless://u@h.example.com:443?security=tls&allowInsecure=0&insecure=1", false},
      {"vless://u@h.example.com:443?security=tls&allowInsecure=maybe&insecure=1", true},
      {"vless://u@h.example.com:443?security=tls&allowInsecure=&allow_insecure=1", true},
      {"vless://u@h.example.com:443?security=tls&allowInsecure=2", false},
      {"hy2://p@h.example.com:443?insecure=1", true},
      {"hysteria2://p@h.example.com:443?insecure=TRUE&sni=a.example.com", true},
      {"hy2://p@h.example.com:443?insecure=0", false},
      {"hy2://p@h.example.com:443?insecure=sometimes", false},
      {"hy2://p@h.example.com:443", false},
      // The certificate pin has no counterpart in the core and changes nothing.
      {"hy2://p@h.example.com:443?pinSHA256=AA%3ABB", false},
      // VMess and Trojan keep reading theirs as before.
      {"vmess://u@h.example.com:443?security=tls&allowInsecure=1", true},
      {"vmess://u@h.example.com:443?security=tls&insecure=1", false},
      {"trojan://p@h.example.com:443?skip-cert-verify=true", true},
  };
  for (const auto& c : cases) {
    const auto server = VlessImport::parseProxyLink(u8(c.link));
    ASSERT_TRUE(server && server->vless) << c.link;
    EXPECT_EQ(server->vless->allowInsecure, c.insecure) << c.link;
  }
}

TEST(LinkUserParts, VlessUuidIsPercentDecodedLikeVmessAndTrojan) {
  const struct {
    const char* link;
    std::optional<const char*> userId;
  } cases[] = {
      {"vless://11111111-2222-3333-4444-555555555555@h.example.com:443", "11111111-2222-3333-4444-555555555555"},
      {"vless://11111111%2D2222-3333-4444-555555555555@h.example.com:443", "11111111-2222-3333-4444-555555555555"},
      {"vmess://11111111%2D2222-3333-4444-555555555555@h.example.com:443", "11111111-2222-3333-4444-555555555555"},
      // A control character decodes as such; the builder refuses it at connect.
      {"vless://uu%0Aid@h.example.com:443", "uu\nid"},
      // A stray "%" stays as written, as in the other user parts.
      {"vless://100%@h.example.com:443", "100%"},
      // Malformed UTF-8 makes the link unreadable, as for VMess and Trojan.
      {"vless://uu%C3id@h.example.com:443", std::nullopt},
      {"trojan://pa%C3ss@h.example.com:443", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto server = VlessImport::parseProxyLink(u8(c.link));
    ASSERT_EQ(server.has_value(), c.userId.has_value()) << c.link;
    if (server) {
      ASSERT_TRUE(server->vless) << c.link;
      EXPECT_EQ(server->vless->userId, u8(*c.userId)) << c.link;
    }
  }
}

TEST(VmessBodies, EveryJsonShapeReadsAsTheJsonSays) {
  // The object behind "vmess://" in every form providers write it: whole
  // numbers or strings, escapes, white space, repeated keys, nesting, and JSON
  // that is not JSON at all (which gives no server).
  const struct {
    const char* json;
    std::optional<int> port;  // none: no server
    const char* name;
    const char* security;  // "" for none
  } cases[] = {
      {R"({"add":"v.example.com","port":"443","id":"u1","ps":"NL 1"})", 443, "NL 1", ""},
      {R"({"add":"v.example.com","port":8443,"id":"u1","ps":"NL 1"})", 8443, "NL 1", ""},
      // A repeated key: its last value.
      {R"({"add":"v.example.com","port":"1","id":"u1","port":"2053","ps":"NL 1"})", 2053, "NL 1", ""},
      {R"({"add":"v.example.com","port":443,"id":"u\u0031","ps":"\u0413\u0435"})", 443, "Ге", ""},
      {"\n { \"add\" : \"v.example.com\" ,\r\n\t\"port\" : 443 , \"id\" : \"u1\" } \n", 443, "v.example.com", ""},
      {R"({"add":"v.example.com","port":4.43e2,"id":"u1"})", 443, "v.example.com", ""},
      // A number past what a port can be is no port: the default stands.
      {R"({"add":"v.example.com","port":123456789012345678901,"id":"u1"})", 443, "v.example.com", ""},
      {R"({"add":"v.example.com","port":-1,"id":"u1"})", std::nullopt, "", ""},
      {R"({"add":"v.example.com","port":443,"id":"u1","allowInsecure":null,"tls":{"enabled":true}})", 443,
       "v.example.com", "tls"},
      {"{\"add\":\"v.example.com\",\"port\":443,\"id\":\"u1\",\"ps\":\"a\x7f" "b\"}", 443, "ab", ""},
      {R"({"add":"v.example.com","port":443,"id":"u1","ps":"Große"})", 443, "Große", ""},
      // Not JSON: a leading zero, a trailing comma, text after the object.
      {R"({"add":"v.example.com","port":0443,"id":"u1"})", std::nullopt, "", ""},
      {R"({"add":"v.example.com","port":443,"id":"u1",})", std::nullopt, "", ""},
      {R"({"add":"v.example.com","port":443,"id":"u1"}x)", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    const QString link = u8("vmess://") + encodeBase64(QByteArray(c.json));
    const auto server = VlessImport::parseProxyLink(link);
    ASSERT_EQ(server.has_value(), c.port.has_value()) << c.json;
    if (!server) continue;
    ASSERT_TRUE(server->vless) << c.json;
    EXPECT_EQ(server->vless->port, *c.port) << c.json;
    EXPECT_EQ(server->vless->userId, u8("u1")) << c.json;
    EXPECT_EQ(server->name, u8(c.name)) << c.json;
    EXPECT_EQ(server->vless->security.value_or(QString()), u8(c.security)) << c.json;
  }
}

TEST(VmessBodies, TheOnePassReadingGivesWhatTheDocumentReadingGives) {
  // A VMess object of scalars is read in one pass, field by field; whatever it
  // holds, the server must be the one the parsed document gives, under every
  // naming. Texts the pass does not take are left to the document reading.
  const char* const flat[] = {
      R"({"v":"2","ps":"NL 1","add":"v.example.com","port":"443","id":"u1","aid":"0","net":"ws","path":"/ray","tls":"tls"})",
      R"({"add":"v.example.com","port":8443,"id":"u1","ps":"  auto DE 2  ","host":"cdn.example.net","sni":"s.example.net"})",
      R"({"server":" v.example.com ","server_port":"2053","uuid":"u1","remark":"null","remarks":"","title":"Finland"})",
      R"({"address":"v.example.com","port":" 443 ","id":"u1","security":"AES-128-GCM","scy":"zero","net":"grpc","path":"svc"})",
      R"({"add":"v.example.com","port":-5,"server_port":443,"id":"u1"})",
      R"({"add":"v.example.com","port":"x","id":"u1","tls":true,"allowInsecure":"yes","fp":"firefox"})",
      R"({"add":"v.example.com","id":"u1","tls":1,"allowInsecure":"on","skip-cert-verify":0,"net":"vmess","network":"tcp,udp"})",
      R"({"add":"v.example.com","id":"u1","tls":false,"allowInsecure":null,"skip-cert-verify":true,"net":"http"})",
      R"({"add":"v.example.com","id":"u1","tls":0,"allowInsecure":0,"skip-cert-verify":"1","net":"httpupgrade"})",
      R"({"add":"v.example.com","id":"u1","security":"tls","tls":"none","net":"","network":"h2","serviceName":"own"})",
      R"({"add":"v.example.com","id":"u1","ps":"lockdown node","aid":17,"client-fingerprint":"safari","servername":"x"})",
      R"({"add":"v.example.com","id":"u1","displayName":"dXNhIHNlcnZlcg==","serverName":"s","server_name":"t"})",
      R"({"add":"v.example.com","id":"u1","name":"proxy","tag":"Ukraine Kyiv","label":"l","profile":"p","alias":"a"})",
      R"({"add":"v.example.com","id":"u1","port":"443","port":"80","id":"u2","a-key-longer-than-any-the-reader-knows":1})",
      R"( { "add" : "v.example.com" , "id" : "u1" , "port" : 65535 } )",
      R"({"add":"","host":"h.example.com","id":"u1","port":0})",
      R"({"add":"v.example.com","uuid":"","port":443})",
      R"({})",
      // Names and values beyond ASCII, and the escapes of JSON.
      R"({"add":"v.example.com","id":"u\u0031"})",
      R"({"add":"v.example.com","id":"u1","ps":"Große"})",
      R"({"add":"v.example.com","id":"u1","ps":"\ud83c\udde9\ud83c\uddea Berlin \"1\" \\ \/ \n\t\r\b\f"})",
      R"({"add":"v.example.com","id":"u1","ps":"🇯🇵 東京 — Москва مرحبا","path":"\/ws\/\u00e9"})",
      R"({"add":"v.example.com","id":"u1","ps":"\u00a0\u3000 Kyiv \ufeff","remarks":"\u2003"})",
      R"({"add":"v.example.com","id":"u1","p\u0073":"escaped key","\u0070ort":"8443","ключ":"x","ⅰd":"u9"})",
      R"({"add":"v.example.com","id":"u1","ps":"a\u0000b","net":"\u0077s","tls":"\u0074ls"})",
      R"({"add":"v.example.com","id":"u1","ps":"NUL\u0000","port":"\u0034\u0034\u0033"})",
  };
  const std::optional<QString> contexts[] = {std::nullopt, u8("Context auto"), u8("proxy")};
  for (const char* json : flat) {
    const QString text = u8(json);
    const auto document = parseJson(text, VlessImport::kMaxJsonParseDepth);
    ASSERT_TRUE(document && document->is_object()) << json;
    for (const auto& context : contexts) {
      for (const auto naming : {VlessImport::LinkNaming::linkNameFirst, VlessImport::LinkNaming::contextNameFirst}) {
        std::optional<Server> onePass;
        ASSERT_TRUE(VlessImport::_parseFlatVmessJson(text, context, naming, onePass)) << json;
        EXPECT_EQ(onePass, VlessImport::_parseVmessJson(*document, context, naming))
            << json << " / " << context.value_or(u8("-")).toStdString();
      }
    }
  }
  const char* const leftToTheDocument[] = {
      R"({"add":"v.example.com","id":"u1","tls":{"enabled":true}})",
      R"({"add":"v.example.com","id":"u1","port":4.43e2})",
      R"({"add":"v.example.com","id":"u1","port":0443})", R"({"add":"v.example.com","id":"u1",})",
      // Escapes and characters the document reading refuses.
      R"({"add":"v.example.com","id":"u1","ps":"\ud83c"})", R"({"add":"v.example.com","id":"u1","ps":"\udde9x"})",
      R"({"add":"v.example.com","id":"u1","ps":"\ud83c\u0041"})", R"({"add":"v.example.com","id":"u1","ps":"\x41"})",
      R"({"add":"v.example.com","id":"u1","ps":"\u12"})", R"({"add":"v.example.com","id":"u1","ps":"\u12G4"})",
      "{\"add\":\"v.example.com\",\"id\":\"u1\",\"ps\":\"tab\tinside\"}", R"({"add":"v.example.com","id":"u1","ps":"open\"})",
      R"({"add":"v.example.com","id":"u1"}x)", R"({"":"v.example.com"})", R"(["v.example.com"])",
      R"({"add":"v.example.com","id":"u1","port":1234567890123456789})",
  };
  for (const char* json : leftToTheDocument) {
    std::optional<Server> server;
    EXPECT_FALSE(VlessImport::_parseFlatVmessJson(u8(json), std::nullopt, VlessImport::LinkNaming::linkNameFirst,
                                                  server))
        << json;
  }
}

namespace {

// A JSON string of the text, each character written as it is or escaped at
// random in one of the ways JSON allows.
std::string jsonStringOf(const std::u32string& text, std::mt19937& random) {
  std::string out = "\"";
  const auto unit = [&out](unsigned u) {
    char hex[8];
    std::snprintf(hex, sizeof hex, (u & 1) ? "\\u%04x" : "\\u%04X", u);
    out += hex;
  };
  for (const char32_t c : text) {
    const bool escape = c == U'"' || c == U'\\' || c < 0x20 || random() % 4 == 0;
    if (!escape) {
      out += QString::fromUcs4(&c, 1).toStdString();
      continue;
    }
    const char* const shortForms = "\"\"\\\\//\bb\ff\nn\rr\tt";
    const char* found = nullptr;
    for (const char* f = shortForms; *f; f += 2)
      if (char32_t(static_cast<unsigned char>(*f)) == c) found = f;
    if (found && random() % 2 == 0) {
      out += '\\';
      out += found[1];
    } else if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(unsigned(c));
    }
  }
  return out + "\"";
}

// A text of pieces as real names and values hold them: flags, scripts, spaces
// of several kinds, quotes and slashes, controls.
std::u32string generatedText(std::mt19937& random) {
  static const std::u32string pieces[] = {
      U"\U0001F1E9\U0001F1EA", U"\U0001F1EF\U0001F1F5", U"\U0001F680", U"Москва", U"東京", U"서울", U"مرحبا",
      U"Ελλάδα", U"NL", U"auto", U"lockdown", U" ", U"\u00A0", U"\u3000", U"\uFEFF", U"\"", U"\\", U"/",
      U"\n", U"\t", U"\u0001", U"null", U"443", U"true", U"#", U"%20", U"—", U"\u200D"};
  std::u32string text;
  const unsigned count = random() % 6;
  for (unsigned i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
  return text;
}

}  // namespace

TEST(VmessBodies, GeneratedObjectsReadInOnePassAsTheDocumentReadsThem) {
  // Objects of the keys a VMess reader looks at, with values of every script
  // and escape, in random order and repetition: the one-pass reading takes each
  // one and gives the server the document reading gives, and a whole link
  // carrying the object gives it too.
  static const char* const keys[] = {
      "v", "ps", "add", "port", "id", "aid", "scy", "net", "type", "host", "path", "tls", "sni", "alpn", "fp",
      "remarks", "remark", "name", "title", "tag", "server", "address", "uuid", "server_port", "security",
      "servername", "serviceName", "allowInsecure", "skip-cert-verify", "network", "ключ"};
  std::mt19937 random(20261217);
  int takenInOnePass = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string json = "{";
    const unsigned count = 2 + random() % 10;
    for (unsigned i = 0; i < count; ++i) {
      if (i > 0) json += random() % 3 == 0 ? " , " : ",";
      json += jsonStringOf(QString::fromUtf8(keys[random() % std::size(keys)]).toStdU32String(), random) + ":";
      switch (random() % 8) {
        case 0: json += std::to_string(int(random() % 70000) - 100); break;
        case 1: json += random() % 2 ? "true" : "false"; break;
        case 2: json += "null"; break;
        default: json += jsonStringOf(generatedText(random), random);
      }
    }
    // Most objects carry a server; the rest show what is no server.
    if (random() % 8 != 0) json += ",\"add\":" + jsonStringOf(U"v.example.com", random);
    if (random() % 8 != 0) json += ",\"id\":" + jsonStringOf(U"5a5a5a5a-2222-4b4b-8c8c-000000000001", random);
    json += "}";
    const QString text = QString::fromStdString(json);
    const auto document = parseJson(text, VlessImport::kMaxJsonParseDepth);
    ASSERT_TRUE(document && document->is_object()) << json;
    const std::optional<QString> context = random() % 2 ? std::optional<QString>() : u8("Context \u00e9");
    const auto naming = random() % 2 ? VlessImport::LinkNaming::linkNameFirst : VlessImport::LinkNaming::contextNameFirst;
    std::optional<Server> onePass;
    ASSERT_TRUE(VlessImport::_parseFlatVmessJson(text, context, naming, onePass)) << json;
    const auto general = VlessImport::_parseVmessJson(*document, context, naming);
    ASSERT_EQ(onePass, general) << json;
    if (onePass) ++takenInOnePass;
    const auto linked = VlessImport::parseProxyLink(u8("vmess://") + encodeBase64(text.toUtf8()));
    ASSERT_EQ(linked, VlessImport::_parseVmessJson(*document, std::nullopt)) << json;
  }
  EXPECT_GT(takenInOnePass, 1000);
}

TEST(QueryKeys, KeysMatchAsLowerCaseWhateverTheirLetters) {
  // Keys are matched lower-cased, the last of a repeated key winning; a key in
  // letters beyond ASCII that lower-case to the wanted one (the Kelvin sign
  // lowers to "k") counts too, and an escaped key is decoded first.
  const struct {
    const char* link;
    const char* publicKey;
  } cases[] = {
      {"vless://u@h.example.com:443?security=reality&PBK=A", "A"},
      {"vless://u@h.example.com:443?security=reality&pbk=A&Pbk=B", "B"},
      {"vless://u@h.example.com:443?security=reality&public\u212Aey=C", "C"},
      {"vless://u@h.example.com:443?security=reality&%70bk=D", "D"},
      {"vless://u@h.example.com:443?security=reality&pb%6B=E&pbk", ""},
  };
  for (const auto& c : cases) {
    const auto server = VlessImport::parseProxyLink(u8(c.link));
    ASSERT_TRUE(server && server->vless) << c.link;
    EXPECT_EQ(server->vless->publicKey, u8(c.publicKey)) << c.link;
  }
}
