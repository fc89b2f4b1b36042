#include <gtest/gtest.h>

#include "servers/import/import_text.h"
#include "servers/import/vless_import.h"

using namespace tamrik;

namespace {
QString u8(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TEST(DecodeMaybeBase64, Table) {
  const struct {
    const char* input;
    std::optional<QString> expected;
  } cases[] = {
      {"aGVsbG8=", u8("hello")},
      {"b64: aGVsbG8=", u8("hello")},
      {"BASE64;aGVsbG8=", u8("hello")},
      {"base64 , aGVsbG8", u8("hello")},      // prefix with spaces, missing padding
      {"aGVsbG8", u8("hello")},               // missing padding
      {"aGVs\nbG8=\r\n", u8("hello")},         // wrapped
      {"aGVsbG8%3D", u8("hello")},            // percent-encoded padding
      {"-_-_", std::nullopt},                 // valid base64, but bytes 0xFB 0xFF 0xBF are no UTF-8 ...
      {"aGVsbG8h1", std::nullopt},            // remainder of one
      {"aGk!", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"b64:", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = VlessImport::decodeMaybeBase64(u8(c.input));
    if (QByteArray(c.input) == "-_-_") {
      // ... so they come back with U+FFFD in their place.
      ASSERT_TRUE(got);
      EXPECT_TRUE(got->contains(QChar(0xFFFD)));
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(Placeholders, Table) {
  for (const char* p : {"", "proxy", "VLESS", "node-12", "[auto]", "proxy #3", "vless-tcp", "Server 7", "default",
                        "unknown!!", "node_5", "(proxy)", "  DNS  ", "server.01"})
    EXPECT_TRUE(VlessImport::_isPlaceholderName(u8(p))) << p;
  for (const char* n : {"vless tcp", "proxy germany", "Germany 1", "nodes 2", "autobahn", "Server Finland"})
    EXPECT_FALSE(VlessImport::_isPlaceholderName(u8(n))) << n;
  // Beyond ASCII: what follows a placeholder word and is no ASCII letter or
  // digit leaves it one; any other character in front or within makes a name.
  for (const char* p : {"proxy Германия", "Server ⚡", "node-１", "server１２"})
    EXPECT_TRUE(VlessImport::_isPlaceholderName(u8(p))) << p;
  for (const char* n : {"прокси", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA proxy", "Германия 1", "日本", "p\xC3\xA9roxy", "[\xE2\x9A\xA1]", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"})
    EXPECT_FALSE(VlessImport::_isPlaceholderName(u8(n))) << n;
}

TEST(AutoAndLockdownMarks, Table) {
  for (const char* a : {"auto", "DEFAULT", "auto DE", "[auto]", "best-auto", "x_auto_y", "(Auto)"})
    EXPECT_TRUE(VlessImport::_hasAutoToken(u8(a))) << a;
  for (const char* n : {"", "automatic", "autos", "pseudoauto", "default server"})
    EXPECT_FALSE(VlessImport::_hasAutoToken(u8(n))) << n;
  EXPECT_TRUE(VlessImport::_hasLockdownToken(u8("RU LockDown 2")));
  EXPECT_TRUE(VlessImport::_hasLockdownToken(u8("lock down")));
  EXPECT_FALSE(VlessImport::_hasLockdownToken(u8("locked")));
}

TEST(HumanText, NormalisesQuotesEscapesAndSpaces) {
  const struct {
    std::optional<QString> input;
    std::optional<QString> expected;
  } cases[] = {
      {u8("  \"Fast   node\"  "), u8("Fast node")},
      {u8("'`x`'"), u8("x")},
      {u8("\"\""), std::nullopt},
      {u8("%2522Q%2522"), u8("\"Q\"")},          // quotes stripped before decoding survive
      {u8("Fast+Finland"), u8("Fast Finland")},
      {u8("100%"), u8("100%")},                  // a broken escape leaves the text as it is
      {u8("NULL"), std::nullopt},
      {std::nullopt, std::nullopt},
      // Base64 names: decoded only when clearly base64 and cleanly readable.
      {u8("8J+HqfCfh6ogR2VybWFueQ=="), u8("🇩🇪 Germany")},
      {u8("b64:8J+HqfCfh6ogR2VybWFueQ=="), u8("🇩🇪 Germany")},
      {u8("Test"), u8("Test")},
      {u8("Germany1"), u8("Germany1")},
      {u8("USA1"), u8("USA1")},
      {u8("node"), u8("node")},
      {u8("SGVsbG8AV29ybGQ="), u8("SGVsbG8AV29ybGQ=")},  // decodes to a control character
      {u8("Moscow12"), u8("Moscow12")},
  };
  for (const auto& c : cases) EXPECT_EQ(VlessImport::_normalizeHumanText(c.input), c.expected) << c.input.value_or("-").toStdString();
  EXPECT_EQ(VlessImport::_sanitizeName(u8("\"proxy\"")), std::nullopt);
}

TEST(MostlyReadable, RoundsHalfUp) {
  EXPECT_FALSE(VlessImport::_isMostlyReadableText(QString()));
  EXPECT_TRUE(VlessImport::_isMostlyReadableText(u8("abc")));
  // 10 units, 7 readable: exactly 0.7 is enough.
  EXPECT_TRUE(VlessImport::_isMostlyReadableText(u8("abcdefg") + QString(3, QChar(1))));
  EXPECT_FALSE(VlessImport::_isMostlyReadableText(u8("abcdef") + QString(4, QChar(1))));
  // 5 units need round(3.5) = 4.
  EXPECT_FALSE(VlessImport::_isMostlyReadableText(u8("abc") + QString(2, QChar(1))));
}

TEST(Location, Table) {
  const struct {
    const char* name;
    const char* host;
    const char* code;
    const char* city;
  } cases[] = {
      {"x.de", "x.de", "DE", "Germany"},
      {"anything", "178.154.1.1", "RU", "Russia"},
      {"anything", "217.160.0.1", "RU", "Russia"},
      {"Moscow", "1.2.3.4", "UN", "Unknown"},
      {"Russia 2", "1.2.3.4", "RU", "Russia"},
      {"Ukraine 1", "1.2.3.4", "UA", "Ukraine"},
      {"Node", "node.example.com", "UN", "Unknown"},
      {"x", "status.example.com", "UN", "Unknown"},
      {"x", "nodes.example.com", "UN", "Unknown"},
      {"x", "str.example.net", "UN", "Unknown"},
      {"Jerusalem", "1.2.3.4", "UN", "Unknown"},
      {"auto de", "hy.example.org", "DE", "Germany"},
      {"Fast NL", "1.2.3.4", "NL", "Netherlands"},
      {"pl 3", "1.2.3.4", "UN", "Unknown"},  // a key at the very start, before a space, is no mark
      {"x", "de.example.com", "DE", "Germany"},
      {"x", "cdn.vk.com", "RU", "Russia"},
      {"x", "s3.yandexcloud.net", "RU", "Russia"},
      {"United UAE", "1.2.3.4", "AE", "UAE"},
      {"x", "h.example.jp", "JP", "Japan"},
  };
  for (const auto& c : cases) {
    const CityInfo info = VlessImport::_resolveLocation(u8(c.name), u8(c.host));
    EXPECT_EQ(info.countryCode, u8(c.code)) << c.name << " / " << c.host;
    EXPECT_EQ(info.city, u8(c.city)) << c.name << " / " << c.host;
    EXPECT_EQ(info.country, u8(c.city));
  }
}

// Countries outside the short table: by their English short name, or by their
// code as a whole upper-case word; the short table still decides first.
TEST(Location, AnyCountryByNameOrUpperCaseCode) {
  const struct {
    const char* name;
    const char* code;
    const char* city;
  } cases[] = {
      {"HK 01", "HK", "Hong Kong"},
      {"Fast BR", "BR", "Brazil"},
      {"AR-2", "AR", "Argentina"},
      {"Brazil-SaoPaulo", "BR", "Brazil"},
      {"Argentina Buenos Aires", "AR", "Argentina"},
      {"Hong Kong Premium", "HK", "Hong Kong"},
      {"South Sudan 1", "SS", "South Sudan"},  // the longer name, not Sudan
      {"Germany HK", "DE", "Germany"},         // the short table first
      {"JP BR", "JP", "Japan"},                // the first code word
      {"hk 01", "UN", "Unknown"},              // a code only in capitals
      {"HKG 01", "UN", "Unknown"},
      {"Nowhere Land 7", "UN", "Unknown"},
  };
  for (const auto& c : cases) {
    const CityInfo info = VlessImport::_resolveLocation(u8(c.name), u8("1.2.3.4"));
    EXPECT_EQ(info.countryCode, u8(c.code)) << c.name;
    EXPECT_EQ(info.city, u8(c.city)) << c.name;
    EXPECT_EQ(info.country, u8(c.city)) << c.name;
  }
}

// Names of every script, and the lowering of every character on its own: the
// importer's lowering is the general one, character for character.
TEST(LoweredText, AsTheGeneralLoweringForEveryCharacterAndScript) {
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (QChar::isSurrogate(c)) continue;
    const QString one{QChar(char16_t(c))};
    for (const QString& text : {one, u8("Ab") + one + u8("Z")}) {
      const import_text::Lowered lowered(text);
      ASSERT_EQ(lowered.view(), text.toLower()) << "U+" << std::hex << unsigned(c);
    }
  }
  for (const char* name :
       {"", "de", "DE 1", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Германия Frankfurt 12",
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 日本 東京 4 | 1 Gbps", "\xF0\x9F\x87\xA6\xF0\x9F\x87\xAA الإمارات دبي 7",
        "서울 Busan ⚡", "ΣΊΣΥΦΟΣ", "İstanbul", "Straße", "ǅemal", "𐐀𐐁 Deseret", "\xF0\x9F\x9A\x80 VIP [Premium]",
        "Київ — резерв", "\xED\x9F\xBF"}) {
    const QString text = u8(name);
    const import_text::Lowered lowered(text);
    EXPECT_EQ(lowered.view(), text.toLower()) << name;
  }
  // Half a surrogate pair stays as it is.
  const QString lone = u8("A") + QChar(char16_t(0xD83C)) + u8("B") + QChar(char16_t(0xDDE9));
  EXPECT_EQ(import_text::Lowered(lone).view(), lone.toLower());
}

// Names in many scripts, a flag in front: the country comes from a name's
// words in Latin letters (a whole phrase, the longest one, the short table
// first) or from the host, never from a word in another script.
TEST(Location, NamesInManyScripts) {
  const struct {
    const char* name;
    const char* host;
    const char* code;
  } cases[] = {
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Германия Frankfurt 12", "srv1.example.net", "UN"},
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Germany Berlin 3 ⚡", "srv1.example.net", "DE"},
      {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 United States New York 5 | 1 Gbps", "srv1.example.net", "US"},
      {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 美国 Los Angeles 6", "srv1.example.net", "UN"},
      {"\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 Hong Kong 香港 7", "srv1.example.net", "HK"},
      {"\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7 Korea 서울 8", "srv1.example.net", "UN"},
      {"South Korea 서울 8", "srv1.example.net", "KR"},
      {"\xF0\x9F\x87\xA6\xF0\x9F\x87\xAA الإمارات دبي 9", "srv1.example.net", "UN"},
      {"\xF0\x9F\x87\xA6\xF0\x9F\x87\xAA UAE Abu Dhabi 10", "srv1.example.net", "AE"},
      {"\xF0\x9F\x87\xB8\xF0\x9F\x87\xAC Сингапур Singapore 11", "srv1.example.net", "SG"},
      {"Япония 東京 12 高速", "srv1.example.jp", "JP"},
      {"Россия Москва 13", "cdn.yandex.example", "RU"},
      {"Турция Istanbul 14 [Premium]", "srv1.example.net", "UN"},
      {"Turkey Стамбул 15", "srv1.example.net", "TR"},
      {"Sudan South 16", "srv1.example.net", "SD"},
      {"South Sudan Sudan 17", "srv1.example.net", "SS"},
      {"Kazakhstan Алматы KZ", "srv1.example.net", "KZ"},
      {"Алматы KZ", "srv1.example.net", "KZ"},
      {"\xF0\x9F\x87\xB5\xF0\x9F\x87\xB1 Польша Варшава 18", "pl.example.net", "PL"},
  };
  for (const auto& c : cases) {
    const CityInfo info = VlessImport::_resolveLocation(u8(c.name), u8(c.host));
    EXPECT_EQ(info.countryCode, u8(c.code)) << c.name << " / " << c.host;
  }
}

// A name's words are cut where the general character tables say a character is
// no letter, digit or mark, for every character of the Basic Multilingual Plane:
// "x" and "germany" apart are Germany, one word they are not.
TEST(Location, WordsAreCutAtEveryCharacterThatIsNoLetterDigitOrMark) {
  for (char32_t u = 0; u <= 0xFFFF; ++u) {
    const QChar c{char16_t(u)};
    const QString name = u8("x") + c + u8("germany");
    const bool apart = !(c.isLetterOrNumber() || c.isMark());
    ASSERT_EQ(VlessImport::_resolveLocation(name, u8("1.2.3.4")).countryCode == u8("DE"), apart)
        << "U+" << std::hex << unsigned(u);
  }
}

TEST(PrettifyName, PlaceholdersAndHostNames) {
  EXPECT_EQ(VlessImport::_prettifyName(u8("proxy"), u8("h.example.com")), u8("h.example.com"));
  EXPECT_EQ(VlessImport::_prettifyName(u8("  "), u8("h.example.com")), u8("h.example.com"));
  EXPECT_EQ(VlessImport::_prettifyName(u8("X.EXAMPLE.DE"), u8("x.example.de")), u8("Germany"));
  EXPECT_EQ(VlessImport::_prettifyName(u8("x.example.com"), u8("x.example.com")), u8("x.example.com"));
  EXPECT_EQ(VlessImport::_prettifyName(u8(" Fast "), u8("x.example.com")), u8("Fast"));
}

TEST(StableId, HashAndLayout) {
  EXPECT_EQ(VlessImport::_javaStringHash(QString()), 0);
  EXPECT_EQ(VlessImport::_javaStringHash(u8("abc")), 96354);
  // Wraps around like a 32-bit integer.
  EXPECT_EQ(VlessImport::_javaStringHash(u8("tcp|www.example.org||xtls-rprx-vision|||germany 1")), -888893955);
  const QString id = VlessImport::_buildStableServerId(std::nullopt, u8("Host"), std::nullopt, u8("ss"), u8("N"),
                                                       u8("TCP"), std::nullopt, 8388, std::nullopt, u8("SNI"), u8("pw"));
  EXPECT_TRUE(id.startsWith(u8("ss_") + QString::fromLatin1(
                                              "30c952fab122c3f9759f02a6d95c3758b246b4fee239957b2d4fee46e26170c4") +
                            u8("_Host_8388")))
      << id.toStdString();
  EXPECT_TRUE(id.endsWith(QString::number(VlessImport::_javaStringHash(u8("tcp|sni|||||n")))));
}
