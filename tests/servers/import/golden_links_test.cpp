#include <gtest/gtest.h>

#include "common/json.h"
#include "import_test_support.h"
#include "servers/import/vless_import.h"

using namespace tamrik;

namespace {

// Each row of the golden table: a share link and the full record it must give
// (its JSON form plus the display values), or null when it must give none.
Json goldenRows() {
  const auto parsed = parseJson(test::importFixture(QStringLiteral("golden_links.json")));
  return parsed ? *parsed : Json::array();
}

Json recordOf(const Server& server) {
  Json j = server.toJson();
  j["displayName"] = server.displayName().toStdString();
  j["resolvedCountryCode"] = server.resolvedCountryCode().toStdString();
  j["flagEmoji"] = server.flagEmoji().toStdString();
  return j;
}

}  // namespace

TEST(GoldenLinks, EveryLinkGivesItsRecord) {
  const Json rows = goldenRows();
  ASSERT_GE(rows.size(), 40u);
  int servers = 0;
  for (const auto& row : rows) {
    const QString link = jsonToQString(row["link"]);
    const std::string note = row["note"].get<std::string>();
    const auto server = VlessImport::parseProxyLink(link);
    if (row["expected"].is_null()) {
      EXPECT_FALSE(server.has_value()) << note;
      continue;
    }
    ++servers;
    ASSERT_TRUE(server.has_value()) << note;
    EXPECT_EQ(dumpJson(recordOf(*server), 1), dumpJson(row["expected"], 1)) << note;
    // Found inside text, the link gives the same server.
    const auto fromText = VlessImport::parseServers(QStringLiteral("see: ") + link + QStringLiteral("\n"));
    ASSERT_EQ(fromText.size(), 1) << note;
    EXPECT_EQ(fromText.first().id, server->id) << note;
  }
  EXPECT_GE(servers, 40);
}

TEST(GoldenLinks, WorkedIdsHold) {
  // Ids computed by hand from the id rule; they must never change, or every
  // user's selection and favourites are lost on the next refresh.
  const struct {
    const char* link;
    const char* id;
  } cases[] = {
      {"vless://11111111-2222-3333-4444-555555555555@example.com:443?type=tcp&security=reality&pbk=PUB&sid=ab&sni=www."
       "example.org&fp=chrome&flow=xtls-rprx-vision#Germany%201",
       "vless_666ff6ccaa5b3c07feaa3a95d3a4bd2c46ac9e9abdb09ca9133528d3dc1e8952_example.com_443-888893955"},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0@1.2.3.4:8388#Node%20A",
       "ss_2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b_1.2.3.4_8388-1542520213"},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0QDEuMi4zLjQ6ODM4OA==#Node%20A",
       "ss_2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b_1.2.3.4_8388-1542520213"},
      {"trojan://p%40ss@Host.Example.NET:8443?type=ws&path=%2Fws&host=cdn.example.net&sni=sni.example.net&allowInsecure=1#"
       "%F0%9F%87%B3%F0%9F%87%B1%20Amsterdam",
       "trojan_a4048cba70dad0be0b01a8bb00027c775386c3f6194943ad3bf37204781edbc5_host.example.net_8443139454010"},
      {"hy2://pass123@hy.example.org:443?sni=real.example.org&obfs=salamander&obfs-password=ob&alpn=h3#auto%20DE",
       "hy2_9b8769a4a742959a2d0298c36fb70623f2dfacda8436237df08d8dfd5b37374c_hy.example.org_4431492739147"},
      {"vmess://eyJ2IjoiMiIsInBzIjoiVk0gVGVzdCIsImFkZCI6InZtLmV4YW1wbGUuY29tIiwicG9ydCI6IjgwODAiLCJpZCI6InV1aWQtMSIsImFp"
       "ZCI6IjAiLCJuZXQiOiJ3cyIsInR5cGUiOiJub25lIiwiaG9zdCI6ImguZXhhbXBsZS5jb20iLCJwYXRoIjoiL3AiLCJ0bHMiOiJ0bHMiLCJzbmki"
       "OiIifQ==",
       "vmess_1b95bc50c157d62c759f67e139e85c4484fd00ea9e4df270a3e89413532c1fa4_vm.example.com_8080-737369476"},
      // A credential beyond ASCII is hashed as UTF-8; an IPv6 host loses its
      // brackets; a flag and capitals in the name are lower-cased for the hash.
      {"trojan://%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C@[2001:db8::1]:8443?sni=SNI.Example.ORG&type=grpc&serviceName=Svc#"
       "%F0%9F%87%A9%F0%9F%87%AA%20BERLIN%20Gate",
       "trojan_2dbc574daca52689a24fb60e835f8c19a36400830df7350859dd32d1abaaec5d_2001:db8::1_8443-2009826966"},
  };
  for (const auto& c : cases) {
    const auto server = VlessImport::parseProxyLink(QString::fromUtf8(c.link));
    ASSERT_TRUE(server) << c.link;
    EXPECT_EQ(server->id, QString::fromUtf8(c.id)) << c.link;
  }
}

TEST(GoldenLinks, IdsTellCredentialsAndNamesApart) {
  const auto a = VlessImport::parseProxyLink(QStringLiteral("trojan://one@t.example.com:443#Finland"));
  const auto b = VlessImport::parseProxyLink(QStringLiteral("trojan://two@t.example.com:443#Finland"));
  const auto renamed = VlessImport::parseProxyLink(QStringLiteral("trojan://one@t.example.com:443#Finland%202"));
  const auto again = VlessImport::parseProxyLink(QStringLiteral("trojan://one@t.example.com:443#Finland"));
  ASSERT_TRUE(a && b && renamed && again);
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->id, renamed->id);
  EXPECT_EQ(a->id, again->id);
  // The credential only enters as its digest.
  EXPECT_FALSE(a->id.contains(QStringLiteral("one")));
}
