/*
 * Checks the pure helpers that shape an import's input and output: raw error text becomes a fixed
 * user message, pasted text is cleaned and searched for an http(s) address, imported servers are
 * deduplicated by id, and fresh subscription metadata and traffic figures are merged with stored
 * ones. Each test is table-driven or builds small values directly and compares exact results, so
 * the expected values act as each helper's contract. Traffic is computed with a fake clock so
 * results do not depend on real time.
 */
#include <gtest/gtest.h>

#include "common/errors.h"
#include "road_fixtures.h"
#include "engine/controller/road/import_text.h"
#include "support/fake_clock.h"

namespace tamrik::controller {
namespace {

// Each case pairs a raw error text with the message the user should see. Known failure phrases map
// to fixed texts, a prefix of exactly "Exception: " is dropped once, and blank or whitespace-only
// input falls back to the generic import failure. An unknown message comes back as the text left
// after the prefix, as the expired-authorization case shows. The size and damage cases also
// contain a network error, and the test requires the format error's text to win over it.
TEST(ImportErrorMessage, MapsEachFailureToItsText) {
  struct Case {
    QString in;
    QString out;
  };
  const Case cases[] = {
      {"Exception: Unable to fetch subscription. Attempts: plain: NetworkError: refused", import_text::kDownloadFailed},
      {"Exception: Subscription fetcher not available", import_text::kDownloadFailed},
      {"Exception: Unable to fetch subscription. Attempts: plain: FormatError: Response body is larger than 16777216 "
       "bytes (http://127.0.0.1:1), request(proxy=false): NetworkError: Connection refused",
       import_text::kSubscriptionTooLarge},
      {"Exception: Unable to fetch subscription. Attempts: plain: FormatError: Decompressed subscription is larger "
       "than 33554432 bytes",
       import_text::kSubscriptionTooLargeUnpacked},
      {"Exception: Unable to fetch subscription. Attempts: plain: FormatError: Compressed subscription body is "
       "damaged, request(proxy=false): NetworkError: Connection refused",
       import_text::kDownloadDamaged},
      {"Error: invalid base64 data", import_text::kInvalidFormat},
      {"", import_text::kImportFailed},
      {"   Exception:   ", import_text::kImportFailed},
      {"Exception: Remote subscription contains no valid servers", import_text::kNoValidServers},
      {"Exception: Authorization link expired or already used. Request a new one in Telegram",
       "Authorization link expired or already used. Request a new one in Telegram"},
      {"SocketException: reset", import_text::kDownloadFailed},
      {"HandshakeException: bad cert", import_text::kDownloadFailed},
      {"Connection refused", import_text::kDownloadFailed},
      {"Exception: Only subscription links are supported. Paste full https:// URL", import_text::kOnlySubscriptionLinks},
      // Exact case only: a lower-case prefix stays in the text.
      {"exception: store broke", "exception: store broke"},
      // Only one prefix is removed.
      {"Exception: Error: disk full", "Error: disk full"},
  };
  // The input is streamed after a failing comparison so the log names the offending case.
  for (const Case& c : cases) EXPECT_EQ(_normalizeImportErrorMessage(c.in), c.out) << c.in.toStdString();
}

// Round trip through AppError's text form. The normaliser must still recognise the fetcher text
// and must yield the bare message for an unknown one, so any wrapping that textForm adds has to be
// undone.
TEST(ImportErrorMessage, WorksOnTheErrorTypesTextForm) {
  EXPECT_EQ(_normalizeImportErrorMessage(AppError(import_text::kFetcherNotAvailable).textForm()),
            import_text::kDownloadFailed);
  EXPECT_EQ(_normalizeImportErrorMessage(AppError(QStringLiteral("Secure store locked")).textForm()),
            QStringLiteral("Secure store locked"));
}

TEST(CleanUrlCandidate, StripsInvisiblesQuotesAndPunctuation) {
  struct Case {
    QString in;
    QString out;
  };
  const Case cases[] = {
      {QStringLiteral("  \"https://a.example/x\".  "), "https://a.example/x"},
      {QStringLiteral("<( https://a.example/x )>"), "https://a.example/x"},
      {QString::fromUtf16(u"\u200Bhttps://a.\u200Dexample/x\uFEFF"), "https://a.example/x"},
      {QString::fromUtf16(u"\u00A0https://a.example/\u2060x\u200C"), "https://a.example/x"},
      {QStringLiteral("`https://a.example/x?y=1`!?"), "https://a.example/x?y=1"},
      {QStringLiteral("'\"[{"), ""},
      {QStringLiteral("plain"), "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(_cleanUrlCandidate(c.in), c.out) << c.in.toStdString();
}

TEST(ExtractFirstHttpUrl, FindsTheFirstUsableAddress) {
  struct Case {
    QString in;
    std::optional<QString> out;
  };
  const Case cases[] = {
      {"https://a.example/sub#frag", QString("https://a.example/sub")},
      {"HTTP://A.example/x", QString("http://a.example/x")},
      {R"({"name": "x", "link": "https://b.example/s?t=1"})", QString("https://b.example/s?t=1")},
      {"see http:// and then https://c.example/p.", QString("https://c.example/p")},
      {"no address here", std::nullopt},
      {"ftp://a.example/x", std::nullopt},
      // Escapes and "+" survive as written.
      {"https://a.example/p%20q?x=a+b%2F", QString("https://a.example/p%20q?x=a+b%2F")},
  };
  for (const Case& c : cases) EXPECT_EQ(_extractFirstHttpUrl(c.in), c.out) << c.in.toStdString();
}

// Builds a Server with only id and name set, which is all the deduplication test compares.
Server server(const QString& id, const QString& name) {
  Server s;
  s.id = id;
  s.name = name;
  return s;
}

// Duplicates by id collapse to one entry, placed where that id first appeared but carrying the
// last record seen for it. For example, a1, b1, a2, a3 gives a3 then b1.
TEST(NormalizeImportedServers, KeepsFirstPositionWithLastData) {
  // "id:name" in, "id:name" out.
  struct Case {
    QStringList in;
    QStringList out;
  } cases[] = {
      {{}, {}},
      {{"a:a1", "b:b1", "c:c1"}, {"a:a1", "b:b1", "c:c1"}},
      {{"a:a1", "b:b1", "a:a2", "a:a3"}, {"a:a3", "b:b1"}},
      {{"a:a1", "a:a2", "b:b1", "c:c1", "b:b2", "d:d1"}, {"a:a2", "b:b2", "c:c1", "d:d1"}},
      {{"a:a1", "b:b1", "c:c1", "c:c2", "c:c3", "e:e1", "a:a2"}, {"a:a2", "b:b1", "c:c3", "e:e1"}},
  };
  for (const Case& c : cases) {
    QList<Server> in;
    // section(':', 0, 0) takes the text before the first colon as the id, and section(':', 1)
    // takes the rest as the name.
    for (const QString& item : c.in) in.append(server(item.section(':', 0, 0), item.section(':', 1)));
    QStringList out;
    for (const Server& s : _normalizeImportedServers(in)) out.append(s.id + ':' + s.name);
    EXPECT_EQ(out, c.out) << c.in.join(',').toStdString();
  }
  // A list without repeats is handed back, not copied server by server.
  const QList<Server> unique = {server("a", "a1"), server("b", "b1")};
  // isSharedWith holds only when the result shares the argument's implicitly shared data. This
  // proves the no-repeat path returns the input list itself.
  EXPECT_TRUE(_normalizeImportedServers(unique).isSharedWith(unique));
}

// Fresh metadata wins field by field. A missing title or a whitespace-only description falls back
// to the stored one, as does a missing number, while a number that is present, even zero, is kept.
// A field absent on both sides, like avatarUrl, stays absent, and with no stored entry the fresh
// metadata comes back unchanged.
TEST(MergeImportedMeta, MissingOrBlankTextsAndMissingNumbersComeFromTheStoredEntry) {
  SubscriptionMeta stored;
  stored.title = "Old title";
  stored.description = "Old description";
  stored.totalBytes = 1000;
  stored.expireSeconds = 5;
  SubscriptionMeta fresh;
  fresh.description = "  ";
  fresh.telegramUrl = "https://t.me/x";
  fresh.expireSeconds = 0;  // present: kept
  const SubscriptionMeta merged = mergeImportedMeta(fresh, stored);
  EXPECT_EQ(merged.title, "Old title");
  EXPECT_EQ(merged.description, "Old description");
  EXPECT_EQ(merged.telegramUrl, "https://t.me/x");
  EXPECT_EQ(merged.totalBytes, 1000);
  EXPECT_EQ(merged.expireSeconds, 0);
  EXPECT_FALSE(merged.avatarUrl);
  EXPECT_EQ(mergeImportedMeta(fresh, std::nullopt), fresh);
}

// Remote header info is used when given, and body metadata otherwise. Used traffic is upload plus
// download, totals pass through, and expiry seconds become milliseconds. With neither source,
// any() reports nothing set.
TEST(ImportTraffic, PrefersRemoteInfoThenMetadata) {
  test::FakeClock clock(1'700'000'000'000);
  SubscriptionRemoteInfo onlyDownload;
  onlyDownload.download = 100;
  // Only download is set, so used traffic is 100 and total and expiry stay empty.
  EXPECT_EQ(importTraffic(onlyDownload, std::nullopt, clock), (ImportTraffic{100, std::nullopt, std::nullopt}));

  SubscriptionMeta meta;
  meta.uploadBytes = 5;
  meta.totalBytes = 50;
  meta.expireSeconds = 0;
  // A metadata expiry of 0 means none, so expiryMs is empty, while upload 5 becomes the used
  // figure.
  EXPECT_EQ(importTraffic(std::nullopt, meta, clock), (ImportTraffic{5, 50, std::nullopt}));
  meta.expireSeconds = 2'000'000'000;
  EXPECT_EQ(importTraffic(std::nullopt, meta, clock).expiryMs, 2'000'000'000'000);

  SubscriptionRemoteInfo full;
  full.upload = 1;
  full.download = 2;
  full.total = 30;
  full.expire = 2'100'000'000;
  // Remote info replaces the metadata here: 1 + 2 = 3 used, 30 total, and expiry 2'100'000'000 s
  // becomes 2'100'000'000'000 ms instead of the metadata's value.
  EXPECT_EQ(importTraffic(full, meta, clock), (ImportTraffic{3, 30, 2'100'000'000'000}));
  EXPECT_FALSE(importTraffic(std::nullopt, std::nullopt, clock).any());

  // A header that says expire=0 clears the stored expiry, whatever the body says.
  SubscriptionRemoteInfo noExpiry;
  noExpiry.expire = 0;
  EXPECT_EQ(importTraffic(noExpiry, meta, clock).expiryMs, 0);
}

}  // namespace
}  // namespace tamrik::controller
