/*
 * Checks the helpers that clean metadata values in subscriptions and read loose numbers, dates and
 * base64. Most tests are tables run in a loop, and each failure message carries its input. The
 * decodeMetaText cases are a parameterised suite whose rows print as their input text. The date
 * cases run in a fixture that sets the process time zone to UTC and then restores it, because text
 * with only a date is read as local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "servers/subscription/meta_text.h"
#include "common/text.h"

namespace tamrik {
namespace {

// One row of the parameterised decodeMetaText suite: the raw value, and either the cleaned text or
// none when the value should count as absent.
struct TextCase {
  QString input;
  std::optional<QString> expected;
};

// Lets gtest name a failing parameter by its input text instead of a byte dump; gtest finds it by
// argument-dependent lookup because it sits in the same namespace as TextCase.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.input.toStdString(); }

// Encodes the UTF-8 bytes of the text, so Cyrillic cases go through encodeBase64 as real
// multi-byte input.
QString b64(const QString& text) { return encodeBase64(text.toUtf8()); }

class DecodeMetaText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeMetaText, GivesTheCleanTextOrNone) {
  const auto got = decodeMetaText(GetParam().input);
  EXPECT_EQ(got, GetParam().expected) << got.value_or("<none>").toStdString();
}

// Short words that are also valid base64 must come back unchanged. A base64 marker whose payload
// is empty, broken or decodes to control bytes gives none, not the marker text. Percent escapes
// are undone in layers, so %25D0%25A2 becomes %D0%A2 and then one letter. A + becomes a blank only
// in text that also holds a valid escape, so "C++ VPN" and "100%" stay as they are. A link has one
// outer layer of escapes removed and keeps its inner %2B.
INSTANTIATE_TEST_SUITE_P(Values, DecodeMetaText, ::testing::Values(
    // Ordinary values that happen to be valid base64 stay as they are.
    TextCase{"Test", "Test"}, TextCase{"Home", "Home"}, TextCase{"Free", "Free"}, TextCase{"VPN1", "VPN1"},
    TextCase{"1024", "1024"}, TextCase{"Alpha VPN", "Alpha VPN"}, TextCase{"20250101", "20250101"},
    TextCase{"abcd", "abcd"},
    // Marked or plainly meant base64.
    TextCase{"base64:VGVzdA==", "Test"}, TextCase{"B64 ; VGVzdA", "Test"},
    TextCase{"base64:" + b64(QString::fromUtf8("Тест")), QString::fromUtf8("Тест")},
    TextCase{b64("My VPN Service"), "My VPN Service"},
    TextCase{b64(QString::fromUtf8("Премиум подписка")), QString::fromUtf8("Премиум подписка")},
    TextCase{"b64: !!!", std::nullopt}, TextCase{"base64:", std::nullopt},
    TextCase{"base64:" + encodeBase64(QByteArray("\x01\x02\x03\x04\x05\x06")), std::nullopt},
    // Quotes, escapes, blanks, null.
    TextCase{"\"\"My VPN\"\"", "My VPN"}, TextCase{"\" 'My VPN' \"", "My VPN"},
    TextCase{"``", std::nullopt}, TextCase{"\"\"", std::nullopt},
    TextCase{"%D0%A2%D0%B5%D1%81%D1%82", QString::fromUtf8("Тест")},
    TextCase{"%25D0%25A2", QString::fromUtf8("Т")},
    TextCase{"My+VPN%21", "My VPN!"}, TextCase{"C++ VPN", "C++ VPN"}, TextCase{"100%", "100%"},
    TextCase{"  a \t\n b  ", "a b"}, TextCase{"NULL", std::nullopt}, TextCase{"\"null\"", std::nullopt},
    TextCase{"   ", std::nullopt}, TextCase{"", std::nullopt},
    // Addresses keep their escapes and "+".
    TextCase{"https://cdn.example/a+b.jpg?sig=a%2Bb", "https://cdn.example/a+b.jpg?sig=a%2Bb"},
    TextCase{"https%3A%2F%2Fcdn.example%2Fx%252By", "https://cdn.example/x%2By"}));

// A missing value gives none without any decoding.
TEST(DecodeMetaText, AbsentIsNone) { EXPECT_FALSE(decodeMetaText(std::nullopt)); }

// Readable means the count of printable units is at least seventy percent of the length, rounded.
// Empty text is never readable.
TEST(LooksReadable, CountsPrintableUnitsAgainstRoundedSeventyPercent) {
  EXPECT_FALSE(looksReadable(""));
  EXPECT_TRUE(looksReadable("abc"));
  // 45 units: round(31.5 - ε) = 31 printable are enough; 30 are not.
  EXPECT_TRUE(looksReadable(QString(31, 'a') + QString(14, QChar(1))));
  EXPECT_FALSE(looksReadable(QString(30, 'a') + QString(15, QChar(1))));
  // 5 units: round(3.5) = 4, halves away from zero.
  EXPECT_FALSE(looksReadable(QString(3, 'a') + QString(2, QChar(1))));
  // 4 of 5 units meets round(3.5) = 4 exactly, so the comparison includes the boundary.
  EXPECT_TRUE(looksReadable(QString(4, 'a') + QString(1, QChar(1))));
}

// Form encoding is assumed only when a valid escape is present. Text with no escape, with a
// malformed escape, or whose decoded bytes are not UTF-8 gives none, so the caller keeps the
// original.
TEST(TryDecodeUrlComponent, PlusIsABlankOnlyInFormEncodedText) {
  EXPECT_EQ(tryDecodeUrlComponent("a+b%21"), "a b!");
  EXPECT_EQ(tryDecodeUrlComponent("a+b"), "a+b");
  EXPECT_FALSE(tryDecodeUrlComponent("plain"));
  EXPECT_FALSE(tryDecodeUrlComponent("%ZZ"));
  EXPECT_FALSE(tryDecodeUrlComponent("%C3%28"));  // not UTF-8
}

// canonicalKey folds spellings such as Avatar_URL and profile-title into one key. firstNonBlank
// skips absent and all-blank entries and returns the first other entry trimmed.
TEST(CanonicalKey, KeepsLowerCaseLettersAndDigits) {
  EXPECT_EQ(canonicalKey(" Avatar_URL "), "avatarurl");
  EXPECT_EQ(canonicalKey("profile-title"), "profiletitle");
  EXPECT_EQ(firstNonBlank({std::nullopt, QString(" "), QString(" x ")}), "x");
}

// Fractions are cut toward zero, so 2.9 and -2.9 give 2 and -2. Commas, underscores and blanks
// between digits are dropped. The first signed number inside the text is taken, so "about -4 left"
// gives -4. Booleans, objects, null, text with no digits and numbers that overflow 64 bits give
// none.
TEST(AsIntLoose, ReadsLooseNumbers) {
  struct Case {
    Json value;
    std::optional<qint64> expected;
  } cases[] = {
      {Json(5), 5},           {Json(-3), -3},          {Json(2.9), 2},          {Json(-2.9), -2},
      {Json("1,024"), 1024},  {Json("1_000 000"), 1000000}, {Json("1.9"), 1}, {Json("10 GB"), 10},
      {Json("GB"), std::nullopt}, {Json(""), std::nullopt}, {Json(nullptr), std::nullopt},
      {Json(true), std::nullopt}, {Json::object(), std::nullopt},
      {Json("99999999999999999999"), std::nullopt}, {Json("+7"), 7}, {Json("about -4 left"), -4},
  };
  for (const auto& c : cases) EXPECT_EQ(asIntLoose(c.value), c.expected) << c.value.dump();
}

// Dates without an offset are read in local time, so TZ is forced to UTC for these expectations.
// Afterwards TZ is put back, or removed if it was unset, so other tests see the environment
// unchanged.
class EpochSeconds : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    m_savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library read TZ again after setenv; without it, the earlier zone could
    // stay in effect for mktime-style conversions.
    tzset();
  }
  void TearDown() override {
    if (m_savedTz) setenv("TZ", m_savedTz->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> m_savedTz;
};

// The millisecond and microsecond forms of one instant both come down to 1893456000 seconds, as do
// text with thousands separators and each ISO form with its offset. An eight-digit string is read
// as a basic-form date, not as a count. Zero, negative numbers, month 13 and free text give none.
TEST_F(EpochSeconds, ReadsDatesNumbersAndMilliseconds) {
  struct Case {
    Json value;
    std::optional<qint64> expected;
  } cases[] = {
      {Json(1893456000), 1893456000},
      {Json(1893456000000), 1893456000},
      {Json(1893456000000000), 1893456000},
      {Json("1893456000000"), 1893456000},
      {Json("1,893,456,000"), 1893456000},
      {Json("2030-01-01T00:00:00Z"), 1893456000},
      {Json("2030-01-01T03:00:00+03:00"), 1893456000},
      {Json("2029-12-31T19:00:00.999-0500"), 1893456000},
      {Json("20300101T000000Z"), 1893456000},
      {Json("2030-01-01"), 1893456000},  // local time, pinned to UTC here
      {Json("2030-01-01 00:00"), 1893456000},
      {Json("20250101"), 1735689600},   // a basic-form date, not a number
      {Json("+002030-01-01T00:00:00Z"), 1893456000},
      {Json("2030-13-01"), std::nullopt},
      {Json(0), std::nullopt},
      {Json(-5), std::nullopt},
      {Json("soon"), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asEpochSeconds(c.value), c.expected) << c.value.dump();
}

// The decoder accepts the standard and URL-safe alphabets, drops breaks and white space, and
// tolerates missing or stray '='. It skips a base64 or b64 marker before a comma, colon or
// semicolon. It fails on a character outside both alphabets, on one leftover character (Q, QUJDR),
// or when the unused bits of the last character are not zero (QR). Padding alone decodes to an
// empty array, while a marker with nothing after it gives none.
TEST(DecodeBase64Tolerant, AcceptsBothAlphabetsMissingPaddingAndWrapping) {
  EXPECT_EQ(decodeBase64Tolerant("VGVz\ndA"), QByteArray("Test"));
  EXPECT_EQ(decodeBase64Tolerant("base64, -_-_"), QByteArray::fromBase64("+/+/"));
  EXPECT_FALSE(decodeBase64Tolerant("abcde"));
  EXPECT_FALSE(decodeBase64Tolerant("a*bc"));
  EXPECT_FALSE(decodeBase64Tolerant(" "));

  struct Case {
    const char* text;
    std::optional<QByteArray> bytes;
  } cases[] = {
      {"QUJD", QByteArray("ABC")},       {"QUJDRA==", QByteArray("ABCD")}, {"QUJDRA", QByteArray("ABCD")},
      {"QUJDRA=", QByteArray("ABCD")},   {"QQ=", QByteArray("A")},         {"Q=Q=", QByteArray("A")},
      {"QU=JD", QByteArray("ABC")},      {"QUJD\r\n REVG", QByteArray("ABCDEF")},
      {"b64 ; QUJD", QByteArray("ABC")}, {"====", QByteArray("")},         {"Q", std::nullopt},
      {"QR", std::nullopt},              {"QUJDR", std::nullopt},          {"QUJD!", std::nullopt},
      {"base64:", std::nullopt},
      // The marker in any letter case, with white space of any kind and length around its separator.
      {"BASE64  :\t QUJD", QByteArray("ABC")},
      {"Base64\xe2\x80\x83,\xc2\xa0QUJD", QByteArray("ABC")},
      {"b64                                                                                :QUJD", QByteArray("ABC")},
      {"b64:                                                                                QUJD", QByteArray("ABC")},
      {"base6 4:QUJD", std::nullopt},
      {"b64 x: QUJD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64Tolerant(c.text), c.bytes) << c.text;
}

// The reader stops after maxBytes bytes and marks the result truncated only when bytes were left
// unread. A negative maxBytes, or one at least as large as the data, reads all 1000 bytes.
TEST(DecodeBase64Tolerant, APrefixIsTheStartOfTheWholeReadingAndNoneWhenThatIsNone) {
  QByteArray bytes;
  for (int i = 0; i < 1000; ++i) bytes.append(char(i * 7));
  const QString text = encodeBase64(bytes);
  struct Case {
    qsizetype maxBytes;
    qsizetype size;
    bool truncated;
  } cases[] = {{10, 10, true}, {999, 999, true}, {1000, 1000, false}, {5000, 1000, false}, {-1, 1000, false}};
  for (const auto& c : cases) {
    const auto read = decodeBase64TolerantPrefix(text, c.maxBytes);
    ASSERT_TRUE(read) << c.maxBytes;
    EXPECT_EQ(read->bytes, bytes.left(c.size)) << c.maxBytes;
    EXPECT_EQ(read->truncated, c.truncated) << c.maxBytes;
  }
  // The text past the prefix still has to be base64, unless the rest is not checked.
  EXPECT_FALSE(decodeBase64TolerantPrefix(text + "*", 10));
  EXPECT_FALSE(decodeBase64TolerantPrefix(text + "AAA", 10));
  // When the third argument turns off validation of the tail, any tail is accepted, and only the
  // first ten bytes are decoded and returned.
  for (const QString& rest : {QStringLiteral("*"), QStringLiteral("AAA"), QString()}) {
    const auto read = decodeBase64TolerantPrefix(text + rest, 10, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, bytes.left(10));
    EXPECT_TRUE(read->truncated);
  }
  // Unchecked, a reading that gets to the end is checked there all the same.
  EXPECT_FALSE(decodeBase64TolerantPrefix(text + "*", 5000, false));
  // Even unchecked, a read that reaches the end of the text is validated whole, and a bad
  // character inside the kept prefix fails at once.
  EXPECT_FALSE(decodeBase64TolerantPrefix(text + "AAA", -1, false));
  EXPECT_FALSE(decodeBase64TolerantPrefix("*" + text, 10, false));
  // No bytes kept: the check alone.
  EXPECT_TRUE(decodeBase64TolerantPrefix(text, 0));
  EXPECT_FALSE(decodeBase64TolerantPrefix(text + "*", 0));
}

}  // namespace
}  // namespace tamrik
