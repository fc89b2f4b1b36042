/*
 * Tests CrashReportManager: how it orders and fills crash context, the JSON records it queues, the
 * tunnel bundles it writes, how it derives and checks the upload address, HTTP upload, the cap and
 * flush of the pending queue, initialize(), and the global error handlers. The CrashReportTest
 * fixture wires the manager to a StandInCrashService, a DiagnosticsLogger on an in-memory secure
 * store, a fixed fake clock and FakeUploadSettings. Uploads stay off until uploadTo() is called.
 * Many tests upload to a closed local port so the upload fails and the record stays in the queue,
 * where onlyQueuedRecord() can read it back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/crash/crash_report_manager.h"
#include "app/firebase/analytics_and_push.h"
#include "memory_secure_store.h"
#include "support/fake_secure_store.h"
#include "platform/file_secure_store.h"
#include "platform/start_secure_store.h"
#include "qt_printers.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace std::chrono_literals;
using test::runTask;

namespace {

// Starts disabled, so a report neither uploads nor queues until a test turns it on.
struct FakeUploadSettings final : CrashUploadSettings {
  bool enabled = false;
  QString url;
  QCoro::Task<bool> isCrashUploadEnabled() override { co_return enabled; }
  // A copy: this compiler moves from a member named in co_return.
  QCoro::Task<QString> getCrashUploadUrl() override { co_return QString(url); }
};

class CrashReportTest : public ::testing::Test {
 protected:
  CrashReportTest() {
    // Runs after every member is built. The logger must be initialized before any report writes to
    // it.
    runTask(logger.init());
  }

  // Expects exactly one queued file. If there is none, it returns an empty Json so the test can go
  // on after the failed expectation.
  Json onlyQueuedRecord() {
    const auto files = manager.pendingUploadFiles();
    EXPECT_EQ(files.size(), 1);
    if (files.isEmpty()) return Json();
    return *parseJson(test::readAll(files.first()));
  }

  void uploadTo(const QString& url) {
    settings.enabled = true;
    settings.url = url;
  }

  QStringList logMessages() const {
    QStringList out;
    // Joins tag and message as "tag|message", the form the log expectations use.
    for (const auto& e : logger.entries()) out << e.tag + u'|' + e.message;
    return out;
  }

  // Declaration order matters here: the directory, clock, store, logger, crash service and
  // settings must be built before the manager that refers to them.
  test::TempDir dir;
  test::FakeClock clock{1767225600000};  // 2026-01-01T00:00:00Z
  test::MemorySecureStore store;
  DiagnosticsLogger logger{store, dir.path(), clock};
  StandInCrashService crash;
  FakeUploadSettings settings;
  // The 2 s limit bounds each upload attempt, which keeps the closed-port cases quick.
  CrashReportManager manager{crash, logger, settings, dir.path(), clock, CrashReportOptions{.uploadLimit = 2s}};
};

const ErrorInfo kCoreError{QStringLiteral("AppError"), QStringLiteral("Exception: core exited with 1")};

}  // namespace

TEST_F(CrashReportTest, ContextKeepsOrderTrimsAndFillsUnknown) {
  // The surrounding spaces are trimmed before the identifier is stored.
  runTask(manager.setUserIdentifier(QStringLiteral("  proxyuser ")));
  runTask(manager.setRuntimeContext({.vpnStatus = QStringLiteral(" connected "),
                                     .appForeground = true,
                                     .lifecycleState = QStringLiteral("   "),
                                     .connectionMode = QStringLiteral("proxy"),
                                     .userId = QStringLiteral(" ")}));
  // Context keys always come in this order. A blank lifecycle state becomes "unknown", while a
  // blank userId leaves the earlier identifier "proxyuser" in place.
  const QList<QPair<QString, QString>> expected{{"user_id", "proxyuser"},
                                                {"vpn_status", "connected"},
                                                {"app_foreground", "true"},
                                                {"lifecycle_state", "unknown"},
                                                {"connection_mode", "proxy"}};
  EXPECT_EQ(manager.context(), expected);
  EXPECT_EQ(crash.userIdentifier, QStringLiteral("proxyuser"));
  EXPECT_EQ(crash.customKeys["lifecycle_state"], "unknown");

  // A partial update keeps the fields it leaves out. A non-blank userId replaces the identifier at
  // index 0.
  runTask(manager.setRuntimeContext({.appForeground = false, .userId = QStringLiteral("other")}));
  EXPECT_EQ(manager.context()[0], (QPair<QString, QString>{"user_id", "other"}));
  EXPECT_EQ(manager.context()[2], (QPair<QString, QString>{"app_foreground", "false"}));

  // A nullopt property value is stored as an empty custom key.
  runTask(manager.setUserProperties({{"package_name", "app.tamrik"}, {"version_code", std::nullopt}}));
  EXPECT_EQ(crash.customKeys["version_code"], "");
}

TEST_F(CrashReportTest, RecordHasItsKeysInOrder) {
  runTask(manager.setUserIdentifier(QStringLiteral("proxyuser")));
  runTask(manager.setRuntimeContext({.vpnStatus = QStringLiteral("disconnected")}));
  // Nothing listens on this port, so the upload fails and the record is queued.
  uploadTo(QStringLiteral("http://127.0.0.1:%1/crash").arg(test::HttpTestServer::closedPort()));
  runTask(manager.reportNonFatal({{"selected_server_id", "s1"}, {"connected_server_id", std::nullopt}},
                                 ErrorInfo{QStringLiteral("AppError"), QStringLiteral("Exception: disk full")},
                                 QStringLiteral("Save failed"), std::nullopt, QStringLiteral("Bootstrap")));
  // Key order is fixed. Absent values such as the stack trace and connected_server_id become null,
  // generatedAt is the fake clock's milliseconds, and context holds only the fields that were set.
  EXPECT_EQ(dumpJson(onlyQueuedRecord()),
            QStringLiteral(R"({"event":"non_fatal","fatal":false,"tag":"Bootstrap","message":"Save failed",)"
                           R"("error":"Exception: disk full","stackTrace":null,"generatedAt":1767225600000,)"
                           R"("context":{"user_id":"proxyuser","vpn_status":"disconnected"},)"
                           R"("keys":{"selected_server_id":"s1","connected_server_id":null}})"));
  ASSERT_EQ(crash.recordedErrors().size(), 1);
  // The reason is the tag, a colon and space, then the message.
  EXPECT_EQ(crash.recordedErrors()[0].arguments["reason"], "Bootstrap: Save failed");
  EXPECT_EQ(crash.recordedErrors()[0].arguments["fatal"], false);
  // Not about the tunnel: no bundle.
  EXPECT_FALSE(QFile::exists(manager.localCrashLog().latestPath()));
  // The diagnostics line reads "tag|message (type: text)".
  EXPECT_TRUE(logMessages().contains(QStringLiteral("Bootstrap|Save failed (AppError: Exception: disk full)")));
}

TEST_F(CrashReportTest, TunnelFailureWritesBundleAndLatestCopy) {
  runTask(manager.setRuntimeContext(
      {.vpnStatus = QStringLiteral("connecting"), .lifecycleState = QStringLiteral("resumed"), .userId = QStringLiteral("u1")}));
  // This log line is written before the report so that it appears in the bundle's diagnostics
  // tail.
  runTask(logger.write(DiagnosticsLogLevel::info,
                       QStringLiteral("Fetching https://sub.example/api/v1/client/subscribe?token=s3cr3t"),
                       QStringLiteral("Subscription")));
  uploadTo(QStringLiteral("http://127.0.0.1:%1/crash").arg(test::HttpTestServer::closedPort()));
  // The connect_failed tag marks this as a tunnel failure, so a bundle is written.
  runTask(manager.reportNonFatal({{"selected_server_id", "s1"}}, kCoreError,
                                 QStringLiteral("Failed to start VPN connection"), QStringLiteral("#0 connect"),
                                 QStringLiteral("connect_failed")));

  const auto bundles = manager.localCrashLog().bundleFiles();
  ASSERT_EQ(bundles.size(), 1);
  // The file name is built from the clock time in UTC, as year, month and day, an underscore, then
  // hours, minutes and seconds.
  EXPECT_TRUE(bundles[0].endsWith(QStringLiteral("crash_reports/tunnel_crash_20260101_000000.txt")));
  const QString bundle = QString::fromUtf8(test::readAll(bundles[0]));
  // The latest copy is byte-for-byte the same as the bundle.
  EXPECT_EQ(test::readAll(manager.localCrashLog().latestPath()), bundle.toUtf8());
  const QStringList lines = bundle.split(u'\n');
  ASSERT_GE(lines.size(), 14);
  // The header always keeps this order. metadata holds the event and then the report keys, and the
  // stack section is framed by blank lines.
  EXPECT_EQ(lines.mid(0, 12),
            (QStringList{"tamrik_support_bundle=1", "generated_at_utc=2026-01-01T00:00:00.000Z",
                         "reason=connect_failed: Failed to start VPN connection", "vpn_status=connecting",
                         "user_id=u1", "lifecycle_state=resumed", "error=AppError: Exception: core exited with 1",
                         R"(metadata={"event":"non_fatal","selected_server_id":"s1"})", "", "--- stack_trace ---",
                         "#0 connect", ""}));
  EXPECT_EQ(lines[12], QStringLiteral("--- diagnostics_tail ---"));
  EXPECT_TRUE(bundle.contains(QStringLiteral("Fetching https://sub.example")));
  // The address in the log line survives in the tail, but its query token does not.
  EXPECT_FALSE(bundle.contains(QStringLiteral("s3cr3t")));

  const Json record = onlyQueuedRecord();
  // The queued record and the crash service's custom key both point to the same bundle path.
  EXPECT_EQ(record["local_log_path"], bundles[0].toStdString());
  EXPECT_EQ(crash.customKeys["local_tunnel_log_path"], bundles[0].toStdString());
}

// On a desktop whose keychain never answers, the log's key is made in the
// owner-only file, so a report still writes its log line first and then its
// bundle with that line in the tail.
TEST(CrashReportWithoutKeychain, WritesItsLogLineAndItsBundle) {
  test::TempDir dir;
  auto keychain = std::make_shared<FakeSecureStore>();
  keychain->setReadBehaviour(FakeSecureStore::Behaviour::hang);
  keychain->setWriteBehaviour(FakeSecureStore::Behaviour::hang);
  auto file = std::make_shared<FileSecureStore>(dir.file(FileSecureStore::defaultFileName()));
  // Both keychain operations hang, so after 50 ms each the store falls back to the file.
  std::shared_ptr<StartSecureStore> secure = runTask(StartSecureStore::open(keychain, file, 50ms, 50ms));
  ASSERT_TRUE(secure->fellBackToFile());
  test::FakeClock clock{1767225600000};
  DiagnosticsLogger logger{*secure, dir.path(), clock};
  runTask(logger.init());
  StandInCrashService crash;
  FakeUploadSettings settings;
  CrashReportManager manager{crash, logger, settings, dir.path(), clock, CrashReportOptions{.uploadLimit = 2s}};
  runTask(manager.reportNonFatal({}, kCoreError, QStringLiteral("Failed to start VPN connection"),
                                 QStringLiteral("#0 connect"), QStringLiteral("connect_failed")));

  const auto bundles = manager.localCrashLog().bundleFiles();
  ASSERT_EQ(bundles.size(), 1);
  const QString bundle = QString::fromUtf8(test::readAll(bundles[0]));
  // section(..., 1) returns everything after the first marker, which is the diagnostics tail.
  const QString tail = bundle.section(QStringLiteral("--- diagnostics_tail ---\n"), 1);
  EXPECT_TRUE(tail.contains(QStringLiteral("Failed to start VPN connection"))) << tail.toStdString();
  EXPECT_EQ(logger.filePath(), dir.file(DiagnosticsLogger::kFileName));
  EXPECT_TRUE(file->readNow(DiagnosticsLogger::kKeyName).isFound());
  // The key lives only in the file store, and the keychain never received a write.
  EXPECT_EQ(keychain->writeCount(), 0);
}

// Both reports share one fake second, yet each gets its own bundle and queued record, listed in
// the order they were made.
TEST_F(CrashReportTest, SameSecondReportsKeepTheirOwnFiles) {
  uploadTo(QStringLiteral("http://127.0.0.1:%1/crash").arg(test::HttpTestServer::closedPort()));
  for (const char* tag : {"windows_connect_failed", "connect_failed"}) {
    runTask(manager.reportNonFatal({}, kCoreError, QStringLiteral("Failed to start VPN connection"), std::nullopt,
                                   QString::fromLatin1(tag)));
  }
  const auto bundles = manager.localCrashLog().bundleFiles();
  ASSERT_EQ(bundles.size(), 2);
  EXPECT_TRUE(QString::fromUtf8(test::readAll(bundles[0])).contains(QStringLiteral("reason=windows_connect_failed")));
  EXPECT_TRUE(QString::fromUtf8(test::readAll(bundles[1])).contains(QStringLiteral("reason=connect_failed")));
  EXPECT_EQ(manager.pendingUploadFiles().size(), 2) << logMessages().join(u'\n').toStdString();
}

// Each VpnCore report writes a bundle, one second apart. With 25 reports and 20 kept, reports 0 to
// 4 are deleted, so the oldest kept is 5 and the newest is 24.
TEST_F(CrashReportTest, KeepsOnlyTheNewestBundles) {
  for (int i = 0; i < 25; ++i) {
    runTask(manager.reportFatal(kCoreError, QStringLiteral("tunnel down %1").arg(i), std::nullopt,
                                QStringLiteral("VpnCore")));
    clock.advance(1s);
  }
  const auto bundles = manager.localCrashLog().bundleFiles();
  ASSERT_EQ(bundles.size(), 20);
  EXPECT_TRUE(QString::fromUtf8(test::readAll(bundles.first())).contains(QStringLiteral("tunnel down 5")));
  EXPECT_TRUE(QString::fromUtf8(test::readAll(bundles.last())).contains(QStringLiteral("tunnel down 24")));
}

TEST(LocalCrashBundle, DiagnosticsTailIsTheLast64000Characters) {
  // 64001 characters in total, so only the leading X falls outside the tail.
  const QString diagnostics = QStringLiteral("X") + QString(64000, u'a');
  TunnelCrashDetails details;
  details.error = kCoreError;
  details.reason = QStringLiteral("VpnCore: down");
  const QString bundle = LocalCrashLogService::composeBundle(details, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
                                                             diagnostics);
  const QString marker = QStringLiteral("--- diagnostics_tail ---\n");
  const QString tail = bundle.mid(bundle.indexOf(marker) + marker.size());
  EXPECT_EQ(tail, QString(64000, u'a'));
  // Missing context fields are written as unknown. With no metadata and no stack trace, neither
  // the metadata line nor the stack section appears.
  EXPECT_TRUE(bundle.contains(QStringLiteral("\nvpn_status=unknown\nuser_id=unknown\nlifecycle_state=unknown\n")));
  EXPECT_FALSE(bundle.contains(QStringLiteral("metadata=")));
  EXPECT_FALSE(bundle.contains(QStringLiteral("--- stack_trace ---")));
}

TEST(CrashUploadAddress, DefaultsToHttpsAndKeepsPlainHttpOnLoopback) {
  struct Case {
    const char* configured;
    std::optional<const char*> address;  // none: no upload
    bool refused;
  };
  const Case cases[] = {
      {"host:8080/x", "https://host:8080/x", false},
      {"  https://reports.example/in  ", "https://reports.example/in", false},
      {"HTTPS://reports.example/in", "HTTPS://reports.example/in", false},
      {"http://127.0.0.1:9000/x", "http://127.0.0.1:9000/x", false},
      {"http://localhost/x", "http://localhost/x", false},
      {"http://[::1]:80/x", "http://[::1]:80/x", false},
      {"   ", std::nullopt, false},
      {"", std::nullopt, false},
      {"http://reports.example/in", std::nullopt, true},
      {"http://10.0.0.1/in", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    if (c.refused) {
      EXPECT_THROW(CrashReportManager::uploadAddress(QString::fromLatin1(c.configured)), AppError);
      continue;
    }
    const auto got = CrashReportManager::uploadAddress(QString::fromLatin1(c.configured));
    if (c.address) {
      EXPECT_EQ(got, QString::fromLatin1(*c.address));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

TEST_F(CrashReportTest, UploadPostsJsonWithTheMarkerHeader) {
  test::HttpTestServer server;
  server.route(QStringLiteral("/crash"), test::ScriptedResponse::json("{}"));
  uploadTo(server.url(QStringLiteral("/crash")));
  runTask(manager.reportFatal(kCoreError, QStringLiteral("boom"), std::nullopt, QStringLiteral("Bootstrap")));
  ASSERT_EQ(server.hits(QStringLiteral("/crash")), 1);
  const auto request = *server.lastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.header("X-Tamrik-Crash"), "1");
  const auto body = parseJson(request.body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["event"], "fatal");
  EXPECT_EQ((*body)["message"], "boom");
  // A successful upload leaves nothing in the queue.
  EXPECT_TRUE(manager.pendingUploadFiles().isEmpty());
}

TEST_F(CrashReportTest, FailedOrSwitchedOffUploads) {
  test::HttpTestServer server;
  server.route(QStringLiteral("/crash"), test::ScriptedResponse::text(500, "no"));

  // Switched off, or a blank address: nothing is sent or queued.
  settings.enabled = false;
  settings.url = server.url(QStringLiteral("/crash"));
  runTask(manager.reportFatal(kCoreError, QStringLiteral("a"), std::nullopt, QStringLiteral("Bootstrap")));
  uploadTo(QStringLiteral("   "));
  runTask(manager.reportFatal(kCoreError, QStringLiteral("b"), std::nullopt, QStringLiteral("Bootstrap")));
  EXPECT_EQ(server.totalHits(), 0);
  EXPECT_TRUE(manager.pendingUploadFiles().isEmpty());

  // A 500 answer: queued, one warning.
  uploadTo(server.url(QStringLiteral("/crash")));
  runTask(manager.reportFatal(kCoreError, QStringLiteral("c"), std::nullopt, QStringLiteral("Bootstrap")));
  EXPECT_EQ(server.hits(QStringLiteral("/crash")), 1);
  EXPECT_EQ(onlyQueuedRecord()["message"], "c");
  // The failed upload queues the record and logs exactly one warning.
  EXPECT_EQ(logMessages().filter(QStringLiteral("Custom crash upload failed, queued")).size(), 1);
  EXPECT_EQ(logger.entries().last().level, DiagnosticsLogLevel::warn);
  EXPECT_EQ(logger.entries().last().tag, QStringLiteral("CrashReportManager"));
}

TEST_F(CrashReportTest, QueueKeepsTheNewestSixty) {
  // Pre-fills 60 files named by millisecond numbers. The new report's name uses the fake clock's
  // milliseconds, which sort after them, and the cap of 60 drops the oldest file, 1000000.
  QDir().mkpath(manager.pendingUploadFolder());
  for (int i = 0; i < 60; ++i) {
    test::writeAll(QDir(manager.pendingUploadFolder()).filePath(QStringLiteral("%1_fatal.json").arg(1000000 + i)), "{}");
  }
  uploadTo(QStringLiteral("http://127.0.0.1:%1/crash").arg(test::HttpTestServer::closedPort()));
  runTask(manager.reportFatal(kCoreError, QStringLiteral("new"), std::nullopt, QStringLiteral("Bootstrap")));
  const auto files = manager.pendingUploadFiles();
  ASSERT_EQ(files.size(), 60);
  EXPECT_TRUE(files.first().endsWith(QStringLiteral("1000001_fatal.json")));
  EXPECT_TRUE(files.last().endsWith(QStringLiteral("1767225600000_fatal.json")));
}

TEST_F(CrashReportTest, FlushUploadsObjectsAndDropsTheRest) {
  test::HttpTestServer server;
  server.route(QStringLiteral("/crash"), test::ScriptedResponse::json("{}"));
  QDir().mkpath(manager.pendingUploadFolder());
  const QDir q(manager.pendingUploadFolder());
  test::writeAll(q.filePath(QStringLiteral("1_fatal.json")), R"({"event":"fatal","message":"queued"})");
  // A JSON array and text that is not JSON are deleted without being sent; only the object is
  // uploaded.
  test::writeAll(q.filePath(QStringLiteral("2_fatal.json")), "[1,2]");
  test::writeAll(q.filePath(QStringLiteral("3_fatal.json")), "not json");
  uploadTo(server.url(QStringLiteral("/crash")));
  runTask(manager.flushPendingReports());
  EXPECT_EQ(server.hits(QStringLiteral("/crash")), 1);
  EXPECT_EQ((*parseJson(server.lastRequest()->body))["message"], "queued");
  EXPECT_TRUE(manager.pendingUploadFiles().isEmpty());

  // With uploads off a flush empties the queue.
  test::writeAll(q.filePath(QStringLiteral("4_fatal.json")), R"({"event":"fatal"})");
  settings.enabled = false;
  // With uploads off, the flush deletes the queued files and sends nothing.
  runTask(manager.flushPendingReports());
  EXPECT_TRUE(manager.pendingUploadFiles().isEmpty());
  EXPECT_EQ(server.hits(QStringLiteral("/crash")), 1);
}

// Start-up does not wait for the queue; it is flushed right after.
TEST_F(CrashReportTest, InitializeReturnsBeforeTheFlush) {
  QDir().mkpath(manager.pendingUploadFolder());
  test::writeAll(QDir(manager.pendingUploadFolder()).filePath(QStringLiteral("1_fatal.json")), R"({"event":"fatal"})");
  bool flushed = false;
  // flushFinished is the only signal that the background flush has ended.
  QObject::connect(&manager, &CrashReportManager::flushFinished, [&] { flushed = true; });
  runTask(manager.initialize());
  EXPECT_TRUE(manager.isInitialized());
  EXPECT_EQ(crash.collectionEnabled, true);
  // Right after initialize() returns, the flush has not run yet and the queued file is still
  // there.
  EXPECT_FALSE(flushed);
  EXPECT_EQ(manager.pendingUploadFiles().size(), 1);
  EXPECT_TRUE(test::spinUntil([&] { return flushed; }));
  EXPECT_TRUE(manager.pendingUploadFiles().isEmpty());
}

TEST_F(CrashReportTest, UnavailableCrashServiceFailsInitialize) {
  // When the crash service refuses collection, initialize() throws AppError.
  crash.failCollection = true;
  EXPECT_THROW(runTask(manager.initialize()), AppError);
}

// Reports started by the global handlers never throw and never start another
// report while one is running, so a failing report cannot loop.
TEST_F(CrashReportTest, HandlerReportsCatchEverythingAndDoNotReenter) {
  test::TempDir otherDir;
  // The 100 ms key-store limit bounds how long the logger waits on a store that never answers. A
  // separate directory keeps this logger apart from the fixture's.
  DiagnosticsLogger slowLogger{store, otherDir.path(), clock, {.keyStoreLimit = 100ms}};
  CrashReportManager reporter{crash, slowLogger, settings, otherDir.path(), clock};
  // Neither read nor made: the key store does not answer at all.
  store.readMode = test::MemorySecureStore::Mode::hang;
  store.writeMode = test::MemorySecureStore::Mode::hang;

  reporter.handleUncaughtError(std::make_exception_ptr(AppError(QStringLiteral("first"))));
  // The first handler report is still waiting on the logger's key store.
  EXPECT_EQ(reporter.handlerReportsInFlight(), 1);
  reporter.handleFrameworkError(kCoreError, QStringLiteral("second"), std::nullopt, QStringLiteral("QtFramework"));
  // A second handler call made while one report is in flight is dropped rather than queued, so the
  // count stays at 1.
  EXPECT_EQ(reporter.handlerReportsInFlight(), 1);
  // The first report's log write fails; that ends it quietly.
  EXPECT_TRUE(test::spinUntil([&] { return reporter.handlerReportsInFlight() == 0; }));
  // The first report ended at its failed log write, before anything reached the crash service.
  EXPECT_TRUE(crash.recordedErrors().isEmpty());

  store.readMode = test::MemorySecureStore::Mode::normal;
  store.writeMode = test::MemorySecureStore::Mode::normal;
  reporter.handleUncaughtError(std::make_exception_ptr(std::runtime_error("third")));
  EXPECT_TRUE(test::spinUntil([&] { return reporter.handlerReportsInFlight() == 0; }));
  ASSERT_EQ(crash.recordedErrors().size(), 1);
  // An uncaught error gets this fixed reason, a type taken from the exception's class, and is
  // marked fatal.
  EXPECT_EQ(crash.recordedErrors()[0].arguments["reason"], "PlatformDispatcher: Unhandled asynchronous error");
  EXPECT_EQ(crash.recordedErrors()[0].arguments["type"], "std::runtime_error");
  EXPECT_EQ(crash.recordedErrors()[0].arguments["fatal"], true);
}

TEST_F(CrashReportTest, CriticalMessagesBecomeFatalReports) {
  runTask(manager.initialize());
  // After initialize(), a qCritical message becomes a fatal report tagged QtFramework.
  qCritical("renderer lost its context");
  EXPECT_TRUE(test::spinUntil([&] { return !crash.recordedErrors().isEmpty() && manager.handlerReportsInFlight() == 0; }));
  EXPECT_EQ(crash.recordedErrors()[0].arguments["reason"], "QtFramework: renderer lost its context");
  qWarning("only a warning");
  // Waits long enough to show that a warning does not start a report.
  test::spinFor(20ms);
  EXPECT_EQ(crash.recordedErrors().size(), 1);
}

TEST(AnalyticsAndPush, RecordWhatTheyAreGiven) {
  StandInAnalyticsService analytics;
  TamrikAnalytics tamrikAnalytics(analytics);
  // Twelve servers imported through a deeplink, not the clipboard; the event's arguments must
  // match the JSON below.
  runTask(tamrikAnalytics.logSubscriptionImported(12, true));
  ASSERT_EQ(analytics.events.size(), 1);
  EXPECT_EQ(analytics.events[0].method, QStringLiteral("subscription_imported"));
  EXPECT_EQ(dumpJson(analytics.events[0].arguments),
            QStringLiteral(R"({"server_count":12,"via_clipboard":false,"via_deeplink":true})"));

  test::TempDir dir;
  test::MemorySecureStore store;
  DiagnosticsLogger logger(store, dir.path());
  StandInMessagingService messaging;
  PushNotificationsService push(messaging, tamrikAnalytics, logger);
  // Push starts enabled. On an unsupported platform, setEnabled(false) still turns it off and logs
  // one info entry.
  EXPECT_TRUE(push.isEnabled());
  runTask(push.setEnabled(false));
  EXPECT_FALSE(push.isEnabled());
  ASSERT_EQ(logger.entries().size(), 1);
  EXPECT_EQ(logger.entries()[0].level, DiagnosticsLogLevel::info);
  EXPECT_EQ(logger.entries()[0].tag, QStringLiteral("PushNotifications"));
  EXPECT_EQ(logger.entries()[0].message, QStringLiteral("Push setEnabled skipped on unsupported platform"));
  push.dispose();
}

#include "app/crash/crash_upload_settings.h"
#include "support/fake_secure_store.h"
#include "platform/json_file_key_value_store.h"

// The switch in the plain store and the address in the secure store reach the
// upload through the user's preferences.
TEST(CrashUploadFromPreferences, UsesTheStoredSwitchAndAddress) {
  test::TempDir dir;
  test::FakeClock clock;
  test::HttpTestServer server;
  server.route(QStringLiteral("/crash"), test::ScriptedResponse::json("{}"));
  auto plain = std::make_shared<JsonFileKeyValueStore>(dir.file(QStringLiteral("settings.json")));
  auto secure = std::make_shared<FakeSecureStore>();
  // The upload address comes from the secure store. The plain store has no switch yet, so uploads
  // start off.
  secure->values().insert(QStringLiteral("crash_upload_url"), server.url(QStringLiteral("/crash")));
  auto preferences = std::make_shared<UserPreferences>(plain, secure);
  PreferencesCrashUploadSettings settings(preferences);
  test::MemorySecureStore logKeys;
  DiagnosticsLogger logger(logKeys, dir.path(), clock);
  StandInCrashService crash;
  CrashReportManager manager(crash, logger, settings, dir.path(), clock);

  runTask(manager.reportFatal(kCoreError, QStringLiteral("off"), std::nullopt, QStringLiteral("Bootstrap")));
  EXPECT_EQ(server.totalHits(), 0);
  // The switch is read again on each report, so turning it on takes effect without rebuilding the
  // manager.
  plain->setBool(QStringLiteral("crash_upload_enabled"), true);
  runTask(manager.reportFatal(kCoreError, QStringLiteral("on"), std::nullopt, QStringLiteral("Bootstrap")));
  ASSERT_EQ(server.hits(QStringLiteral("/crash")), 1);
  EXPECT_EQ((*parseJson(server.lastRequest()->body))["message"], "on");
}
