/*
 * Tests SubscriptionMeta, a record of title, description, two link texts and optional byte and
 * expiry counts. It covers JSON writing and reading, the lenient number reader toInt, copyWith,
 * and normalized(), which trims and filters the record or gives none when nothing is left.
 * fromJson must accept any JSON and keep what it can read; all cleaning is left to normalized, so
 * reading keeps text exactly as written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "servers/models/subscription_meta.h"

using namespace tamrik;

TEST(SubscriptionMetaJson, WritesEightKeysInOrderWithNulls) {
  // Unset optionals are written as null, while a zero total is a value and is written as 0.
  const SubscriptionMeta meta{.title = QStringLiteral("Provider"), .totalBytes = 0};
  EXPECT_EQ(dumpJson(meta.toJson()),
            QStringLiteral(R"({"title":"Provider","description":null,"avatarUrl":null,"telegramUrl":null,)"
                           R"("uploadBytes":null,"downloadBytes":null,"totalBytes":0,"expireSeconds":null})"));
}

TEST(SubscriptionMetaJson, RoundTripKeepsEveryValue) {
  // Edge values: a non-Latin title, padded text, a non-web scheme, a negative count and the qint64
  // maximum. toJson followed by fromJson must keep every one of them unchanged.
  const SubscriptionMeta meta{.title = QStringLiteral("Провайдер"),
                              .description = QStringLiteral("  as written  "),
                              .avatarUrl = QStringLiteral("ftp://kept/by/json"),
                              .telegramUrl = QStringLiteral("https://t.me/support"),
                              .uploadBytes = -5,
                              .downloadBytes = 0,
                              .totalBytes = std::numeric_limits<qint64>::max(),
                              .expireSeconds = 1893456000};
  EXPECT_EQ(SubscriptionMeta::fromJson(meta.toJson()), meta);
  // A second pass through dumped text checks that the qint64 maximum is written as an exact
  // integer; it would lose digits as a double.
  const auto reparsed = parseJson(dumpJson(meta.toJson()));
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(SubscriptionMeta::fromJson(*reparsed), meta);
  // A record with every field empty also survives the round trip.
  EXPECT_EQ(SubscriptionMeta::fromJson(SubscriptionMeta{}.toJson()), SubscriptionMeta{});
}

// A damaged stored entry reads as much as it can and never fails, so the
// metadata of the other subscriptions stored beside it is not lost.
TEST(SubscriptionMetaJson, FromJsonNeverFails) {
  struct Case {
    const char* json;
    SubscriptionMeta expected;
  };
  // A field of the wrong type is skipped rather than failing the read: a numeric title gives no
  // title, yet a later valid key is still read.
  const Case cases[] = {
      {R"({"title": 5})", {}},
      {R"({"title": 5, "description": "d"})", {.description = QStringLiteral("d")}},
      {R"({"title": ["x"], "avatarUrl": {"a": 1}, "telegramUrl": true, "description": null})", {}},
      {R"({"uploadBytes": 1e30, "downloadBytes": -1e30, "totalBytes": 18446744073709551615})", {}},
      {R"({"uploadBytes": "99999999999999999999", "totalBytes": "-9223372036854775808"})",
       {.totalBytes = std::numeric_limits<qint64>::min()}},
      {R"({"expireSeconds": true, "totalBytes": [1], "uploadBytes": {"v": 1}})", {}},
      {R"([1, 2])", {}},
      {R"("text")", {}},
      {R"(null)", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto j = parseJson(QByteArray(c.json));
    ASSERT_TRUE(j);
    EXPECT_EQ(SubscriptionMeta::fromJson(*j), c.expected);
  }
  // NaN and infinity cannot come from parsed text, so they are set directly on the Json; both read
  // as absent.
  Json withNaN = Json::object();
  withNaN["uploadBytes"] = std::numeric_limits<double>::quiet_NaN();
  withNaN["downloadBytes"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(SubscriptionMeta::fromJson(withNaN), SubscriptionMeta{});
}

TEST(SubscriptionMetaJson, TextsAreNotTrimmedWhenRead) {
  // fromJson keeps spaces and letter case; only normalized trims text and checks the scheme.
  const auto j = parseJson(QByteArray(R"({"title": "  t  ", "avatarUrl": "HTTPS://X"})"));
  ASSERT_TRUE(j);
  const auto meta = SubscriptionMeta::fromJson(*j);
  EXPECT_EQ(meta.title, QStringLiteral("  t  "));
  EXPECT_EQ(meta.avatarUrl, QStringLiteral("HTTPS://X"));
}

TEST(SubscriptionMetaToInt, ReadsNumbersLeniently) {
  struct Case {
    Json value;
    std::optional<qint64> expected;
  };
  // Doubles are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. Strings may have
  // surrounding whitespace and a sign, but must hold only decimal digits, with no point, hex
  // prefix or inner space. Strings beyond the qint64 maximum, non-finite or huge doubles, null,
  // booleans and arrays give nullopt.
  const Case cases[] = {
      {Json(1024), 1024},
      {Json(-7), -7},
      {Json(1.5e3), 1500},
      {Json(2.9), 2},
      {Json(-2.9), -2},
      {Json(" 1024 "), 1024},
      {Json("+12"), 12},
      {Json("-12"), -12},
      {Json("\t42\n"), 42},
      {Json("9223372036854775807"), std::numeric_limits<qint64>::max()},
      {Json("9223372036854775808"), std::nullopt},
      {Json("abc"), std::nullopt},
      {Json(""), std::nullopt},
      {Json("+"), std::nullopt},
      {Json("1.5"), std::nullopt},
      {Json("0x10"), std::nullopt},
      {Json("1 2"), std::nullopt},
      {Json("١٢"), std::nullopt},  // digits of another script are not decimal digits here
      {Json(1e30), std::nullopt},
      {Json(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json(true), std::nullopt},
      {Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(SubscriptionMeta::toInt(c.value), c.expected);
  }
}

TEST(SubscriptionMetaCopyWith, ReplacesGivenFieldsOnly) {
  const SubscriptionMeta base{.title = QStringLiteral("A"), .totalBytes = 10};
  // Only description, totalBytes and expireSeconds change; the title stays as it was.
  const auto next = base.copyWith({.description = QStringLiteral("D"), .totalBytes = 20, .expireSeconds = 5});
  EXPECT_EQ(next, (SubscriptionMeta{.title = QStringLiteral("A"),
                                    .description = QStringLiteral("D"),
                                    .totalBytes = 20,
                                    .expireSeconds = 5}));
  EXPECT_EQ(base.copyWith({}), base);
  // nullopt means "keep", so copyWith cannot clear a field.
  EXPECT_EQ(base.copyWith({.title = std::nullopt}).title, QStringLiteral("A"));
}

TEST(SubscriptionMetaNormalized, CleansOrGivesNone) {
  struct Case {
    const char* name;
    SubscriptionMeta input;
    std::optional<SubscriptionMeta> expected;
  };
  const QString spaces = QStringLiteral("  \t ");
  // A record that is empty after trimming gives nullopt, but a zero total alone is enough to keep
  // it. An avatar link survives only with a lower-case http or https scheme, and only after
  // trimming. A text emptied by trimming becomes absent, while negative and zero numbers are kept.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"only spaces",
       {.title = spaces, .description = spaces, .avatarUrl = spaces, .telegramUrl = spaces},
       std::nullopt},
      {"only spaces and a zero total",
       {.title = spaces, .description = spaces, .avatarUrl = spaces, .telegramUrl = spaces, .totalBytes = 0},
       SubscriptionMeta{.totalBytes = 0}},
      {"byte-order mark counts as space", {.title = QStringLiteral("\uFEFF ")}, std::nullopt},
      {"other scheme dropped", {.avatarUrl = QStringLiteral("ftp://a/b.png")}, std::nullopt},
      {"capital scheme dropped",
       {.title = QStringLiteral("T"), .avatarUrl = QStringLiteral("HTTPS://a/b.png")},
       SubscriptionMeta{.title = QStringLiteral("T")}},
      {"web avatar kept trimmed",
       {.avatarUrl = QStringLiteral("  https://a/b.png ")},
       SubscriptionMeta{.avatarUrl = QStringLiteral("https://a/b.png")}},
      {"plain http avatar kept",
       {.avatarUrl = QStringLiteral("http://a/b.png")},
       SubscriptionMeta{.avatarUrl = QStringLiteral("http://a/b.png")}},
      {"texts trimmed, negatives kept",
       {.title = QStringLiteral(" T "),
        .description = QStringLiteral(""),
        .telegramUrl = QStringLiteral(" https://t.me/x\n"),
        .uploadBytes = -1,
        .expireSeconds = 0},
       SubscriptionMeta{.title = QStringLiteral("T"),
                        .telegramUrl = QStringLiteral("https://t.me/x"),
                        .uploadBytes = -1,
                        .expireSeconds = 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.input.normalized(), c.expected);
  }
}
