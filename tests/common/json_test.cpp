#include <gtest/gtest.h>

#include "common/json.h"

using namespace tamrik;

TEST(ParseJson, KeepsKeyOrderAndNumberKinds) {
  auto parsed = parseJson(QByteArray(R"({"z":1,"a":2.0,"m":"x"})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(dumpJson(*parsed), QStringLiteral(R"({"z":1,"a":2.0,"m":"x"})"));
  EXPECT_TRUE((*parsed)["z"].is_number_integer());
  EXPECT_TRUE((*parsed)["a"].is_number_float());
}

TEST(ParseJson, RejectsMalformedAndTooDeepWithoutThrowing) {
  EXPECT_FALSE(parseJson(QByteArray("{\"a\":")));
  EXPECT_FALSE(parseJson(QByteArray("")));
  EXPECT_FALSE(parseJson(QByteArray("{\"a\":\"\xff\"}")));
  const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
  EXPECT_FALSE(parseJson(deep));
  EXPECT_TRUE(parseJson(deep, 300));
  const QByteArray ok = QByteArray(10, '[') + QByteArray(10, ']');
  EXPECT_TRUE(parseJson(ok, 10));
  EXPECT_FALSE(parseJson(ok, 9));
}

TEST(JsonNumberToInt64, IsRangeChecked) {
  EXPECT_EQ(jsonNumberToInt64(Json(1024)), 1024);
  EXPECT_EQ(jsonNumberToInt64(Json(1.5e3)), 1500);
  EXPECT_EQ(jsonNumberToInt64(Json(-2.9)), -2);
  EXPECT_EQ(jsonNumberToInt64(Json(1e30)), std::nullopt);
  EXPECT_EQ(jsonNumberToInt64(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
  EXPECT_EQ(jsonNumberToInt64(Json(std::uint64_t(18446744073709551615ull))), std::nullopt);
  EXPECT_EQ(jsonNumberToInt64(Json("12")), std::nullopt);
}

TEST(AppendJsonString, EscapesAsTheDocumentWriterDoes) {
  const QString texts[] = {
      QString(),
      QStringLiteral("vless-203.0.113.7:443-a1b2c3"),
      QStringLiteral("a\"b\\c/d"),
      QStringLiteral("\b\f\n\r\t"),
      QString::fromUtf16(u"\u0001\u001f\u007f\u0080 end"),
      QString(QChar(0)) + QStringLiteral("after"),
      QString::fromUtf8("p\xc3\xa4ss \xe2\x9c\x93 \xf0\x9f\x98\x80"),
      QString(QChar(0xd800)) + QStringLiteral("x"),
      QStringLiteral("x") + QChar(0xdc00),
      QString(QChar(0xdbff)),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    QString written = QStringLiteral("[");
    appendJsonString(written, text);
    written += u']';
    EXPECT_EQ(written, dumpJson(Json::array({toJson(text)})));
  }
}

TEST(JsonString, OnlyStringsCount) {
  const Json j = {{"a", "x"}, {"b", 5}, {"c", nullptr}};
  EXPECT_EQ(jsonString(j, "a"), QStringLiteral("x"));
  EXPECT_EQ(jsonString(j, "b"), std::nullopt);
  EXPECT_EQ(jsonString(j, "c"), std::nullopt);
  EXPECT_EQ(jsonString(j, "missing"), std::nullopt);
}
