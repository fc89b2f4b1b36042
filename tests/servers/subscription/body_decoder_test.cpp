#include "servers/subscription/body_decoder.h"

#include <gtest/gtest.h>

#include "servers/network/http_errors.h"
#include "support/http_test_server.h"

namespace tamrik {
namespace {

// Text of a few hundred KiB that compresses well but not to nothing, so that a
// stream takes many steps of the inflater.
QByteArray manyLinks(int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += "vless://id-" + QByteArray::number(i * 7919) + "@h" + QByteArray::number(i) + ".example:443#N\n";
  return out;
}

// A gzip stream whose trailer records another inflated size.
QByteArray withRecordedSize(QByteArray gzip, quint32 size) {
  for (int i = 0; i < 4; ++i) gzip[gzip.size() - 4 + i] = char((size >> (8 * i)) & 0xFF);
  return gzip;
}

TEST(BodyDecoder, InflatesWhateverSizeTheStreamRecords) {
  const QByteArray text = manyLinks(20000);
  ASSERT_GT(text.size(), 4 * 64 * 1024);
  const QByteArray gzip = test::HttpTestServer::gzip(text);
  struct Case {
    const char* name;
    QByteArray body;
    std::optional<QString> encoding;
    QByteArray expected;
  } cases[] = {
      {"gzip", gzip, QStringLiteral("gzip"), text},
      {"gzip, unlabelled", gzip, std::nullopt, text},
      // Several members (streams sent one after another) are inflated in turn.
      {"two members", gzip + test::HttpTestServer::gzip("tail"), QStringLiteral("gzip"), text + "tail"},
      {"three members, unlabelled", gzip + test::HttpTestServer::gzip("b") + test::HttpTestServer::gzip("c"),
       std::nullopt, text + "bc"},
      {"bytes after the last member", gzip + "\n\n", QStringLiteral("gzip"), text},
      {"deflate", test::HttpTestServer::zlibDeflate(text), QStringLiteral("deflate"), text},
      {"empty gzip", test::HttpTestServer::gzip(QByteArray()), QStringLiteral("gzip"), QByteArray()},
      {"plain", text, std::nullopt, text},
      // Labelled gzip but plain: taken as it is.
      {"plain, labelled gzip", text, QStringLiteral("gzip"), text},
      {"plain, labelled deflate", text, QStringLiteral("deflate"), text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeSubscriptionBody(c.body, c.encoding), QString::fromUtf8(c.expected)) << c.name;
  }
}

// A gzip stream that does not inflate whole was damaged on the way: the
// recorded size and checksum are checked at the end (whatever buffer it was
// inflated into), and a cut stream never ends. Its bytes are no subscription.
TEST(BodyDecoder, ADamagedGzipStreamIsRefused) {
  const QByteArray gzip = test::HttpTestServer::gzip(manyLinks(20000));
  QByteArray badChecksum = gzip;
  badChecksum[badChecksum.size() - 8] = char(badChecksum.at(badChecksum.size() - 8) ^ 0x55);
  const struct {
    const char* name;
    QByteArray body;
  } cases[] = {
      {"recording less", withRecordedSize(gzip, 10)},
      {"recording more", withRecordedSize(gzip, 0xFFFFFFFFu)},
      {"wrong checksum", badChecksum},
      {"cut in half", gzip.first(gzip.size() / 2)},
      {"a member cut short after a whole one", gzip + gzip.first(gzip.size() / 2)},
  };
  for (const auto& c : cases) {
    for (const std::optional<QString>& encoding : {std::optional<QString>(QStringLiteral("gzip")), std::optional<QString>()}) {
      try {
        decodeSubscriptionBody(c.body, encoding);
        ADD_FAILURE() << c.name << " was taken";
      } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Compressed subscription body is damaged")) << c.name;
      }
    }
  }
}

TEST(BodyDecoder, RefusesAStreamThatInflatesPastTheCap) {
  const QByteArray bomb = test::HttpTestServer::gzip(QByteArray(kMaxInflatedBodyBytes + 1024 * 1024, 'A'));
  for (const QByteArray& body : {bomb, withRecordedSize(bomb, 100)}) {
    EXPECT_THROW(decodeSubscriptionBody(body, QStringLiteral("gzip")), FormatError);
  }
  // The cap counts every member: two halves and a little more are past it.
  const QByteArray half = test::HttpTestServer::gzip(QByteArray(kMaxInflatedBodyBytes / 2 + 1024, 'B'));
  EXPECT_THROW(decodeSubscriptionBody(half + half, QStringLiteral("gzip")), FormatError);
  const QByteArray atCap(kMaxInflatedBodyBytes, 'A');
  EXPECT_EQ(decodeSubscriptionBody(test::HttpTestServer::gzip(atCap), QStringLiteral("gzip")).size(), atCap.size());
}

}  // namespace
}  // namespace tamrik
