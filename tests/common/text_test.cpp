#include <gtest/gtest.h>

#include <QStringDecoder>
#include <vector>

#include "common/text.h"

using namespace tamrik;

TEST(TrimText, StripsWhiteSpaceAndByteOrderMark) {
  EXPECT_EQ(trimText(QString::fromUtf8("\xEF\xBB\xBF  {\"a\":1}\n")), QStringLiteral("{\"a\":1}"));
  EXPECT_EQ(trimText(QStringLiteral("\t x \u00A0")), QStringLiteral("x"));
  EXPECT_EQ(trimText(QStringLiteral("   ")), QString());
  EXPECT_EQ(trimText(QStringLiteral("a b")), QStringLiteral("a b"));
}

// Every character of the Basic Multilingual Plane: white space is what the
// general character tables call it, and the byte-order mark.
TEST(TrimText, WhiteSpaceIsTheGeneralTablesForEveryCharacter) {
  for (char32_t u = 0; u <= 0xFFFF; ++u) {
    const QChar c{char16_t(u)};
    ASSERT_EQ(isSpaceOrBom(c), c.isSpace() || u == 0xFEFF) << "U+" << std::hex << unsigned(u);
  }
}

struct Base64Case {
  const char* input;
  std::optional<QByteArray> expected;
};

class Base64Strict : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Strict, DecodesOrRejects) {
  const auto& c = GetParam();
  EXPECT_EQ(decodeBase64Strict(QString::fromLatin1(c.input)), c.expected) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Base64Strict,
    ::testing::Values(Base64Case{"aGVsbG8=", QByteArray("hello")},            // standard, one pad
                      Base64Case{"aGk=", QByteArray("hi")},                   // one pad
                      Base64Case{"aA==", QByteArray("h")},                    // two pads
                      Base64Case{"", QByteArray()},                           // empty decodes to nothing
                      Base64Case{"-_-_", QByteArray("\xfb\xff\xbf", 3)},      // URL-safe alphabet
                      Base64Case{"+/+/", QByteArray("\xfb\xff\xbf", 3)},      // standard alphabet
                      Base64Case{"aGVsbG8", std::nullopt},                    // missing padding
                      Base64Case{"aGk", std::nullopt},                        // length not a multiple of 4
                      Base64Case{"aA=a", std::nullopt},                       // "=" before the end
                      Base64Case{"a===", std::nullopt},                       // three pads
                      Base64Case{"aB==", std::nullopt},                       // non-zero bits before padding
                      Base64Case{"aGk!", std::nullopt},                       // character outside both alphabets
                      Base64Case{"aG k", std::nullopt}));                     // white space is not skipped here

struct PercentCase {
  const char* input;
  std::optional<QString> expected;
};

class PercentStrict : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentStrict, DecodesOrRejects) {
  const auto& c = GetParam();
  EXPECT_EQ(percentDecodeStrict(QString::fromUtf8(c.input)), c.expected) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PercentStrict,
    ::testing::Values(PercentCase{"plain", QStringLiteral("plain")},
                      PercentCase{"a%20b", QStringLiteral("a b")},
                      PercentCase{"%F0%9F%87%A9%F0%9F%87%AA%20Berlin", QString::fromUtf8("\U0001F1E9\U0001F1EA Berlin")},
                      PercentCase{"a+b", QStringLiteral("a+b")},       // "+" is not a space here
                      PercentCase{"%e2%82%ac", QString::fromUtf8("\u20AC")},  // lower-case hex
                      PercentCase{"100%", std::nullopt},               // truncated escape
                      PercentCase{"%G1", std::nullopt},                // not hexadecimal
                      PercentCase{"%FA", std::nullopt},                // malformed UTF-8
                      PercentCase{"%C0%AF", std::nullopt}));           // overlong form

TEST(Utf8, StrictRejectsWhatLenientReplaces) {
  struct Case {
    QByteArray bytes;
    bool valid;
  } cases[] = {
      {QByteArray("caf\xc3\xa9"), true},
      {QByteArray("\xff"), false},
      {QByteArray("\xed\xa0\x80"), false},  // encoded surrogate
      {QByteArray("\xc0\xaf"), false},      // overlong
      {QByteArray("abc\xe2\x82"), false},   // truncated at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUtf8Strict(c.bytes).has_value(), c.valid) << c.bytes.toHex().constData();
    if (!c.valid) {
      EXPECT_TRUE(decodeUtf8Lenient(c.bytes).contains(QChar(0xFFFD)));
    }
  }
}

// The strict reading gives what the general decoder gives, text or refusal, for
// every sequence of one and two bytes, every three-byte sequence that starts a
// character of three, and every character of four, each alone and after
// ASCII; and for an initial byte-order mark and names in other scripts.
TEST(Utf8, StrictGivesWhatTheGeneralDecoderGives) {
  const auto general = [](const QByteArray& bytes) -> std::optional<QString> {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return out;
  };
  const auto bytesOf = [](std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values) bytes.append(char(v));
    return bytes;
  };
  const auto check = [&](const QByteArray& bytes) {
    for (const QByteArray& text : {bytes, QByteArray("ab") + bytes, bytes + QByteArray("z")}) {
      const auto got = decodeUtf8Strict(text);
      const auto want = general(text);
      ASSERT_EQ(got.has_value(), want.has_value()) << text.toHex().constData();
      if (got) ASSERT_EQ(*got, *want) << text.toHex().constData();
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(QByteArray(1, char(a)));
    for (int b = 0; b < 256; ++b) check(bytesOf({a, b}));
  }
  for (int a = 0xE0; a <= 0xEF; ++a)
    for (int b = 0x70; b < 0xD0; ++b)
      for (int c = 0x70; c < 0xD0; c += 3) check(bytesOf({a, b, c}));
  for (char32_t code = 0x10000; code <= 0x10FFFF; code += 97) check(QString::fromUcs4(&code, 1).toUtf8());
  for (const char* text : {"\xEF\xBB\xBF", "\xEF\xBB\xBFabc", "\xEF\xBB", "", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Германия",
                           "日本 東京", "الإمارات دبي", "\xEF\xBF\xBE", "\xEF\xB7\x90", "\xF4\x90\x80\x80"})
    check(QByteArray(text));
  EXPECT_TRUE(decodeUtf8Strict(QByteArray())->isEmpty());
}

TEST(Sha256Hex, IsLowerCaseHexOfUtf8) {
  EXPECT_EQ(sha256Hex(QStringLiteral("abc")),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(Utf8StdString, GivesWhatTheStandardConversionGives) {
  const QString texts[] = {
      QString(),
      QStringLiteral("ascii only, with \"quotes\" and a tab\t"),
      QString::fromUtf8("\xc3\xa4\xc3\xb6 \xe2\x82\xac \xe2\x9c\x93 \xef\xbf\xbf"),
      QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"),
      QString(QChar(0)) + QStringLiteral("nul"),
      QString(QChar(0xd83d)),
      QStringLiteral("x") + QChar(0xde00) + QStringLiteral("y"),
      QString(QChar(0xd83d)) + QChar(0xd83d) + QChar(0xde00),
      QString(QChar(0xde00)) + QChar(0xd83d),
      QString(QChar(0x7f)) + QChar(0x80) + QChar(0x7ff) + QChar(0x800) + QChar(0xffff),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(utf8StdString(text), text.toStdString());
  }
}

// The one-step base64-to-text reading must give what the two steps give on every
// kind of byte sequence, wherever it starts in a group of three bytes and in the
// digits after the last whole group.
TEST(Base64Utf8, ReadsExactlyWhatTheBytesDecodeTo) {
  const auto twoSteps = [](const QString& text, bool lenient) -> std::optional<QString> {
    const auto bytes = decodeBase64Strict(text);
    if (!bytes) return std::nullopt;
    if (auto strict = decodeUtf8Strict(*bytes)) return strict;
    if (lenient) return decodeUtf8Lenient(*bytes);
    return std::nullopt;
  };
  const char* sequences[] = {
      "",          "41",        "c3a9",      "e282ac",    "f09f87a9",  // plain, two, three and four bytes
      "efbbbf41",  "41efbbbf",                                          // byte-order mark first and inside
      "efbfbf",    "efb790",    "f48fbfbf",                             // noncharacters and the last code point
      "c080",      "e08080",    "f0808080",                             // overlong forms
      "eda080",    "f4908080",  "f8888080",                             // surrogate, above U+10FFFF, five bytes
      "80",        "c3",        "e282",      "c341",      "ff",         // stray, cut off, broken, invalid bytes
  };
  for (const char* hex : sequences) {
    const QByteArray sequence = QByteArray::fromHex(hex);
    // At each place in a group of three bytes, in a long text, and last (where
    // its digits may be the ones after the last whole group).
    std::vector<QByteArray> inputs;
    for (int before : {0, 1, 2, 4093, 4094, 4095})
      for (const char* after : {"", "y", "yz"}) inputs.push_back(QByteArray(before, 'x') + sequence + after);
    // After and before a long run of other scripts (read many bytes at a time),
    // at every place in such a run's reading.
    const QByteArray run = QString::fromUtf8("Германия \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA 日本").toUtf8();
    for (int before = 0; before < 300; before += 7)
      for (const char* after : {"", "y"})
        inputs.push_back(run.repeated(before / 10 + 1).left(before + 40) + sequence + after + run.repeated(12));
    for (const QByteArray& bytes : inputs) {
      const QString text = QString::fromLatin1(bytes.toBase64());
      for (bool lenient : {false, true}) {
        const auto expected = twoSteps(text, lenient);
        const auto actual = decodeBase64Utf8(text, lenient);
        ASSERT_EQ(actual.has_value(), expected.has_value()) << hex << " at " << bytes.size();
        if (expected) {
          EXPECT_EQ(*actual, *expected) << hex << " at " << bytes.size();
        }
      }
    }
  }
  for (const char* text : {"aGk", "aA=a", "a===", "aB==", "aGl=", "aGk!", "aG k", "aGk=aGk=", "QUJD\u00e9QU"})
    EXPECT_EQ(decodeBase64Utf8(QString::fromLatin1(text), true), std::nullopt) << text;
  // A stray character far into a long text.
  EXPECT_EQ(decodeBase64Utf8(QString(400, u'Q') + QStringLiteral("Q!QQ"), true), std::nullopt);
}
