#include <gtest/gtest.h>

#include <QUrl>
#include <functional>

#include "common/text.h"
#include "import_test_support.h"
#include "servers/import/vless_import.h"

using namespace tamrik;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

QStringList idsOf(const QList<Server>& servers) {
  QStringList ids;
  for (const auto& s : servers) ids.append(s.id);
  return ids;
}

QStringList hostsOf(const QList<Server>& servers) {
  QStringList hosts;
  for (const auto& s : servers) hosts.append(s.ipAddress);
  return hosts;
}

// Links of all five protocols with escaped spaces and raw UTF-8 in their names.
QStringList sampleLinks(int count, bool rawNames = false) {
  QStringList links;
  for (int i = 0; i < count; ++i) {
    const QString n = QString::number(i);
    const QString name = rawNames ? u8("🇩🇪 Германия ") + n : QStringLiteral("Node%20Germany%20") + n;
    switch (i % 5) {
      case 0:
        links << u8("vless://uuid-") + n + u8("@srv") + n + u8(".example.net:443?type=ws&path=%2Fws&security=tls#") + name;
        break;
      case 1:
        links << u8("trojan://pw") + n + u8("@srv") + n + u8(".example.net:8443?sni=s.example.net#") + name;
        break;
      case 2:
        links << u8("ss://") + encodeBase64(("aes-256-gcm:pw" + n).toUtf8()) + u8("@srv") + n +
                     u8(".example.net:8388#") + name;
        break;
      case 3:
        links << u8("hy2://pw") + n + u8("@srv") + n + u8(".example.net:443?obfs=salamander&obfs-password=o#") + name;
        break;
      default:
        links << u8("vmess://") +
                     encodeBase64((u8("{\"ps\":\"") + (rawNames ? u8("VM Ärger ") + n : u8("VM ") + n) +
                                   u8("\",\"add\":\"srv") + n + u8(".example.net\",\"port\":443,\"id\":\"id-") + n +
                                   u8("\",\"net\":\"ws\",\"tls\":\"tls\"}"))
                                      .toUtf8());
    }
  }
  return links;
}

}  // namespace

TEST(ParseServers, EmptyPayloads) {
  for (const char* p : {"", "   ", "\n\r\n", "\xEF\xBB\xBF", "no links here", "{}", "[]", "{\"a\":"})
    EXPECT_TRUE(VlessImport::parseServers(u8(p)).isEmpty()) << p;
}

TEST(ParseServers, PlainLinksWithEscapedSpacesGiveNoTwins) {
  const QStringList links = sampleLinks(10);
  const auto servers = VlessImport::parseServers(links.join(u8("\r\n")));
  ASSERT_EQ(servers.size(), 10);
  EXPECT_EQ(servers[0].name, u8("Node Germany 0"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(servers[i].ipAddress, u8("srv") + QString::number(i) + u8(".example.net"));
}

TEST(ParseServers, WrappedBase64BodyGivesExactlyItsServers) {
  const QStringList links = sampleLinks(8);
  const QString body = test::wrappedBase64(links.join(u8("\n")));
  ASSERT_GT(body.count(u8("\n")), 4);
  const auto servers = VlessImport::parseServers(body);
  ASSERT_EQ(servers.size(), 8);
  EXPECT_EQ(idsOf(servers), idsOf(VlessImport::parseServers(links.join(u8("\n")))));
}

TEST(ParseServers, Base64WithPlusGivesNoGarbageServers) {
  // Raw UTF-8 names make "+" and "/" appear in the base64 text.
  for (int count : {5, 9, 13, 21}) {
    const QStringList links = sampleLinks(count, /*rawNames=*/true);
    const QString body = encodeBase64(links.join(u8("\n")).toUtf8());
    ASSERT_TRUE(body.contains(u8("+")) || body.contains(u8("/")));
    const auto servers = VlessImport::parseServers(body);
    ASSERT_EQ(servers.size(), count);
    EXPECT_EQ(servers[0].name, u8("🇩🇪 Германия 0"));  // the whole line, raw spaces and all
  }
}

// Each line the base64 of one link, as some providers write them: the lines'
// decodings are read, never the body decoded as one text.
TEST(ParseServers, LinesEncodedOneByOneGiveEveryServerWithItsName) {
  const auto unpadded = [](const QString& link) {
    QString encoded = encodeBase64(link.toUtf8());
    while (encoded.endsWith(u'=')) encoded.chop(1);
    return encoded;
  };
  const auto padded = [](const QString& link) { return encodeBase64(link.toUtf8()); };
  const struct {
    const char* note;
    QStringList links;
    std::function<QString(const QString&)> encode;
  } cases[] = {
      // Unpadded lines glue into one valid base64 text that runs the links together.
      {"two unpadded lines", {u8("vless://uuid-1@a.example.com:443#Germany 1"), u8("trojan://pw@b.example.com:443#Finland")},
       unpadded},
      // Lines of a multiple of four characters decode whole as well: still two links.
      {"two lines without padding", {u8("vless://uuid-1@a.example.com:443#Spain1"), u8("vless://uuid-2@b.example.com:443#Italy1")},
       unpadded},
      {"three padded lines",
       {u8("vless://uuid-1@a.example.com:443#Latvia"), u8("trojan://pw@b.example.com:443#Estonia 2"),
        u8("ss://YWVzLTI1Ni1nY206c2VjcmV0@c.example.com:8388#Poland")},
       padded},
  };
  for (const auto& c : cases) {
    QStringList lines;
    for (const QString& link : c.links) lines.append(c.encode(link));
    // Any line break, and any run of them, parts the lines alike.
    for (const char* lineBreak : {"\r\n", "\n", "\r", "\n\r\r\n"}) {
      const auto servers = VlessImport::parseServers(lines.join(u8(lineBreak)));
      QStringList names;
      for (const auto& server : servers) names.append(server.name);
      QStringList expected;
      for (const QString& link : c.links) expected.append(link.mid(link.indexOf(u'#') + 1));
      EXPECT_EQ(names, expected) << c.note;
      EXPECT_EQ(idsOf(servers), idsOf(VlessImport::parseServers(c.links.join(u8("\n"))))) << c.note;
    }
  }
}

TEST(NormalizedSources, LinesEncodedOneByOneReplaceTheWholeBodyDecoding) {
  const QString a = u8("vless://uuid-1@a.example.com:443#Spain1");
  const QString b = u8("vless://uuid-2@b.example.com:443#Italy1");
  const QString body = encodeBase64(a.toUtf8()) + u8("\n") + encodeBase64(b.toUtf8());
  EXPECT_EQ(VlessImport::_normalizedSources(body), (QStringList{body, a, b}));
  // One base64 text wrapped over lines is decoded as a whole, not line by line.
  const QString wrapped = test::wrappedBase64(sampleLinks(8).join(u8("\n")));
  EXPECT_EQ(VlessImport::_normalizedSources(wrapped).value(1), sampleLinks(8).join(u8("\n")));
  EXPECT_EQ(VlessImport::_normalizedSources(wrapped).size(), 2);
}

TEST(ParseServers, MixedBodyGivesBothGroupsInOrder) {
  const QStringList plain = sampleLinks(3);
  QStringList encoded;
  for (const QString& l : sampleLinks(6).mid(3)) encoded << l;
  const QString body = plain.join(u8("\n")) + u8("\n") + encodeBase64(encoded.join(u8("\n")).toUtf8()) + u8("\n");
  const auto servers = VlessImport::parseServers(body);
  EXPECT_EQ(hostsOf(servers), (QStringList{u8("srv0.example.net"), u8("srv1.example.net"), u8("srv2.example.net"),
                                           u8("srv3.example.net"), u8("srv4.example.net"), u8("srv5.example.net")}));
}

TEST(ParseServers, UrlEncodedBodyGivesTheSameServers) {
  const QString plain = sampleLinks(7).join(u8("\n"));
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(plain));
  ASSERT_FALSE(encoded.contains(u8("://")));
  EXPECT_EQ(idsOf(VlessImport::parseServers(encoded)), idsOf(VlessImport::parseServers(plain)));
}

TEST(ParseServers, SameLinkInTwoSourcesGivesOneServerAtItsFirstPlace) {
  const QStringList links = sampleLinks(3);
  const QString body = links[1] + u8("\n") + links[0] + u8("\n") + encodeBase64(links[1].toUtf8());
  const auto servers = VlessImport::parseServers(body);
  EXPECT_EQ(hostsOf(servers), (QStringList{u8("srv1.example.net"), u8("srv0.example.net")}));
}

TEST(ParseServers, JsonArrayOfLinksAndLinkUnderUrl) {
  const QStringList links = sampleLinks(3);
  const QString body = u8("[\"") + links[0] + u8("\", {\"url\": \"") + links[1] + u8("\"}, {\"nested\": [\"") + links[2] +
                       u8("\"]}]");
  EXPECT_EQ(hostsOf(VlessImport::parseServers(body)),
            (QStringList{u8("srv0.example.net"), u8("srv1.example.net"), u8("srv2.example.net")}));

  // The enclosing object's name is the context name of a link without its own.
  const QString bare = links[1].left(links[1].indexOf(u'#'));
  const auto named = VlessImport::_parseStructured(u8("{\"name\": \"Sweden\", \"url\": \"") + bare + u8("\"}"));
  ASSERT_EQ(named.size(), 1);  // the link under "url" is read once, not again as a loose string
  EXPECT_EQ(named[0].name, u8("Sweden"));
  EXPECT_EQ(named[0].countryCode, u8("SE"));
}

// A provider document of named entries, each holding its link: one server per
// link, named and marked by its entry, whichever reading of the body finds it and
// whatever the link calls itself.
TEST(ParseServers, LinkOfANamedEntryGivesOneServerUnderTheEntrysName) {
  const QString vmess =
      u8("vmess://") +
      encodeBase64(u8(R"({"ps":"vm-nl-01","add":"vm.example.net","port":443,"id":"id-1","net":"ws"})").toUtf8());
  const struct {
    const char* note;
    QString body;
    QStringList names;
    bool autoMark;  // of the first
  } cases[] = {
      {"link without a name", u8(R"({"data":[{"name":"Premium NL","url":"trojan://pw@nl.example.net:443"}]})"),
       {u8("Premium NL")}, false},
      {"link with a name of its own",
       u8(R"({"data":[{"name":"Premium NL","url":"trojan://pw@nl.example.net:443?sni=nl.example.net#nl-01"}]})"),
       {u8("Premium NL")}, false},
      {"the entry's auto mark survives a link with a name",
       u8(R"({"data":[{"name":"Auto Premium NL","url":"trojan://pw@nl.example.net:443#NL%2001"}]})"),
       {u8("Auto Premium NL")}, true},
      {"a VMess link whose object names itself", u8(R"([{"title":"Premium NL","link":")") + vmess + u8(R"("}])"),
       {u8("Premium NL")}, false},
      {"the document's own escapes",
       u8(R"({"data":[{"name":"Premium NL","uri":"trojan:\/\/pw@nl.example.net:443?sni=nl.example.net\u0026type=ws#nl"}]})"),
       {u8("Premium NL")}, false},
      {"query escapes the scan sees raw",
       u8(R"({"data":[{"name":"Premium NL","url":"trojan://pw@nl.example.net:443?sni=nl.example.net\u0026type=ws#nl"}]})"),
       {u8("Premium NL")}, false},
      {"the document in base64",
       encodeBase64(u8(R"({"data":[{"name":"Premium NL","url":"trojan://pw@nl.example.net:443#nl-01"}]})").toUtf8()),
       {u8("Premium NL")}, false},
      {"a loose link in a named group keeps its own name",
       u8(R"({"name":"Group","links":["trojan://pw@nl.example.net:443#NL 1"]})"), {u8("NL 1")},
       false},
      {"an unnamed entry in a named group: the link's name, the group's as a fallback",
       u8(R"({"name":"Group","servers":[{"url":"trojan://pw@nl.example.net:443#NL 1"},{"url":"trojan://pw@nl.example.net:443"}]})"),
       {u8("NL 1"), u8("Group")}, false},
      {"a link inside a longer text is still found", u8(R"({"note":"use trojan://pw@nl.example.net:443#NL today"})"),
       {u8("NL")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto servers = VlessImport::parseServers(c.body);
    QStringList names;
    for (const Server& server : servers) names.append(server.name);
    EXPECT_EQ(names, c.names);
    if (!servers.isEmpty()) {
      EXPECT_EQ(servers[0].autoRecommended, c.autoMark);
    }
  }
}

TEST(ParseServers, DeepNestingGivesNothingAndDoesNotCrash) {
  EXPECT_TRUE(VlessImport::parseServers(QString(100000, u'[')).isEmpty());
  EXPECT_TRUE(VlessImport::parseServers(QString(100000, u'[') + QString(100000, u']')).isEmpty());
  EXPECT_TRUE(VlessImport::parseServers(QString(50000, u'{')).isEmpty());
  QString objects;
  for (int i = 0; i < 30000; ++i) objects += u8("{\"a\":");
  EXPECT_TRUE(VlessImport::parseServers(objects).isEmpty());
}

TEST(ParseServers, WalkIgnoresNodesBelowItsDepthLimit) {
  const QString link = sampleLinks(1).first();
  auto nested = [&](int depth) { return QString(depth - 1, u'[') + u8("\"") + link + u8("\"") + QString(depth - 1, u']'); };
  EXPECT_EQ(VlessImport::_parseStructured(nested(VlessImport::kMaxJsonWalkDepth)).size(), 1);
  EXPECT_TRUE(VlessImport::_parseStructured(nested(VlessImport::kMaxJsonWalkDepth + 1)).isEmpty());
  // The text scan still finds the link.
  EXPECT_EQ(VlessImport::parseServers(nested(VlessImport::kMaxJsonWalkDepth + 1)).size(), 1);
}

TEST(ParseServers, OversizedPayloadIsRefused) {
  QString huge = sampleLinks(1).first();
  huge += QString(VlessImport::kMaxPayloadChars, u' ');
  EXPECT_TRUE(VlessImport::parseServers(huge).isEmpty());
}

TEST(NormalizedSources, UrlReadingsOnlyForEncodedText) {
  // Plain links with escapes: no URL-decoded reading.
  EXPECT_EQ(VlessImport::_normalizedSources(u8("vless://u@h:1#A%20B")), QStringList{u8("vless://u@h:1#A%20B")});
  // "+" alone is no reason to URL-decode.
  EXPECT_EQ(VlessImport::_normalizedSources(u8("x+y!")).size(), 1);
  // An encoded body gets its decoded reading.
  EXPECT_EQ(VlessImport::_normalizedSources(u8("vless%3A%2F%2Fu%40h%3A1")),
            (QStringList{u8("vless%3A%2F%2Fu%40h%3A1"), u8("vless://u@h:1")}));
}

// The parse reads its body and the body's decodings in place; what it hands back
// must own its texts. Each body is parsed, then overwritten and dropped, and
// every field of every server is compared with a parse of an untouched copy.
TEST(ParseServers, ServersAndReadingsOutliveTheBodyTheyCameFrom) {
  const QStringList links = sampleLinks(10, /*rawNames=*/true);
  const QString plain = links.join(u8("\n"));
  QStringList perLine;
  for (const QString& link : links) perLine.append(encodeBase64(link.toUtf8()));
  const QString bodies[] = {
      plain,
      u8("\xEF\xBB\xBF  ") + plain + u8("\r\n\r\n"),  // trimmed in place
      links.first(),
      u8("  ") + links.first() + u8("#\n"),
      encodeBase64(plain.toUtf8()) + u8("\n"),
      encodeBase64((u8("\n ") + plain + u8("\r\n")).toUtf8()),  // its decoding trimmed in place
      test::wrappedBase64(plain),
      perLine.join(u8("\r\n")),
      QString::fromUtf8(QUrl::toPercentEncoding(plain)),
      u8("[\"") + links.join(u8("\",\"")) + u8("\"]"),
      u8("{\"links\": [\"") + links.first() + u8("\"] "),  // not JSON after all
  };
  for (const QString& original : bodies) {
    const QList<Server> expected = VlessImport::parseServers(QString(original.constData(), original.size()));
    ASSERT_FALSE(expected.isEmpty()) << original.toStdString();
    QString body(original.constData(), original.size());
    QList<Server> servers = VlessImport::parseServers(body);
    QStringList sources = VlessImport::_normalizedSources(body);
    QStringList found = VlessImport::_extractLinks(body);
    const QStringList expectedSources = VlessImport::_normalizedSources(original);
    const QStringList expectedLinks = VlessImport::_extractLinks(original);
    body.fill(u'#');  // in place: nothing else holds the body
    body = QString();
    EXPECT_EQ(servers, expected) << original.toStdString();
    EXPECT_EQ(sources, expectedSources) << original.toStdString();
    EXPECT_EQ(found, expectedLinks) << original.toStdString();
  }
  // A decoding with white space around it is a reading without it.
  EXPECT_EQ(VlessImport::_normalizedSources(encodeBase64((u8("\n ") + plain + u8("\r\n")).toUtf8())).value(1), plain);
}
