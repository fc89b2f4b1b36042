/*
 * Tests the worker that downloads a remote JSON document, turns Drive sharing links into direct
 * downloads, and applies what it finds: subscription addresses, the payload fetched from the first
 * of them, a refresh interval, a forced-update manifest and minimum version, and forced-refresh
 * markers. The fixture joins a WorkerWorld (preferences, plain store, logger, clock) with a
 * loopback HttpTestServer that serves the document and a ScriptedFetcher that answers subscription
 * downloads without a network. A route must be set before run(), since the worker fetches the
 * document from the server path at run time. The static value helpers are checked directly on
 * parsed JSON.
 */
#include "app/workers/google_drive_remote_config_worker.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "app/workers/worker_fixture.h"
#include "support/http_test_server.h"

using namespace tamrik;
using namespace std::chrono_literals;
using tamrik::test::HttpTestServer;
using tamrik::test::ScriptedFetcher;
using tamrik::test::ScriptedResponse;
using tamrik::test::WorkerWorld;
using tamrik::test::WorldServiceFactory;
using W = tamrik::GoogleDriveRemoteConfigWorker;

namespace {

const QString kDocumentPath = QStringLiteral("/config.json");
// Used to keep only the worker's own log lines, leaving out the dispatcher's BackgroundTasks
// lines.
const QString kTag = W::kTag;

// The parse result is dereferenced unchecked, so callers pass only well-formed JSON; broken
// documents are served through the server instead.
Json parsed(const char* text) { return *parseJson(QByteArray(text)); }

// One world with a loopback document server and a fetcher that answers every
// address with a payload and metadata.
struct RemoteConfigTest : ::testing::Test {
  WorkerWorld world;
  HttpTestServer server;
  // Shared so a test can swap its answer before a run and read requested and lastUseVpnProxy
  // afterwards.
  std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();

  RemoteConfigTest() {
    // The padding around the payload lets tests show that the stored payload is trimmed.
    fetcher->answer = [](const QString&) {
      SubscriptionFetchResult result;
      result.payload.body = QStringLiteral("  vless://u@a.example.com:443#A  \n");
      result.payload.meta = SubscriptionMeta{.title = QStringLiteral("Managed")};
      return result;
    };
  }

  // Only a null source falls back to the server; QString("") is empty but not null, so an empty
  // source still reaches the worker unchanged.
  RemoteConfigSettings settings(QString source = {}) const {
    RemoteConfigSettings s;
    s.sourceUrl = source.isNull() ? server.url(kDocumentPath) : source;
    // The host the sharing-link rewrite recognises; the cases below show a docs. subdomain of it
    // is also matched.
    s.driveHost = QStringLiteral("drive.test");
    // Needed because the test server's address is plain http on loopback; without it every run
    // here would be refused.
    s.allowPlainHttpOnLoopback = true;
    return s;
  }
  // The world's clock is passed in, so forced-refresh moments are compared against
  // world.clock.nowMs().
  W worker(RemoteConfigSettings s) { return W(world.preferences, fetcher, *world.logger, s, world.clock); }

  // Serves the document and runs the worker once against it.
  bool runWith(const QByteArray& document) {
    // Re-routing replaces the document while the world stays, so repeated runWith calls in one
    // test see the stored state of earlier runs.
    server.route(kDocumentPath, ScriptedResponse::json(document));
    W w = worker(settings());
    return test::runTask(w.run());
  }
  // Reads the plain store directly rather than through the preferences API.
  std::optional<QString> plainText(const QString& key) const { return world.plain->getString(key); }
  std::optional<bool> plainFlag(const QString& key) const { return world.plain->getBool(key); }
};

TEST_F(RemoteConfigTest, AnEmptySourceDoesNothingAtAll) {
  for (const QString& source : {QString(""), QStringLiteral("   ")}) {
    W w = worker(settings(source));
    EXPECT_TRUE(test::runTask(w.run()));
  }
  // Also through the dispatcher with its default settings, whose source is empty.
  auto factory = std::make_shared<WorldServiceFactory>(world);
  // The default settings have no source, so the named task run next is a no-op as well.
  EXPECT_TRUE(RemoteConfigSettings{}.sourceUrl.isEmpty());
  EXPECT_TRUE(test::runNamedTask(factory, QStringLiteral("google_drive_remote_config_worker")));
  // No request, no worker log line and no stored key: an empty or blank source is a success that
  // touches nothing.
  EXPECT_EQ(server.totalHits(), 0);
  EXPECT_TRUE(world.logLinesTagged(kTag).isEmpty());
  EXPECT_TRUE(world.plain->keys().isEmpty());
}

TEST_F(RemoteConfigTest, FetchesTheDocumentWithItsHeadersAndAppliesIt) {
  const QByteArray document = R"({
    "subscriptionUrl": "https://sub.test/token/",
    "subscriptionUrls": ["https://sub.test/token", "ftp://files.test/x", "https://other.test/s"],
    "autoRefreshHours": 12,
    "forcedUpdateManifestUrl": " https://updates.test/manifest.json ",
    "minVersionName": "2.1.0"
  })";
  // The factory gets the fixture's fetcher and loopback settings so the dispatcher's named task
  // uses them.
  auto factory = std::make_shared<WorldServiceFactory>(world);
  factory->fetcher = fetcher;
  factory->settings = settings();
  server.route(kDocumentPath, ScriptedResponse::json(document));

  EXPECT_TRUE(test::runNamedTask(factory, QStringLiteral("google_drive_remote_config_worker")));

  const auto request = server.lastRequest();
  ASSERT_TRUE(request);
  // Not a Drive link, so the path is requested unchanged.
  EXPECT_EQ(request->path, kDocumentPath);  // not a sharing link: fetched unchanged
  EXPECT_EQ(request->header("Accept"), QByteArray("application/json,text/plain,*/*"));
  EXPECT_EQ(request->header("Cache-Control"), QByteArray("no-cache"));

  EXPECT_EQ(test::runTask(world.preferences->getSubscriptionUrls()),
            (QStringList{"https://sub.test/token", "https://other.test/s"}));
  // Only the first address is downloaded, and with the VPN proxy flag set.
  EXPECT_EQ(fetcher->requested, QStringList{"https://sub.test/token"});
  EXPECT_TRUE(fetcher->lastUseVpnProxy);
  EXPECT_EQ(test::runTask(world.preferences->getLastVlessPayload()), QStringLiteral("vless://u@a.example.com:443#A"));
  EXPECT_EQ(test::runTask(world.preferences->_getSecureString(prefs_keys::vlessLastUrl)),
            QStringLiteral("https://sub.test/token"));
  const SubscriptionMetaMap meta = test::runTask(world.preferences->getSubscriptionMeta());
  EXPECT_EQ(meta.keys(), QStringList{"https://sub.test/token"});
  // A whole number of hours is stored as text with one decimal: 12 becomes "12.0".
  EXPECT_EQ(plainText(prefs_keys::gdriveRemoteConfigIntervalHours), QStringLiteral("12.0"));
  EXPECT_EQ(plainText(prefs_keys::forcedUpdateManifestUrl), QStringLiteral("https://updates.test/manifest.json"));
  EXPECT_EQ(plainText(prefs_keys::forcedUpdateMinVersion), QStringLiteral("2.1.0"));

  // The fetch line names only the scheme and host, not the token path.
  EXPECT_EQ(
      world.logLinesTagged(kTag),
      (QStringList{"info|GoogleDriveRemoteConfigWorker|Updated subscription URLs from remote config (2)",
                   "info|GoogleDriveRemoteConfigWorker|Fetched managed subscription payload from https://sub.test"}));
  EXPECT_TRUE(
      world.logLines().contains("info|BackgroundTasks|Task google_drive_remote_config_worker finished (success=true)"));
}

// Covers both link shapes, a docs. subdomain with spaces around the id, a foreign host left alone,
// and a Drive address without an id, which is only trimmed.
TEST_F(RemoteConfigTest, SharingLinksAreRewrittenToTheDirectDownload) {
  struct Case {
    const char* address;
    const char* expected;
  };
  const Case cases[] = {
      {"https://drive.test/file/d/FILE_1/view?usp=sharing", "https://drive.test/uc?export=download&id=FILE_1"},
      {"https://drive.test/open?id=FILE_2", "https://drive.test/uc?export=download&id=FILE_2"},
      {" https://docs.drive.test/file/d/ FILE_3 /view ", "https://drive.test/uc?export=download&id=FILE_3"},
      {"https://elsewhere.test/file/d/FILE_4/view", "https://elsewhere.test/file/d/FILE_4/view"},
      {" https://drive.test/about ", "https://drive.test/about"},
  };
  const W w = worker(settings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(w._normalizeGoogleDriveDownloadUrl(QString::fromUtf8(c.address)), QString::fromUtf8(c.expected));
  }
  EXPECT_EQ(w._extractGoogleDriveFileId(QStringLiteral("https://drive.test/file/d/FILE_1/view")),
            QStringLiteral("FILE_1"));
  // An id query on another host yields no id.
  EXPECT_EQ(w._extractGoogleDriveFileId(QStringLiteral("https://elsewhere.test/?id=X")), std::nullopt);
}

TEST_F(RemoteConfigTest, SubscriptionAddressesAreTrimmedAndKeptOnce) {
  // The trailing slash is dropped before de-duplication, so both spellings become one address and
  // only that one is fetched.
  EXPECT_TRUE(runWith(R"({"subscriptionUrl": "https://a/b/", "subscriptionUrls": ["https://a/b", "ftp://x"]})"));
  EXPECT_EQ(test::runTask(world.preferences->getSubscriptionUrls()), QStringList{"https://a/b"});
  EXPECT_EQ(fetcher->requested, QStringList{"https://a/b"});

  struct Case {
    const char* document;
    QStringList expected;
  };
  // Snake-case and upper-case "URL" keys are read too and merged in order; non-string list items
  // are skipped, a string under a list key gives nothing, and the scheme check is case-sensitive.
  const Case cases[] = {
      {R"({"subscription_url": " https://one.test/x ", "subscriptionURL": "https://two.test/y",
           "subscription_urls": ["https://three.test/z/", 7, null]})",
       {"https://one.test/x", "https://two.test/y", "https://three.test/z"}},
      {R"({"subscriptionUrls": "https://not-a-list.test/x"})", {}},
      {R"({"subscriptionUrl": "HTTPS://upper.test/x"})", {}},  // only lower-case "http" counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(W::_resolveSubscriptionUrls(parsed(c.document)), c.expected);
  }
}

// Plain http, a bare word and an https address without a host are all dropped, counted in one
// warning; an http manifest address is not stored at all.
TEST_F(RemoteConfigTest, OnlyHttpsAddressesWithAHostAreTakenFromTheDocument) {
  test::runTask(world.preferences->saveSubscriptionUrls({QStringLiteral("https://kept.test/old")}));
  EXPECT_TRUE(runWith(R"({
    "subscriptionUrls": ["http://plain.test/token", "httpfoo", "https://", "https://good.test/token"],
    "forcedUpdateManifestUrl": "http://updates.test/manifest.json"
  })"));
  EXPECT_EQ(test::runTask(world.preferences->getSubscriptionUrls()), QStringList{"https://good.test/token"});
  EXPECT_EQ(fetcher->requested, QStringList{"https://good.test/token"});
  EXPECT_FALSE(world.plain->contains(prefs_keys::forcedUpdateManifestUrl));
  const QStringList lines = world.logLinesTagged(kTag);
  EXPECT_TRUE(lines.contains(
      "warn|GoogleDriveRemoteConfigWorker|Ignored 3 subscription URLs from remote config that are not https"));
  EXPECT_TRUE(lines.contains(
      "warn|GoogleDriveRemoteConfigWorker|Ignored forced update manifest URL from remote config that is not https"));

  // A document of only clear-text addresses leaves the stored list alone.
  WorkerWorld other;
  test::runTask(other.preferences->saveSubscriptionUrls({QStringLiteral("https://kept.test/old")}));
  server.route(kDocumentPath, ScriptedResponse::json(R"({"subscriptionUrl": "http://plain.test/token"})"));
  W w(other.preferences, fetcher, *other.logger, settings(), other.clock);
  EXPECT_TRUE(test::runTask(w.run()));
  EXPECT_EQ(test::runTask(other.preferences->getSubscriptionUrls()), QStringList{"https://kept.test/old"});
}

// Both ways fail: loopback when loopback is not allowed, and plain http off loopback when it is.
TEST_F(RemoteConfigTest, ANonHttpsSourceIsRefusedWithoutARequest) {
  for (bool loopbackAllowed : {false, true}) {
    SCOPED_TRACE(loopbackAllowed);
    WorkerWorld fresh;
    RemoteConfigSettings s = settings();
    s.allowPlainHttpOnLoopback = loopbackAllowed;
    // Plain http is let through only for loopback, and only when allowed.
    s.sourceUrl = loopbackAllowed ? QStringLiteral("http://config.test/c.json") : server.url(kDocumentPath);
    W w(fresh.preferences, fetcher, *fresh.logger, s, fresh.clock);
    EXPECT_FALSE(test::runTask(w.run()));
    EXPECT_EQ(
        fresh.logLinesTagged(kTag),
        QStringList{"warn|GoogleDriveRemoteConfigWorker|Google Drive remote config sync failed (Exception: Remote "
                    "config source must be an https address)"});
  }
  // The refusal happens before any request, for the document or for a subscription.
  EXPECT_EQ(server.totalHits(), 0);
  EXPECT_TRUE(fetcher->requested.isEmpty());
}

// Blank, empty, HTML and non-object answers still return true with a warning; broken JSON and an
// HTTP error return false with the failure text.
TEST_F(RemoteConfigTest, UnusableDocumentsAreWarnedAbout) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    bool answer;
    const char* line;  // the start of the one line logged
  };
  const Case cases[] = {
      {"blank", ScriptedResponse::text(200, " \n\t "), true,
       "warn|GoogleDriveRemoteConfigWorker|Google Drive remote config is empty"},
      {"no body", ScriptedResponse::text(204, ""), true,
       "warn|GoogleDriveRemoteConfigWorker|Google Drive remote config is empty"},
      {"html", ScriptedResponse::text(200, "\n  <!DOCTYPE html><html></html>", "text/html"), true,
       "warn|GoogleDriveRemoteConfigWorker|Google Drive remote config returned HTML. Ensure file is public and "
       "downloadable."},
      {"array", ScriptedResponse::json("[1, 2]"), true,
       "warn|GoogleDriveRemoteConfigWorker|Google Drive remote config is not a JSON object"},
      {"text value", ScriptedResponse::json("\"https://sub.test/x\""), true,
       "warn|GoogleDriveRemoteConfigWorker|Google Drive remote config is not a JSON object"},
      {"broken json", ScriptedResponse::json("{\"subscriptionUrl\": "), false,
       "warn|GoogleDriveRemoteConfigWorker|Google Drive remote config sync failed ("},
      {"not found", ScriptedResponse::text(404, "{}"), false,
       "warn|GoogleDriveRemoteConfigWorker|Google Drive remote config sync failed (Exception: HTTP 404)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerWorld fresh;
    server.route(kDocumentPath, c.response);
    W w(fresh.preferences, fetcher, *fresh.logger, settings(), fresh.clock);
    EXPECT_EQ(test::runTask(w.run()), c.answer);
    const QStringList lines = fresh.logLinesTagged(kTag);
    // Exactly one worker line per case, and no key is stored in any of them.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(c.line))) << lines[0].toStdString();
    EXPECT_TRUE(fresh.plain->keys().isEmpty());
  }
  // No case reaches a subscription download.
  EXPECT_TRUE(fetcher->requested.isEmpty());
}

// The fetch fails, yet the address list and the minimum version are still stored.
TEST_F(RemoteConfigTest, AFailedSubscriptionFetchLeavesTheRestOfTheDocumentToApply) {
  fetcher->answer = [](const QString&) -> SubscriptionFetchResult { throw AppError(QStringLiteral("offline")); };
  EXPECT_TRUE(runWith(R"({"subscriptionUrl": "https://sub.test/secret-token", "minVersionName": "3.0.0"})"));
  EXPECT_EQ(test::runTask(world.preferences->getSubscriptionUrls()), QStringList{"https://sub.test/secret-token"});
  EXPECT_EQ(test::runTask(world.preferences->getLastVlessPayload()), std::nullopt);
  EXPECT_EQ(plainText(prefs_keys::forcedUpdateMinVersion), QStringLiteral("3.0.0"));
  const QStringList lines = world.logLinesTagged(kTag);
  // The first line reports the updated list, the second the failed fetch.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1],
            "warn|GoogleDriveRemoteConfigWorker|Subscription fetch failed for https://sub.test (Exception: offline)");
  // The secret path appears in no log line, the dispatcher's included.
  for (const QString& line : world.logLines())
    EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
}

// Keys are tried in turn; minutes are divided by 60 (90 becomes 1.5, 45 becomes 0.75). Zero or a
// non-number moves on to the next key, while a negative value ends the search with nothing stored.
TEST_F(RemoteConfigTest, TheRefreshIntervalComesFromTheFirstNumericKey) {
  struct Case {
    const char* document;
    std::optional<QString> stored;
  };
  const Case cases[] = {
      {R"({"autoRefreshHours": 0, "autoRefreshMinutes": 90})", QStringLiteral("1.5")},
      {R"({"autoRefreshHours": "abc", "autoRefreshMinutes": 30})", QStringLiteral("0.5")},
      {R"({"autoRefreshHours": 6})", QStringLiteral("6.0")},
      {R"({"auto_refresh_hours": " 2.25 ", "refreshIntervalHours": 9})", QStringLiteral("2.25")},
      {R"({"autoRefreshHours": -3, "refresh_interval_hours": 5})", std::nullopt},  // the first number decides
      {R"({"refresh_interval_minutes": "45"})", QStringLiteral("0.75")},
      {R"({"autoRefreshHours": 0, "autoRefreshMinutes": 0})", std::nullopt},
      {R"({"autoRefreshHours": true})", std::nullopt},
      {"\xEF\xBB\xBF {\"autoRefreshHours\": 3}", QStringLiteral("3.0")},  // a byte-order mark before the document
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    WorkerWorld fresh;
    server.route(kDocumentPath, ScriptedResponse::json(c.document));
    W w(fresh.preferences, fetcher, *fresh.logger, settings(), fresh.clock);
    EXPECT_TRUE(test::runTask(w.run()));
    EXPECT_EQ(fresh.plain->getString(prefs_keys::gdriveRemoteConfigIntervalHours), c.stored);
  }
}

// The pending apply is marked only when the stored last flag goes from off to on; a second "on"
// leaves it unmarked.
TEST_F(RemoteConfigTest, ForceRefreshNowMarksThePendingApplyOnlyWhenItTurnsOn) {
  EXPECT_TRUE(runWith(R"({"forceRefreshNow": "on"})"));
  EXPECT_EQ(plainFlag(prefs_keys::gdriveLastForceRefreshNow), true);
  EXPECT_EQ(plainFlag(prefs_keys::gdrivePendingConfigApply), true);

  world.plain->remove(prefs_keys::gdrivePendingConfigApply);
  EXPECT_TRUE(runWith(R"({"forceRefreshNow": "on"})"));
  EXPECT_FALSE(world.plain->contains(prefs_keys::gdrivePendingConfigApply));

  // "off" is stored as false, so the next "on" counts as turning on again, as the last run shows.
  EXPECT_TRUE(runWith(R"({"force_refresh_now": "off"})"));
  EXPECT_EQ(plainFlag(prefs_keys::gdriveLastForceRefreshNow), false);
  EXPECT_FALSE(world.plain->contains(prefs_keys::gdrivePendingConfigApply));

  EXPECT_TRUE(runWith(R"({"forceSubscriptionRefreshNow": 1})"));
  EXPECT_EQ(plainFlag(prefs_keys::gdrivePendingConfigApply), true);
}

// A moment in the future marks nothing; once passed it becomes the event, recorded as "ts:" plus
// the milliseconds when no id is given.
TEST_F(RemoteConfigTest, AForceRefreshMomentMarksThePendingApplyOnceItHasPassed) {
  const qint64 now = world.clock.nowMs();
  // In the future: nothing.
  EXPECT_TRUE(runWith(QStringLiteral(R"({"forceRefreshAtMs": %1})").arg(now + 60'000).toUtf8()));
  EXPECT_FALSE(world.plain->contains(prefs_keys::gdriveLastForcedRefreshEvent));
  EXPECT_FALSE(world.plain->contains(prefs_keys::gdrivePendingConfigApply));

  // Passed, without an id: the moment is the event.
  const QByteArray passed = QStringLiteral(R"({"forceRefreshAtMs": %1})").arg(now - 60'000).toUtf8();
  EXPECT_TRUE(runWith(passed));
  EXPECT_EQ(plainText(prefs_keys::gdriveLastForcedRefreshEvent), QStringLiteral("ts:%1").arg(now - 60'000));
  EXPECT_EQ(plainFlag(prefs_keys::gdrivePendingConfigApply), true);

  // The same document again marks nothing.
  world.plain->remove(prefs_keys::gdrivePendingConfigApply);
  // The stored event equals this one, so nothing is marked again.
  EXPECT_TRUE(runWith(passed));
  EXPECT_FALSE(world.plain->contains(prefs_keys::gdrivePendingConfigApply));

  // A new id is a new event.
  EXPECT_TRUE(
      runWith(QStringLiteral(R"({"forceRefreshAt": "2024-01-01T00:00:00Z", "forceRefreshId": " wave-2 "})").toUtf8()));
  // The id is trimmed before it is stored and compared.
  EXPECT_EQ(plainText(prefs_keys::gdriveLastForcedRefreshEvent), QStringLiteral("wave-2"));
  EXPECT_EQ(plainFlag(prefs_keys::gdrivePendingConfigApply), true);

  // forceRefreshNow, when given, decides instead of the moment.
  world.plain->remove(prefs_keys::gdrivePendingConfigApply);
  // forceRefreshNow false wins over a passed moment with a new id; the stored event stays
  // "wave-2".
  EXPECT_TRUE(runWith(R"({"forceRefreshNow": false, "forceRefreshAt": "2024-01-01", "forceRefreshId": "wave-3"})"));
  EXPECT_EQ(plainText(prefs_keys::gdriveLastForcedRefreshEvent), QStringLiteral("wave-2"));
}

// Ten-digit numbers are seconds; a zone-less date is local time; zero, blank or unreadable values
// move on to the next key, while -5 gives nothing.
TEST(RemoteConfigValuesTest, ForceRefreshMoments) {
  const qint64 localNewYear = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
  struct Case {
    const char* document;
    std::optional<qint64> expected;
  };
  const Case cases[] = {
      {R"({"forceRefreshAtMs": 1700000000})", 1700000000000LL},  // ten digits: seconds
      {R"({"forceRefreshAtMs": 1700000000000})", 1700000000000LL},
      {R"({"force_refresh_at_ms": "1700000000.4"})", 1700000000000LL},
      {R"({"forceRefreshAt": "2024-01-01T00:00:00Z"})", 1704067200000LL},
      {R"({"forceRefreshAt": "2024-01-01T02:00:00+02:00"})", 1704067200000LL},
      {R"({"forceRefreshAt": "2024-01-01T00:00:00.250Z"})", 1704067200250LL},
      {R"({"forceRefreshAt": "2024-01-01"})", localNewYear},  // no zone: local time
      {R"({"forceRefreshAt": " 1700000000 "})", 1700000000000LL},
      {R"({"forceRefreshAtMs": 0, "forceRefreshAt": "1700000000"})", 1700000000000LL},
      {R"({"forceRefreshAtMs": -5})", std::nullopt},
      {R"({"forceRefreshAt": "soon"})", std::nullopt},
      {R"({"forceRefreshAt": "   ", "force_refresh_at": "2024-01-01T00:00:00Z"})", 1704067200000LL},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(W::_resolveForceRefreshAtMillis(parsed(c.document)), c.expected);
  }
  // A blank id falls back to "ts:" plus the moment given; a numeric id becomes its text.
  EXPECT_EQ(W::_resolveForceRefreshEventId(parsed(R"({"forceRefreshId": "  "})"), 42), QStringLiteral("ts:42"));
  EXPECT_EQ(W::_resolveForceRefreshEventId(parsed(R"({"force_refresh_id": 7})"), 42), QStringLiteral("7"));
}

// Values below 100000000000 are seconds, rounded half away from zero and then multiplied:
// 1700000000.5 gives 1700000001000 and -2.5 gives -3. From 100000000000 on they are taken as
// milliseconds.
TEST(RemoteConfigValuesTest, EpochNormalisation) {
  struct Case {
    double input;
    qint64 expected;
  };
  const Case cases[] = {
      {1700000000, 1700000000000LL},
      {1700000000.5, 1700000001000LL},
      {99999999999.0, 99999999999000LL},
      {100000000000.0, 100000000000LL},
      {0.4, 0},
      {-2.5, -3},
      {1, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(W::_normalizeEpochMillis(c.input), c.expected) << c.input;
}

TEST(RemoteConfigValuesTest, FlagsAndNumbers) {
  struct BoolCase {
    const char* value;
    std::optional<bool> expected;
  };
  // Numbers below one in size count as false (0.5), others true (1.5, -1); strings are trimmed and
  // matched without case; null, arrays and unknown words give nothing.
  const BoolCase bools[] = {
      {"true", true},
      {"false", false},
      {"0.5", false},
      {"1.5", true},
      {"-1", true},
      {"0", false},
      {"\" Yes \"", true},
      {"\"ON\"", true},
      {"\"off\"", false},
      {"\"0\"", false},
      {"\"maybe\"", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const BoolCase& c : bools) EXPECT_EQ(W::_toBool(parsed(c.value)), c.expected) << c.value;

  struct NumberCase {
    const char* value;
    std::optional<double> expected;
  };
  // Numeric strings are trimmed and parsed; booleans, null and objects are not numbers.
  const NumberCase numbers[] = {
      {"6", 6.0},
      {"1.5", 1.5},
      {"\" 2.5 \"", 2.5},
      {"\"abc\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const NumberCase& c : numbers) EXPECT_EQ(W::_toDouble(parsed(c.value)), c.expected) << c.value;
}

// The token is cancelled during the subscription download: the run fails and stores neither the
// payload nor the minimum version from the same document.
TEST_F(RemoteConfigTest, ACancelledRunStopsBeforeApplyingTheDocument) {
  auto token = std::make_shared<CancellationToken>();
  fetcher->answer = [token](const QString&) {
    token->cancel();  // the time-out comes while the subscription downloads
    SubscriptionFetchResult result;
    result.payload.body = QStringLiteral("vless://u@a.example.com:443#A");
    return result;
  };
  server.route(kDocumentPath,
               ScriptedResponse::json(R"({"subscriptionUrl": "https://sub.test/x", "minVersionName": "3.0.0"})"));
  // The token is the extra last constructor argument; the other tests build workers without one.
  W w(world.preferences, fetcher, *world.logger, settings(), world.clock, token);
  EXPECT_FALSE(test::runTask(w.run()));
  EXPECT_EQ(test::runTask(world.preferences->getLastVlessPayload()), std::nullopt);
  EXPECT_FALSE(world.plain->contains(prefs_keys::forcedUpdateMinVersion));
}

}  // namespace
