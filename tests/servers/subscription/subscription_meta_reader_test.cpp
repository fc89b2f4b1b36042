/*
 * Runs SubscriptionMetaReader and SubscriptionRemoteInfo against a fixed clock and a made-up set
 * of short-link hosts. The tests fix where subscription metadata may come from and which source
 * wins. The sources are response headers, the query string of a profile web page link, JSON (plain
 * or base64) and key lines near the top of a body. Headers beat the web page, which beats the
 * body. Traffic numbers are taken from the traffic header before the body. Relative expiries are
 * resolved against the clock, so expected values are computed from its fixed millisecond reading.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "servers/subscription/subscription_meta_reader.h"
#include "support/fake_clock.h"

namespace tamrik {
namespace {

using test::FakeClock;

// These are the hosts the reader treats as the short-link service. Normalised links are rebuilt on
// pageBaseUrl.
TelegramHosts testTelegram() {
  TelegramHosts hosts;
  hosts.shortHost = "tg.example";
  hosts.altHost = "telegram.example";
  hosts.altHost2 = "tgdog.example";
  hosts.pageBaseUrl = "https://tg.example";
  return hosts;
}

class MetaReaderTest : public ::testing::Test {
 protected:
  // With this fixed reading, a relative expire of 3600 resolves to 1'767'225'600 + 3600 seconds,
  // or that many milliseconds times 1000.
  FakeClock clock{1'767'225'600'000};  // 2026-01-01T00:00:00Z
  // The reader keeps the clock's address, and members are built in declaration order, so clock
  // must be declared first.
  SubscriptionMetaReader reader{testTelegram(), &clock};
};

// Key matching is loose: letter case, blanks around '=', and aliases such as TX, RX, Quota, Expiry
// and used. Entries may be split by ',' or ';' and quotes are stripped. A repeated key ends on its
// last usable value, and an overflowing value is skipped. A millisecond expire is reduced to
// seconds. Empty or non-numeric values set nothing, and with usage next to upload only upload is
// set.
TEST(SubscriptionRemoteInfo, ReadsTheTrafficHeader) {
  struct Case {
    const char* header;
    SubscriptionRemoteInfo expected;
  } cases[] = {
      {"upload=1, download=\"2\";total=3;expire=1893456000000", {1, 2, 3, 1893456000}},
      {"upload=1; download=2; total=3; expire=1893456000", {1, 2, 3, 1893456000}},
      {"used=5", {std::nullopt, 5, std::nullopt, std::nullopt}},
      {"usage=5; upload=1", {1, std::nullopt, std::nullopt, std::nullopt}},
      {"TX = 7; RX=8; Quota=9; Expiry=10", {7, 8, 9, 10}},
      {"down=1;down=2", {std::nullopt, 2, std::nullopt, std::nullopt}},
      {"upload=99999999999999999999;upload=4", {4, std::nullopt, std::nullopt, std::nullopt}},
      {"expire=; total=abc", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SubscriptionRemoteInfo::fromSubscriptionHeader(c.header), c.expected) << c.header;
}

// A small expire such as 3600 is taken as seconds from now and adds 3'600'000 ms to the clock.
// 946684800, although before the clock reading, is still taken as absolute. Zero and absent give
// none.
TEST(SubscriptionRemoteInfo, ExpireMillisResolvesRelativeExpiries) {
  FakeClock clock{1'767'225'600'000};
  EXPECT_EQ((SubscriptionRemoteInfo{.expire = 3600}).expireMillis(clock), 1'767'225'600'000 + 3'600'000);
  EXPECT_EQ((SubscriptionRemoteInfo{.expire = 1893456000}).expireMillis(clock), 1893456000000);
  EXPECT_EQ((SubscriptionRemoteInfo{.expire = 946684800}).expireMillis(clock), 946684800000);
  EXPECT_FALSE((SubscriptionRemoteInfo{.expire = 0}).expireMillis(clock));
  EXPECT_FALSE((SubscriptionRemoteInfo{}).expireMillis(clock));
}

// expiryUpdateMillis separates leaving the stored expiry alone from clearing it. No expire key
// gives none. An expire of 0, quoted or not, gives 0. Other values resolve as in expireMillis.
TEST(SubscriptionRemoteInfo, ExpireZeroClearsTheStoredExpiryAndNoExpireKeepsIt) {
  FakeClock clock{1'767'225'600'000};
  struct Case {
    const char* header;
    std::optional<qint64> update;
  } cases[] = {
      {"upload=1; download=2; total=3", std::nullopt},
      {"upload=1; expire=0", 0},
      {"expire=\"0\"; total=0", 0},
      {"expire=1893456000", 1893456000000},
      {"expire=3600", 1'767'225'600'000 + 3'600'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubscriptionRemoteInfo::fromSubscriptionHeader(c.header).expiryUpdateMillis(clock), c.update) << c.header;
  }
}

// Names are tried in order, and each name is looked up exactly and then case-insensitively. Only
// the first value of a header counts. A blank value falls through to the next name, and no match
// gives none.
TEST(HeaderValue, ExactThenCaseInsensitiveAndBlankFallsThrough) {
  const HttpHeaders headers{{"profile-title", {" "}}, {"Subscription-Title", {"Second", "ignored"}}};
  EXPECT_EQ(headerValue(headers, {"profile-title", "subscription-title"}), "Second");
  EXPECT_FALSE(headerValue(headers, {"profile-name"}));
}

// Each field comes from the first source that has it. The title comes from the base64-marked
// header. Description, support handle and avatar come from the web page query, where the avatar
// link keeps its '+'. The body's support link loses to the web page. Without the header the web
// page title shows, and with no headers the body alone supplies title and link.
TEST_F(MetaReaderTest, HeadersBeatTheWebPageWhichBeatsTheBody) {
  HttpHeaders headers{{"profile-title", {"base64:" + encodeBase64("Header Title")}},
                      {"profile-web-page-url", {"https://site.example/p?title=Web+Title&desc=From%20web&tg=@chan"
                                                "&avatar=https://cdn.example/a+b.png"}}};
  const QString body = "#title: Body Title\n#description: Body description\n#support: https://tg.example/body\n";
  const auto meta = reader.parseMetaFromHeadersAndPayload(headers, body, std::nullopt);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "Header Title");
  EXPECT_EQ(meta->description, "From web");
  EXPECT_EQ(meta->telegramUrl, "https://tg.example/chan");
  EXPECT_EQ(meta->avatarUrl, "https://cdn.example/a+b.png");

  headers.remove("profile-title");
  EXPECT_EQ(reader.parseMetaFromHeadersAndPayload(headers, body, std::nullopt)->title, "Web Title");
  const auto bodyOnly = reader.parseMetaFromHeadersAndPayload({}, body, std::nullopt);
  EXPECT_EQ(bodyOnly->title, "Body Title");
  EXPECT_EQ(bodyOnly->telegramUrl, "https://tg.example/body");
}

// upload comes from the info, and the other counts come from the JSON body because the info has
// none for them. The info's relative expire of 3600 is stored as clock seconds plus 3600. Without
// info, the body's absolute expire is used. A bare link with no headers gives no metadata at all.
TEST_F(MetaReaderTest, NumbersComeFromTheTrafficInfoFirstAndRelativeExpiryIsStoredAbsolute) {
  const QString body = R"({"upload": 10, "download": 20, "total": 30, "expire": 1893456000})";
  const SubscriptionRemoteInfo info{.upload = 1, .expire = 3600};
  const auto meta = reader.parseMetaFromHeadersAndPayload({}, body, info);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->uploadBytes, 1);
  EXPECT_EQ(meta->downloadBytes, 20);
  EXPECT_EQ(meta->totalBytes, 30);
  EXPECT_EQ(meta->expireSeconds, 1'767'225'600 + 3600);
  EXPECT_EQ(reader.parseMetaFromHeadersAndPayload({}, body, std::nullopt)->expireSeconds, 1893456000);
  EXPECT_FALSE(reader.parseMetaFromHeadersAndPayload({}, "vless://x@h:1", std::nullopt));
}

// Query names match exactly, so Title is ignored and name supplies the title. tg is stored under
// the telegram key, and + in a value becomes a blank. A null-like or absent link gives an empty
// map.
TEST_F(MetaReaderTest, WebPageQueryNamesAreExact) {
  EXPECT_EQ(reader.parseMetaFromProfileWebPageUrl(QString("https://p.example/?Title=A&name=B")).value("title"), "B");
  const auto map = reader.parseMetaFromProfileWebPageUrl(QString("https://p.example/?title=A+B&tg=@chan"));
  EXPECT_EQ(map.value("title"), "A B");
  EXPECT_EQ(map.value("telegram"), "@chan");
  EXPECT_TRUE(reader.parseMetaFromProfileWebPageUrl(QString("null")).isEmpty());
  EXPECT_TRUE(reader.parseMetaFromProfileWebPageUrl(std::nullopt).isEmpty());
}

// Handles, bare names and links on the short host become pageBaseUrl links. The host match is
// case-sensitive, so an upper-case host is kept as a path under the base. Other http links pass
// through unchanged, and blank text gives none.
TEST_F(MetaReaderTest, NormalizesTelegramLinks) {
  EXPECT_EQ(reader.normalizeTelegramLink(QString("@chan")), "https://tg.example/chan");
  EXPECT_EQ(reader.normalizeTelegramLink(QString("chan")), "https://tg.example/chan");
  EXPECT_EQ(reader.normalizeTelegramLink(QString("tg.example/chan")), "https://tg.example/chan");
  EXPECT_EQ(reader.normalizeTelegramLink(QString("TG.example/chan")), "https://tg.example/TG.example/chan");
  EXPECT_EQ(reader.normalizeTelegramLink(QString("http://other.example/x")), "http://other.example/x");
  EXPECT_FALSE(reader.normalizeTelegramLink(QString(" ")));
}

// Counting the root, an expire in the fifth container is found and one in the sixth is not,
// whether the containers are maps or arrays. Within a map only the first matching alias counts, so
// an unparsable quota hides a later total. Root keys beat nested ones. A text key holding an
// object or array counts as absent. A number is accepted as a title. A negative upload is
// rejected, so the nested 3 shows. used fills download only when no upload is given.
TEST_F(MetaReaderTest, JsonReaderKeepsKeyOrderAndLooksIntoNestedMaps) {
  struct Case {
    const char* json;
    SubscriptionMeta expected;
  } cases[] = {
      {R"({"used":5})", {.downloadBytes = 5}},
      {R"({"used":5,"upload":1})", {.uploadBytes = 1}},
      {R"({"total":5,"quota":9})", {.totalBytes = 5}},
      {R"({"quota":"x","total":9})", {}},  // only the first matching entry of a map counts
      {R"({"a":{"b":{"c":{"d":{"expire":1893456000}}}}})", {.expireSeconds = 1893456000}},
      {R"({"a":{"b":{"c":{"d":{"e":{"expire":1893456000}}}}}})", {}},
      {R"({"a":[{"b":[{"expire":1893456000}]}]})", {.expireSeconds = 1893456000}},
      {R"({"a":[[[[{"expire":1893456000}]]]]})", {}},  // arrays count as a level
      {R"({"profile":{"title":"Nested"},"name":"Root"})", {.title = "Root"}},
      // A text key holding an object is absent, so the nested title shows.
      {R"({"profile":{"title":"Nested","plan":{"x":1}}})", {.title = "Nested"}},
      {R"({"plan":["a"],"meta":{"desc":"Plan B"}})", {.description = "Plan B"}},
      {R"({"Avatar-URL":"https://a.example/i.png","support_link":"@help"})",
       {.avatarUrl = "https://a.example/i.png", .telegramUrl = "https://tg.example/help"}},
      {R"({"title":1024,"info":{"expiryDate":"2030-01-01T00:00:00Z"}})",
       {.title = "1024", .expireSeconds = 1893456000}},
      {R"({"title":"Test","description":"base64:VGVzdA=="})", {.title = "Test", .description = "Test"}},
      {R"({"upload":-1,"info":{"upload":3}})", {.uploadBytes = 3}},
  };
  for (const auto& c : cases) {
    const auto got = reader.parseMetaFromJson(c.json);
    EXPECT_EQ(got.value_or(SubscriptionMeta{}), c.expected) << c.json;
  }
  // A top-level array or unparsable text gives none, not empty metadata.
  EXPECT_FALSE(reader.parseMetaFromJson("[1,2]"));
  EXPECT_FALSE(reader.parseMetaFromJson("{broken"));
}

// Lines may start with #, ! or ; or nothing, and may use ':' or '='. Hyphens and blanks in keys
// vanish. The first parsable value of a key wins, but an unparsable one such as "lots" is passed
// over for a later line, unlike in JSON. A profile-title line and lines with an empty key or value
// give nothing. A subscription-userinfo line is read like the traffic header, relative expire
// included.
TEST_F(MetaReaderTest, CommentLineReader) {
  struct Case {
    QString body;
    SubscriptionMeta expected;
  } cases[] = {
      {"# profile-title: X", {}},
      {"title=X", {.title = "X"}},
      {"#title: First\n#title: Second", {.title = "First"}},
      {"! name : \"Quoted Name\"\r\n; desc = base64:" + encodeBase64("Описание") + "\n",
       {.title = "Quoted Name", .description = QString::fromUtf8("Описание")}},
      {"#total: lots\n#total: 1024\n#used=7", {.downloadBytes = 7, .totalBytes = 1024}},
      {"#expire: 1893456000", {.expireSeconds = 1893456000}},
      {"#expire: 1893456000000", {.expireSeconds = 1893456000}},
      {"#expires: 2030-01-01T00:00:00Z", {.expireSeconds = 1893456000}},
      {"#S-u-b-s-c-r-i-p-t-i-o-n  N-a-m-e: Spaced", {.title = "Spaced"}},
      {"#subscription-userinfo: upload=1; download=2; total=3; expire=3600",
       {.uploadBytes = 1, .downloadBytes = 2, .totalBytes = 3, .expireSeconds = 1'767'225'600 + 3600}},
      {":title\ntitle:\n=x", {}},
      {"#support: @chan", {.telegramUrl = "https://tg.example/chan"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader.parseMetaFromBody(c.body).value_or(SubscriptionMeta{}), c.expected) << c.body.toStdString();
  }
  QString longBody;
  for (int i = 0; i < 80; ++i) longBody += "vless://line" + QString::number(i) + "\n";
  EXPECT_FALSE(reader.parseMetaFromBody(longBody + "#title: Late"));
  EXPECT_EQ(reader.parseMetaFromBody(longBody.section('\n', 1) + "#title: Just in")->title, "Just in");
  // Long lines (a body of one base64 line) end wherever their break falls,
  // whichever kind it is, next to 4 KiB marks too.
  for (const qsizetype length : {1, 4095, 4096, 4097, 9000}) {
    for (const char* lineBreak : {"\n", "\r", "\r\n", "\n\r", "\r\r\n"}) {
      const QString top = QString(length, u'A') + QString::fromLatin1(lineBreak);
      const auto meta = reader.parseMetaFromBody(top + "#title: T\r#desc: D" + lineBreak + "vless://x");
      EXPECT_EQ(meta.value_or(SubscriptionMeta{}), (SubscriptionMeta{.title = "T", .description = "D"}))
          << length << " " << QByteArray(lineBreak).toHex().toStdString();
    }
    // A key glued to the end of a long line with no break belongs to that line and is never read
    // as a key.
    EXPECT_FALSE(reader.parseMetaFromBody(QString(length, u'A') + "title=X"));
  }
}

// JSON is tried first, then base64 holding JSON or key lines, then plain key lines. Blank text
// gives none.
TEST_F(MetaReaderTest, ExtractFromPayloadTriesJsonThenBase64ThenLines) {
  EXPECT_EQ(reader.extractMetaFromPayload(R"({"title":"J"})")->title, "J");
  EXPECT_EQ(reader.extractMetaFromPayload(encodeBase64(R"({"title":"J64"})"))->title, "J64");
  EXPECT_EQ(reader.extractMetaFromPayload(encodeBase64("#title: L64\nvless://a@b:1"))->title, "L64");
  EXPECT_EQ(reader.extractMetaFromPayload("#title: Plain\nvless://a@b:1")->title, "Plain");
  EXPECT_FALSE(reader.extractMetaFromPayload("   "));
}

// Only the top of a body is read for its metadata, however it is written: plain,
// base64 in one line or wrapped, unpadded, in the URL-safe alphabet, or with top
// lines long enough that more than the first decoded chunk is needed.
TEST_F(MetaReaderTest, ExtractGivesTheSameAnswerHoweverTheBodyIsWritten) {
  // links pushes the end of the body far past the top. longTop puts about 140,000 characters
  // before the key lines, yet its 70 lines keep them within the 80 lines scanned.
  QString links;
  for (int i = 0; i < 300; ++i) links += "vless://" + QString::number(i) + "@203.0.113.1:443#Server%20" + QString::number(i) + "\n";
  QString longTop;
  for (int i = 0; i < 70; ++i) longTop += "vless://long@203.0.113.2:443?path=" + QString(2000, QChar(u'p')) + "\n";
  // Splits base64 into 76-character CRLF lines, so the reader must skip breaks inside the encoded
  // text.
  auto wrapped = [](const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); i += 76) out += text.mid(i, 76) + "\r\n";
    return out;
  };
  auto unpadded = [](QString text) {
    while (text.endsWith(u'=')) text.chop(1);
    return text;
  };
  // Swaps in the URL-safe alphabet; together with unpadded, this covers both tolerances of the
  // base64 reader.
  auto urlSafe = [](QString text) { return text.replace(u'+', u'-').replace(u'/', u'_'); };

  struct Case {
    QString top;
    SubscriptionMeta expected;
  } cases[] = {
      {"", {}},
      {"#title: Provider", {.title = "Provider"}},
      {"# profile-title: X", {}},
      {"! name : \"Quoted Name\"\r\n; desc = base64:" + encodeBase64("Описание"),
       {.title = "Quoted Name", .description = QString::fromUtf8("Описание")}},
      {"#total: lots\n#total: 1024\n#used=7", {.downloadBytes = 7, .totalBytes = 1024}},
      {"#expires: 2030-01-01T00:00:00Z\n#support: @chan",
       {.telegramUrl = "https://tg.example/chan", .expireSeconds = 1893456000}},
      {"#S-u-b-s-c-r-i-p-t-i-o-n  N-a-m-e: Spaced", {.title = "Spaced"}},
      {"#subscription-userinfo: upload=1; download=2; total=3; expire=3600",
       {.uploadBytes = 1, .downloadBytes = 2, .totalBytes = 3, .expireSeconds = 1'767'225'600 + 3600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top.toStdString());
    // An all-empty expectation means the reader must return none, not empty metadata.
    const std::optional<SubscriptionMeta> expected =
        c.expected == SubscriptionMeta{} ? std::nullopt : std::optional<SubscriptionMeta>(c.expected);
    // The top comes first so its key lines lead the body, and the links follow as a list would.
    const QString body = c.top + "\n" + links;
    const QString encoded = encodeBase64(body.toUtf8());
    const QString encodedLongTop = encodeBase64((longTop + body).toUtf8());
    const QString forms[] = {body, encoded, wrapped(encoded), unpadded(encoded), urlSafe(encoded),
                             longTop + body, encodedLongTop, wrapped(encodedLongTop)};
    for (const QString& form : forms) EXPECT_EQ(reader.extractMetaFromPayload(form), expected) << form.left(40).toStdString();
  }

  // A JSON document longer than the first chunk is read whole.
  const QString json = R"({"servers":[")" + QString(200'000, QChar(u's')) + R"("],"profile":{"title":"Deep JSON"}})";
  // About 200,000 characters of array come before the profile, yet the base64 JSON is decoded
  // whole and the nested title is found.
  EXPECT_EQ(reader.extractMetaFromPayload(encodeBase64(json.toUtf8()))->title, "Deep JSON");
  // A body that stops being base64 after its first chunk is not read as base64.
  EXPECT_FALSE(reader.extractMetaFromPayload(encodeBase64(("#title: Almost\n" + longTop).toUtf8()) + "*"));
  // A key longer than any known one names none, however long its line.
  EXPECT_FALSE(reader.extractMetaFromPayload("#x" + QString(100'000, QChar(u'a')) + "title: Long\n" + links));
  // Text that reads as base64 in its first chunk, whether or not all of it does,
  // with nothing in its decoded top: its own lines are read as they are.
  const QString rawTop = "title=Raw\n" + encodeBase64((longTop + links).toUtf8());
  // Each form starts with a plain key line followed by base64 whose decoded top has no keys.
  // Whether the tail stays base64, gains a bad character or is wrapped, the reader must fall back
  // to the raw lines and find title=Raw.
  for (const QString& form : {rawTop, rawTop + "*", wrapped(rawTop)}) {
    const auto meta = reader.extractMetaFromPayload(form);
    ASSERT_TRUE(meta) << form.right(20).toStdString();
    EXPECT_EQ(meta->title, "Raw");
  }
}

}  // namespace
}  // namespace tamrik
