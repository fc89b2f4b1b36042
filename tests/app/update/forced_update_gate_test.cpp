/*
 * Tests ForcedUpdateGate, which decides whether the installed package must or may update. check()
 * reads a manifest address and a stored minimum version from ForcedUpdatePreferences, fetches the
 * manifest from a local HttpTestServer, and parses and compares it against the PackageInfo in the
 * options. It returns a status with optional ForcedUpdateInfo and a failure reason. The fixture
 * wires recording fakes for preferences, logger, launcher and clock into the options, so tests can
 * script responses, move time for log suppression and see what openStore opens. Free helpers for
 * versions, failure reasons, drive links, dialog text, status names, stored preferences and build
 * numbers are tested directly.
 */
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <vector>

#include "app/update/drive_links.h"
#include "app/update/forced_update_gate.h"
#include "app/update/forced_update_preferences.h"
#include "app/update/url_launcher.h"
#include "common/log.h"
#include "platform/key_value_store.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"

using namespace tamrik;
using namespace std::chrono_literals;
using tamrik::test::HttpTestServer;
using tamrik::test::ScriptedResponse;

namespace {

// Returns its fields unchanged; an empty manifestUrl and minVersion together mean nothing is
// configured, and check() then skips.
struct FakePreferences final : ForcedUpdatePreferences {
  QString manifestUrl;
  QString minVersion;
  QString forcedUpdateManifestUrl() const override { return manifestUrl; }
  QString forcedUpdateMinVersion() const override { return minVersion; }
};

struct LogEntry {
  DiagnosticsLogLevel level;
  QString message;
  QString source;
  std::optional<QString> error;
};

// Keeps level, message, source and error of each call so tests can filter by level and check that
// no address leaks; the last optional argument is dropped.
struct RecordingLogger final : Logger {
  std::vector<LogEntry> entries;
  void log(DiagnosticsLogLevel level, const QString& message, const QString& source,
           const std::optional<QString>& error, const std::optional<QString>&) override {
    entries.push_back({level, message, source, error});
  }
};

// openUrl fails and records nothing for any address in refused, matched by its full string;
// otherwise the address is appended to opened and true is returned.
struct RecordingLauncher final : UrlLauncher {
  QList<QUrl> opened;
  QSet<QString> refused;  // addresses no handler takes
  bool openUrl(const QUrl& url) override {
    if (refused.contains(url.toString())) return false;
    opened.append(url);
    return true;
  }
};

// The host whose share links the gate and the drive-link helpers rewrite; every other host is left
// alone.
const QString kDriveHost = QStringLiteral("drive.test");
const QString kStoreUrl = QStringLiteral("https://store.test/tamrik");

class ForcedUpdateGateTest : public ::testing::Test {
 protected:
  // Baseline install is name 2.0.1, build 41. allowPlainHttpOnLoopback lets the gate fetch from
  // the local plain-http server, and 5s limits keep normal fetches from timing out.
  ForcedUpdateGateOptions options() {
    ForcedUpdateGateOptions o;
    o.package = PackageInfo{QStringLiteral("2.0.1"), QStringLiteral("41")};
    o.storeUrl = kStoreUrl;
    o.driveHost = kDriveHost;
    o.allowPlainHttpOnLoopback = true;
    o.launcher = &launcher;
    o.clock = &clock;
    o.fetchLimits.connect = 5s;
    o.fetchLimits.receive = 5s;
    return o;
  }

  // Routes the scripted response to /manifest.json, points the preferences at it, and builds a
  // fresh gate per call, so no state such as log suppression carries over between checks.
  ForcedUpdateCheckResult checkWith(const ScriptedResponse& response, ForcedUpdateGateOptions o) {
    server.route("/manifest.json", response);
    prefs.manifestUrl = server.url("/manifest.json");
    ForcedUpdateGate gate(logger, prefs, std::move(o));
    return test::runTask(gate.check());
  }
  ForcedUpdateCheckResult checkWith(const ScriptedResponse& response) { return checkWith(response, options()); }
  ForcedUpdateCheckResult checkManifest(const QByteArray& json) { return checkWith(ScriptedResponse::json(json)); }

  std::vector<LogEntry> entriesAt(DiagnosticsLogLevel level) const {
    std::vector<LogEntry> found;
    for (const auto& e : logger.entries) {
      if (e.level == level) found.push_back(e);
    }
    return found;
  }

  HttpTestServer server;
  FakePreferences prefs;
  RecordingLogger logger;
  RecordingLauncher launcher;
  test::FakeClock clock;
};

// With no address and no minimum, the result is skipped with no info and no reason, no request
// reaches the server and nothing is logged.
TEST_F(ForcedUpdateGateTest, NothingConfiguredIsSkippedWithoutARequest) {
  ForcedUpdateGate gate(logger, prefs, options());
  const auto result = test::runTask(gate.check());
  EXPECT_EQ(result.status, ForcedUpdateCheckStatus::skipped);
  EXPECT_FALSE(result.info);
  EXPECT_FALSE(result.reason);
  EXPECT_EQ(server.totalHits(), 0);
  EXPECT_TRUE(logger.entries.empty());
}

TEST_F(ForcedUpdateGateTest, ReadsManifests) {
  struct Case {
    const char* name;
    QByteArray manifest;
    const char* installedName;
    const char* installedBuild;
    ForcedUpdateCheckStatus status;
    qint64 versionCode = 0;
    const char* updateUrl = nullptr;
  };
  using S = ForcedUpdateCheckStatus;
  // Each case traces one parsing rule. For example, "1.10 is above 1.9" compares names piece by
  // piece (10 > 9), so the update is required with code 7. "Blank version name compares codes"
  // requires the update because build 41 is below 42, even though the installed name is 9.9.9.
  const Case cases[] = {
      {"code as text, address in blanks, required by default",
       R"({"minVersionCode":"42","apkUrl":"  https://dl.test/tamrik.exe  "})", "2.0.1", "41", S::required, 42,
       "https://dl.test/tamrik.exe"},
      {"installed build reaches the code", R"({"minVersionCode":42,"apkUrl":"https://dl.test/a"})", "2.0.1", "42",
       S::upToDate},
      {"older version name is not an update", R"({"versionCode":50,"versionName":"2.0.0","required":"no","url":"https://dl.test/a"})",
       "2.0.1", "41", S::upToDate},
      {"newer version name, not required", R"({"versionCode":50,"versionName":"2.1.0","required":"no","url":"https://dl.test/a"})",
       "2.0.1", "41", S::optional, 50, "https://dl.test/a"},
      {"same version name whatever the codes", R"({"versionCode":999,"versionName":" 2.0.1 ","url":"https://dl.test/a"})",
       "2.0.1", "41", S::upToDate},
      {"1.2 equals 1.2.0", R"({"versionCode":999,"versionName":"1.2","url":"https://dl.test/a"})", "1.2.0", "1",
       S::upToDate},
      {"1.10 is above 1.9", R"({"versionCode":7,"versionName":"1.10","url":"https://dl.test/a"})", "1.9", "1",
       S::required, 7, "https://dl.test/a"},
      {"blank version name compares codes", R"({"versionCode":42,"versionName":"  ","url":"https://dl.test/a"})",
       "9.9.9", "41", S::required, 42, "https://dl.test/a"},
      {"file id only gives the download form", R"({"minVersionCode":42,"apkFileId":"FILE_123"})", "2.0.1", "41",
       S::required, 42, "https://drive.test/uc?export=download&id=FILE_123"},
      {"share link address is rewritten", R"({"minVersionCode":42,"url":"https://drive.test/file/d/ABC/view?usp=sharing"})",
       "2.0.1", "41", S::required, 42, "https://drive.test/uc?export=download&id=ABC"},
      {"unreadable code key is skipped", R"({"minVersionCode":"abc","versionCode":43.9,"url":"https://dl.test/a"})",
       "2.0.1", "41", S::required, 43, "https://dl.test/a"},
      {"unreadable required key is skipped", R"({"minVersionCode":42,"required":"maybe","isRequired":false,"url":"https://dl.test/a"})",
       "2.0.1", "41", S::optional, 42, "https://dl.test/a"},
      {"number required flag", R"({"minVersionCode":42,"forced":0,"url":"https://dl.test/a"})", "2.0.1", "41",
       S::optional, 42, "https://dl.test/a"},
      {"installed build that is no number counts as 0", R"({"minVersionCode":1,"url":"https://dl.test/a"})", "2.0.1",
       "build-7", S::required, 1, "https://dl.test/a"},
  };
  // The installed package is swapped per case; the server route is replaced on each checkWith.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    o.package = PackageInfo{c.installedName, c.installedBuild};
    const auto result = checkWith(ScriptedResponse::json(c.manifest), o);
    EXPECT_EQ(result.status, c.status);
    // Info exists only for required and optional results, and its required flag must match the
    // status.
    if (c.status == S::required || c.status == S::optional) {
      ASSERT_TRUE(result.info);
      EXPECT_EQ(result.info->versionCode, c.versionCode);
      EXPECT_EQ(result.info->updateUrl, QString::fromLatin1(c.updateUrl));
      EXPECT_EQ(result.info->required, c.status == S::required);
    } else {
      EXPECT_FALSE(result.info);
    }
    // A successful parse never carries a failure reason.
    EXPECT_FALSE(result.reason);
  }
}

TEST_F(ForcedUpdateGateTest, TakesEveryTextFromTheFirstUsableKey) {
  // Each field takes the first key that holds a usable value. "title":"null" is treated as absent,
  // so the trimmed "name" wins. The number 3.0 becomes the text "3.0". "notes" is ignored because
  // "description" came first. "OFF" reads as not required.
  const auto result = checkManifest(R"({
    "versionCode": 60, "version_name": 3.0, "downloadUrl": "https://dl.test/x",
    "title": "null", "name": "  New Tamrik  ", "description": "Faster start", "notes": "ignored",
    "updateText": "Get it", "cancel_text": "Not now", "is_mandatory": "OFF"})");
  ASSERT_EQ(result.status, ForcedUpdateCheckStatus::optional);
  const ForcedUpdateInfo expected{60, QStringLiteral("3.0"), QStringLiteral("https://dl.test/x"), false,
                                  QStringLiteral("New Tamrik"), QStringLiteral("Faster start"),
                                  QStringLiteral("Get it"), QStringLiteral("Not now")};
  EXPECT_EQ(*result.info, expected);
  // An available update is logged once at info with both versions and codes, under the source
  // ForcedUpdateGate.
  ASSERT_EQ(entriesAt(DiagnosticsLogLevel::info).size(), 1u);
  const auto line = entriesAt(DiagnosticsLogLevel::info).front();
  EXPECT_EQ(line.message,
            "Update available: installedVersionName=2.0.1 targetVersionName=3.0 installedVersionCode=41 "
            "targetVersionCode=60 required=false");
  EXPECT_EQ(line.source, "ForcedUpdateGate");
}

TEST_F(ForcedUpdateGateTest, SendsNoCacheHeadersDirectly) {
  checkManifest(R"({"minVersionCode":1,"url":"https://dl.test/a"})");
  const auto request = server.lastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->header("Cache-Control"), QByteArray("no-cache"));
  EXPECT_EQ(request->header("Pragma"), QByteArray("no-cache"));
  // absoluteForm false means the request line carried only the path, which is how a request goes
  // straight to the server rather than through a proxy.
  EXPECT_FALSE(request->absoluteForm);  // not sent to a proxy
}

TEST_F(ForcedUpdateGateTest, FollowsRedirects) {
  server.route("/final.json", ScriptedResponse::json(R"({"minVersionCode":42,"url":"https://dl.test/a"})"));
  // The first response only redirects; the required result can come only from /final.json, which
  // is hit exactly once.
  const auto result = checkWith(ScriptedResponse::redirect(server.url("/final.json").toUtf8()));
  EXPECT_EQ(result.status, ForcedUpdateCheckStatus::required);
  EXPECT_EQ(server.hits("/final.json"), 1);
}

TEST_F(ForcedUpdateGateTest, BrokenManifestsFail) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    const char* reason;
    const char* warning;  // none when nothing is logged
  };
  // An empty body fails without any log. A code of zero, a negative code or a missing code counts
  // as invalid. A "null" url with a blank file id counts as no address. Parse problems and HTTP
  // errors each log one warning whose error text equals the reason.
  const Case cases[] = {
      {"empty body", ScriptedResponse::text(200, "  \n "), "Empty update manifest", nullptr},
      {"no code", ScriptedResponse::json(R"({"apkUrl":"https://dl.test/a"})"), "minVersionCode is missing or invalid",
       "Update manifest parse failed"},
      {"zero code", ScriptedResponse::json(R"({"minVersionCode":0,"apkUrl":"https://dl.test/a"})"),
       "minVersionCode is missing or invalid", "Update manifest parse failed"},
      {"negative code", ScriptedResponse::json(R"({"minVersionCode":"-3","apkUrl":"https://dl.test/a"})"),
       "minVersionCode is missing or invalid", "Update manifest parse failed"},
      {"no address", ScriptedResponse::json(R"({"minVersionCode":5,"url":"null","apkFileId":" "})"),
       "Update URL is missing", "Update manifest parse failed"},
      {"array", ScriptedResponse::json("[1,2]"), "Manifest is not a JSON object", "Update manifest parse failed"},
      {"malformed", ScriptedResponse::json("{bad"), "Manifest is not valid JSON", "Update manifest parse failed"},
      {"not found", ScriptedResponse::text(404, "nope"), "HTTP 404", "Update manifest fetch failed"},
      {"server error", ScriptedResponse::text(503, ""), "HTTP 503", "Update manifest fetch failed"},
  };
  // The log is cleared per case so each case's warning count stands alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logger.entries.clear();
    const auto result = checkWith(c.response);
    EXPECT_EQ(result.status, ForcedUpdateCheckStatus::failed);
    EXPECT_EQ(result.reason, QString::fromLatin1(c.reason));
    EXPECT_FALSE(result.info);
    const auto warnings = entriesAt(DiagnosticsLogLevel::warn);
    if (c.warning) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].message, c.warning);
      EXPECT_EQ(warnings[0].source, "ForcedUpdateGate");
      EXPECT_EQ(warnings[0].error, QString::fromLatin1(c.reason));
    } else {
      EXPECT_TRUE(logger.entries.empty());
    }
  }
}

TEST_F(ForcedUpdateGateTest, StoredMinimumStillDemandsAnUpdateWhenTheManifestFails) {
  prefs.minVersion = "120";
  // A server error, an empty body and a manifest without a code all fail, yet the stored minimum
  // 120 is above build 41, so the result is required, pointing to the store address.
  for (const auto& response : {ScriptedResponse::text(500, "x"), ScriptedResponse::text(200, ""),
                               ScriptedResponse::json(R"({"url":"https://dl.test/a"})")}) {
    const auto result = checkWith(response);
    EXPECT_EQ(result.status, ForcedUpdateCheckStatus::required);
    ASSERT_TRUE(result.info);
    EXPECT_EQ(result.info->versionCode, 120);
    EXPECT_EQ(result.info->updateUrl, kStoreUrl);
  }
  // A minimum the installed build meets leaves the failure as it was.
  prefs.minVersion = "41";
  // With minimum 41 the installed build 41 already meets it, so the fetch failure and its reason
  // come through unchanged.
  EXPECT_EQ(checkWith(ScriptedResponse::text(500, "x")).reason, "HTTP 500");
}

TEST_F(ForcedUpdateGateTest, FallbackMinimumVersion) {
  struct Case {
    const char* minimum;
    const char* installedName;
    const char* installedBuild;
    ForcedUpdateCheckStatus status;
    qint64 versionCode = 0;
  };
  using S = ForcedUpdateCheckStatus;
  // Traced: "120" against build 119 is required with code 120, while build 120 is up to date
  // whatever the name. " 1.3 " against 1.2.0 is required and its code becomes build 5 + 1 = 6.
  // "v2" against build 0 gives 1. Blank minimums skip.
  const Case cases[] = {
      {"", "1.0.0", "1", S::skipped},         {"   ", "1.0.0", "1", S::skipped},
      {"1.2", "1.2.0", "5", S::upToDate},     {"1.2.0", "1.2", "5", S::upToDate},
      {"1.1.9", "1.2", "5", S::upToDate},     {"120", "9.9", "119", S::required, 120},
      {"120", "0.1", "120", S::upToDate},     {" 1.3 ", "1.2.0", "5", S::required, 6},
      {"1.10", "1.9", "5", S::required, 6},   {"v2", "1.9.9", "0", S::required, 1},
      {"+7", "1.0", "6", S::required, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum);
    prefs.minVersion = c.minimum;
    auto o = options();
    o.package = PackageInfo{c.installedName, c.installedBuild};
    ForcedUpdateGate gate(logger, prefs, o);
    const auto result = test::runTask(gate.check());
    EXPECT_EQ(result.status, c.status);
    if (c.status != S::required) {
      EXPECT_FALSE(result.info);
      continue;
    }
    ASSERT_TRUE(result.info);
    // The fallback info uses the trimmed minimum as the version name, the store address,
    // required=true, a fixed title and message, and no button texts.
    const ForcedUpdateInfo expected{c.versionCode, QString(c.minimum).trimmed(), kStoreUrl, true,
                                    QStringLiteral("Update Required"),
                                    QStringLiteral("A newer Tamrik version is required to continue."), std::nullopt,
                                    std::nullopt};
    EXPECT_EQ(*result.info, expected);
  }
  // No case here sets a manifest address, so every result comes from the stored minimum alone.
  EXPECT_EQ(server.totalHits(), 0);
}

TEST_F(ForcedUpdateGateTest, ManifestOnlyOverHttps) {
  auto o = options();
  o.allowPlainHttpOnLoopback = false;
  server.route("/manifest.json", ScriptedResponse::json(R"({"minVersionCode":99,"url":"https://dl.test/a"})"));
  // Without the loopback allowance, local http, ftp, file and unparsable addresses are all refused
  // before any request is sent.
  for (const QString& address : {server.url("/manifest.json"), QStringLiteral("ftp://127.0.0.1/manifest.json"),
                                 QStringLiteral("file:///tmp/manifest.json"), QStringLiteral("not an address")}) {
    SCOPED_TRACE(address.toStdString());
    prefs.manifestUrl = address;
    ForcedUpdateGate gate(logger, prefs, o);
    const auto result = test::runTask(gate.check());
    EXPECT_EQ(result.status, ForcedUpdateCheckStatus::failed);
    EXPECT_EQ(result.reason, "Update manifest address must be an https address");
  }
  EXPECT_EQ(server.totalHits(), 0);
  // Even with the test allowance, plain http reaches only loopback.
  prefs.manifestUrl = "http://192.0.2.1/manifest.json";
  ForcedUpdateGate gate(logger, prefs, options());
  EXPECT_EQ(test::runTask(gate.check()).reason, "Update manifest address must be an https address");
}

TEST_F(ForcedUpdateGateTest, TransportFailuresAreResultsAndTransientOnesLogOncePerFiveMinutes) {
  // closedPort gives a port with nothing listening, so the connection is refused and the failure
  // is a transport one, not an HTTP status.
  prefs.manifestUrl = QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(HttpTestServer::closedPort());
  ForcedUpdateGate gate(logger, prefs, options());
  const auto refused = test::runTask(gate.check());
  EXPECT_EQ(refused.status, ForcedUpdateCheckStatus::failed);
  ASSERT_TRUE(refused.reason);
  EXPECT_TRUE(refused.reason->startsWith("Failed to connect")) << refused.reason->toStdString();
  EXPECT_TRUE(ForcedUpdateGate::isLikelyTransientFailureReason(*refused.reason));
  ASSERT_EQ(logger.entries.size(), 1u);
  EXPECT_EQ(logger.entries[0].level, DiagnosticsLogLevel::info);
  // The first transient failure is logged at info, not warn, and says later repeats are
  // suppressed.
  EXPECT_EQ(logger.entries[0].message,
            "Update manifest fetch failed (transient network issue; suppressing repeats for 5m)");
  EXPECT_EQ(logger.entries[0].error, refused.reason);

  // The same gate is reused, so suppression state persists: after 3 minutes a repeat is silent,
  // and at the 5-minute mark (3 + 2) it is logged again.
  clock.advance(3min);
  test::runTask(gate.check());
  EXPECT_EQ(logger.entries.size(), 1u);
  clock.advance(2min);
  test::runTask(gate.check());
  EXPECT_EQ(logger.entries.size(), 2u);

  // A failure that is no network trouble is logged every time, at warn.
  server.route("/manifest.json", ScriptedResponse::text(404, ""));
  prefs.manifestUrl = server.url("/manifest.json");
  test::runTask(gate.check());
  test::runTask(gate.check());
  // A 404 is not transient, so both checks warn and neither is suppressed.
  EXPECT_EQ(entriesAt(DiagnosticsLogLevel::warn).size(), 2u);
}

TEST_F(ForcedUpdateGateTest, SlowServerRunsIntoTheReceiveLimit) {
  auto response = ScriptedResponse::json(R"({"minVersionCode":99,"url":"https://dl.test/a"})");
  // Headers arrive only after 3s, far past the 150ms receive limit; the reason shows the limit as
  // 0:00:00.150000.
  response.delayBeforeHead = 3s;
  auto o = options();
  o.fetchLimits.receive = 150ms;
  const auto result = checkWith(response, o);
  EXPECT_EQ(result.status, ForcedUpdateCheckStatus::failed);
  EXPECT_EQ(result.reason, "Receive timed out after 0:00:00.150000");
  // A time-out counts as transient, so it is logged once at info.
  EXPECT_EQ(entriesAt(DiagnosticsLogLevel::info).size(), 1u);  // a time-out is transient
}

TEST_F(ForcedUpdateGateTest, StalledBodyRunsIntoTheReceiveLimit) {
  auto response = ScriptedResponse::json(R"({"minVersionCode":99,"url":"https://dl.test/a"})");
  // The server sends 5 body bytes and then stalls, so the limit must also cover gaps in the body,
  // not only the wait for headers.
  response.stallAfterBodyBytes = 5;
  auto o = options();
  o.fetchLimits.receive = 150ms;
  EXPECT_EQ(checkWith(response, o).reason, "Receive timed out after 0:00:00.150000");
}

TEST_F(ForcedUpdateGateTest, OversizedManifestIsRefused) {
  auto o = options();
  o.fetchLimits.maxBodyBytes = 1024;
  // 64 KiB of spaces before "{}" is still valid JSON, so only the 1024-byte cap can cause this
  // failure.
  const auto result = checkWith(ScriptedResponse::json(QByteArray(64 * 1024, ' ') + "{}"), o);
  EXPECT_EQ(result.status, ForcedUpdateCheckStatus::failed);
  EXPECT_EQ(result.reason, "Update manifest is larger than 1024 bytes");
}

TEST_F(ForcedUpdateGateTest, LogsNeverCarryTheManifestAddress) {
  // The path, and the query value in the refused address below, must not appear in any message or
  // error text.
  const QString secretPath = QStringLiteral("/manifest.json");
  checkWith(ScriptedResponse::text(500, ""));
  checkWith(ScriptedResponse::json("{bad"));
  // A refused connection produces a transport reason; it is checked too, since such reasons could
  // echo the address.
  prefs.manifestUrl = QStringLiteral("http://127.0.0.1:%1/manifest.json?key=s3cret").arg(HttpTestServer::closedPort());
  ForcedUpdateGate gate(logger, prefs, options());
  test::runTask(gate.check());
  ASSERT_FALSE(logger.entries.empty());
  for (const auto& e : logger.entries) {
    EXPECT_FALSE(e.message.contains(secretPath) || e.error.value_or("").contains(secretPath) ||
                 e.error.value_or("").contains("s3cret"))
        << e.message.toStdString() << " / " << e.error.value_or("").toStdString();
  }
}

TEST_F(ForcedUpdateGateTest, OpenStoreOpensOnlyWebPages) {
  struct Case {
    const char* updateUrl;
    const char* opened;  // none when nothing opens
    bool storeRefused = false;
  };
  // An https update address opens as given, and a drive download link opens as its view page. Any
  // other scheme, an empty address or one the launcher refuses falls back to the store page. If
  // the store address is itself plain http, nothing opens and the call returns false.
  const Case cases[] = {
      {"https://dl.test/tamrik.exe", "https://dl.test/tamrik.exe"},
      {"https://drive.test/uc?export=download&id=ABC", "https://drive.test/file/d/ABC/view"},
      {"http://dl.test/tamrik.exe", "https://store.test/tamrik"},
      {"file:///etc/passwd", "https://store.test/tamrik"},
      {"tamrik-helper://run", "https://store.test/tamrik"},
      {"", "https://store.test/tamrik"},
      {"https://refused.test/x", "https://store.test/tamrik"},
      {"javascript:alert(1)", nullptr, true},
  };
  launcher.refused.insert("https://refused.test/x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updateUrl);
    launcher.opened.clear();
    auto o = options();
    if (c.storeRefused) o.storeUrl = "http://store.test/plain";
    ForcedUpdateGate gate(logger, prefs, o);
    ForcedUpdateInfo info;
    info.updateUrl = c.updateUrl;
    // The prefs stay empty here; openStore relies only on the info and the options.
    const bool opened = gate.openStore(info);
    EXPECT_EQ(opened, c.opened != nullptr);
    if (c.opened) {
      ASSERT_EQ(launcher.opened.size(), 1);
      EXPECT_EQ(launcher.opened[0].toString(), c.opened);
    } else {
      EXPECT_TRUE(launcher.opened.isEmpty());
    }
  }
}

TEST(ForcedUpdateHelpers, CompareVersionNames) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Missing pieces count as 0, so "1.2" equals "1.2.0", and "10" beats "9.99" on the first piece.
  // The result is -1, 0 or 1.
  const Case cases[] = {
      {"1.2", "1.2.0", 0}, {"1.10", "1.9", 1},    {"1.9", "1.10", -1}, {"2.0.0", "2.0.1", -1},
      {"", "0", 0},        {"v1.2-beta3", "1.2.3", 0}, {"abc", "", 0},      {"1..2", "1.2", 0},
      {"10", "9.99", 1},   {"99999999999999999999", "1", -1},  // an unreadable piece counts as 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForcedUpdateGate::compareVersionNames(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ForcedUpdateHelpers, TransientFailureReasons) {
  // Matching ignores case and surrounding blanks; a blank reason is never transient.
  const std::pair<const char*, bool> cases[] = {
      {"Connection timed out after 0:00:08.000000", true},
      {"TimeoutException after 0:00:10.000000: Future not completed", true},
      {"  FAILED TO CONNECT to host ", true},
      {"Unable to resolve host example.test", true},
      {"No address associated with hostname", true},
      {"lookup returned no addresses", true},
      {"Network is unreachable", true},
      {"SocketException: reset", true},
      {"HTTP 404", false},
      {"Manifest is not a JSON object", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& [reason, transient] : cases) {
    EXPECT_EQ(ForcedUpdateGate::isLikelyTransientFailureReason(reason), transient) << reason;
  }
}

TEST(ForcedUpdateHelpers, DriveLinks) {
  struct Case {
    const char* link;
    const char* download;
    const char* view;
  };
  // Hosts match without regard to case and include subdomains, so DOCS.Drive.Test is rewritten. A
  // blank id leaves the link unchanged, an encoded id stays encoded, links on other hosts come
  // back only trimmed.
  const Case cases[] = {
      {"https://drive.test/file/d/ID1/view?usp=sharing", "https://drive.test/uc?export=download&id=ID1",
       "https://drive.test/file/d/ID1/view"},
      {"https://drive.test/open?id=ID2", "https://drive.test/uc?export=download&id=ID2",
       "https://drive.test/file/d/ID2/view"},
      {"  https://DOCS.Drive.Test/uc?export=download&id=ID3 ", "https://drive.test/uc?export=download&id=ID3",
       "https://drive.test/file/d/ID3/view"},
      {"https://drive.test/uc?id=%20&x=1", "https://drive.test/uc?id=%20&x=1", "https://drive.test/uc?id=%20&x=1"},
      {"https://drive.test/file/d/ID4%2F..%3Fx/view", "https://drive.test/uc?export=download&id=ID4%2F..%3Fx",
       "https://drive.test/file/d/ID4%2F..%3Fx/view"},
      {"https://other.test/file/d/ID5/view", "https://other.test/file/d/ID5/view",
       "https://other.test/file/d/ID5/view"},
      {" https://dl.test/a?id=7 ", "https://dl.test/a?id=7", "https://dl.test/a?id=7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeDriveDownloadUrl(c.link, kDriveHost), c.download) << c.link;
    EXPECT_EQ(normalizeDriveOpenUrl(c.link, kDriveHost), c.view) << c.link;
  }
  // With an empty host, no link yields a file id.
  EXPECT_FALSE(driveFileId("https://drive.test/file/d/ID/view", ""));
}

TEST(ForcedUpdateHelpers, DialogContent) {
  ForcedUpdateInfo required;
  required.required = true;
  // A required update gets a fixed title and message, no later button, and a dialog that cannot be
  // dismissed.
  auto content = forcedUpdateDialogContent(required);
  EXPECT_EQ(content.title, "Update Required");
  EXPECT_EQ(content.message, "A new version is required to continue. Please update Tamrik.");
  EXPECT_FALSE(content.laterLabel);
  EXPECT_EQ(content.updateLabel, "Update");
  EXPECT_FALSE(content.dismissible);

  ForcedUpdateInfo optional;
  optional.required = false;
  optional.title = "  ";
  optional.cancelButtonText = "";
  // A blank title falls back to "Update Available", and an empty cancel text falls back to
  // "Later".
  content = forcedUpdateDialogContent(optional);
  EXPECT_EQ(content.title, "Update Available");
  EXPECT_EQ(content.message, "A new version is required to continue. Please update Tamrik.");
  EXPECT_EQ(content.laterLabel, "Later");
  EXPECT_TRUE(content.dismissible);

  optional.title = "New Tamrik";
  optional.message = "Faster start";
  optional.updateButtonText = "Get it";
  optional.cancelButtonText = "Not now";
  // Given texts replace every default.
  content = forcedUpdateDialogContent(optional);
  EXPECT_EQ(content.title, "New Tamrik");
  EXPECT_EQ(content.message, "Faster start");
  EXPECT_EQ(content.laterLabel, "Not now");
  EXPECT_EQ(content.updateLabel, "Get it");
}

TEST(ForcedUpdateHelpers, StatusNames) {
  // Each name must survive the round trip to a status and back.
  const QStringList names{"skipped", "upToDate", "required", "optional", "failed"};
  for (const auto& name : names) {
    const auto status = forcedUpdateCheckStatusFromString(name);
    ASSERT_TRUE(status) << name.toStdString();
    EXPECT_EQ(toString(*status), name);
  }
  // Matching is case-sensitive: "UpToDate" is not "upToDate".
  EXPECT_FALSE(forcedUpdateCheckStatusFromString("UpToDate"));
}

// In-memory store holding QVariants. getString returns only values stored as QString, so a value
// written with setInt reads as absent; getInt and getBool always return nothing.
class MapStore final : public KeyValueStore {
 public:
  QHash<QString, QVariant> values;
  std::optional<QString> getString(const QString& key) const override {
    const auto v = values.value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
  }
  std::optional<qint64> getInt(const QString&) const override { return std::nullopt; }
  std::optional<bool> getBool(const QString&) const override { return std::nullopt; }
  bool contains(const QString& key) const override { return values.contains(key); }
  QStringList keys() const override { return values.keys(); }
  bool setString(const QString& key, const QString& value) override {
    values.insert(key, value);
    return true;
  }
  bool setInt(const QString& key, qint64 value) override {
    values.insert(key, value);
    return true;
  }
  bool setBool(const QString& key, bool value) override {
    values.insert(key, value);
    return true;
  }
  bool remove(const QString& key) override { return values.remove(key) > 0; }
};

TEST(ForcedUpdateHelpers, PreferencesComeFromThePlainStoreTrimmed) {
  MapStore store;
  StoredForcedUpdatePreferences prefs(store);
  // Missing keys read as empty strings rather than failing.
  EXPECT_EQ(prefs.forcedUpdateManifestUrl(), "");
  EXPECT_EQ(prefs.forcedUpdateMinVersion(), "");
  store.setString("forced_update_manifest_url", "  https://cfg.test/m.json \n");
  store.setString("forced_update_min_version", " 1.2 ");
  EXPECT_EQ(prefs.forcedUpdateManifestUrl(), "https://cfg.test/m.json");
  EXPECT_EQ(prefs.forcedUpdateMinVersion(), "1.2");
  // Overwriting the key with an integer makes the string read absent, so the minimum becomes
  // empty.
  store.setInt("forced_update_min_version", 5);  // another kind reads as absent
  EXPECT_EQ(prefs.forcedUpdateMinVersion(), "");
}

TEST(ForcedUpdateHelpers, PackageInfoBuildNumber) {
  // Blanks are trimmed, but any other non-digit, such as "17a", or an empty string gives 0.
  EXPECT_EQ((PackageInfo{"1.0", " 17 "}).buildNumberValue(), 17);
  EXPECT_EQ((PackageInfo{"1.0", "17a"}).buildNumberValue(), 0);
  EXPECT_EQ((PackageInfo{"1.0", ""}).buildNumberValue(), 0);
  // The running package must report a name and a build of at least 1.
  const auto current = PackageInfo::current();
  EXPECT_FALSE(current.versionName.isEmpty());
  EXPECT_GE(current.buildNumberValue(), 1);
}

}  // namespace
