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

TEST(JsonString, OnlyStringsCount) {
  const Json j = {{"a", "x"}, {"b", 5}, {"c", nullptr}};
  EXPECT_EQ(jsonString(j, "a"), QStringLiteral("x"));
  EXPECT_EQ(jsonString(j, "b"), std::nullopt);
  EXPECT_EQ(jsonString(j, "c"), std::nullopt);
  EXPECT_EQ(jsonString(j, "missing"), std::nullopt);
}
