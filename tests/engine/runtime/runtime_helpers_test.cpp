// The runtime's pure rules: output-line keeping, failure reasons, TUN prefixes,
// the start-error file and the statistics arithmetic.

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "engine/runtime/core_start_diagnostics.h"
#include "engine/runtime/post_start_checks.h"
#include "engine/runtime/runtime_stats.h"
#include "support/async_test.h"
#include "support/http_test_server.h"

namespace tamrik {
namespace {

TEST(CoreStartupLines, KeepsTheTenNewestCleanLinesAndNamesTheLastError) {
  CoreStartupLines lines;
  // A line of spaces alone is dropped without being stored, and remember() gives no error text for
  // it.
  EXPECT_FALSE(lines.remember(QStringLiteral("   ")).has_value());
  for (int i = 1; i <= 12; ++i) lines.remember(QStringLiteral("  INFO[0000] line %1  ").arg(i));
  ASSERT_EQ(lines.lines().size(), 10);
  EXPECT_EQ(lines.lines().first(), QStringLiteral("INFO[0000] line 3"));
  EXPECT_EQ(lines.lines().last(), QStringLiteral("INFO[0000] line 12"));

  // The colour escapes are stripped from the line, and the carriage return splits it in two. The
  // first part is returned as the error. The part after the carriage return becomes the newest
  // stored line, and the list stays at ten.
  const auto error = lines.remember(QStringLiteral("\x1b[31mFATAL\x1b[0m[0000] start service: Access is denied.\rnext"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, QStringLiteral("FATAL[0000] start service: Access is denied."));
  EXPECT_EQ(lines.lines().last(), QStringLiteral("next"));
  EXPECT_EQ(lines.lines().size(), 10);
}

// Each row gives the expected answer of both classifiers for the same line. The rows show that a
// WARN level marks a line as no error whatever words follow it.
TEST(CoreStartupLines, ErrorWordsAndFatalPhrases) {
  struct Case {
    const char* line;
    bool error;
    bool tunFatal;
  };
  const Case cases[] = {
      {"WARN[0000] legacy DNS servers is deprecated in sing-box 1.12.0", false, false},
      {"INFO[0000] sing-box started (0.01s)", false, false},
      {"ERROR[0000] configure tun interface: device busy", true, false},
      {"open wintun: Access Is Denied.", true, true},
      {"The requested operation requires elevation", false, true},
      {"The system cannot find the file specified.", true, true},
      {"listen: Permission denied", true, true},
      {"unable to bind", true, false},
      // The stand-in core's refusal of any TUN document: no stack or name can mend it.
      {"stand-in core: TUN needs a real sing-box core", true, true},
      // A level says it all: a warning naming a failure is no error, an error line is one.
      {"WARN[0003] dns: exchange failed for example.org: timeout", false, false},
      {"+0000 2026-01-01 10:00:00 ERROR [1234 0ms] inbound/mixed[mixed-in]: process connection", true, false},
      {"+0000 2026-01-01 10:00:00 WARN [1234 0ms] outbound/direct: connection refused", false, false},
      {"panic: runtime error: invalid memory address or nil pointer dereference", true, false},
      // Without a level, a deprecation notice is no error whatever it says.
      {"legacy DNS servers is deprecated; set ENABLE_DEPRECATED_LEGACY_DNS_SERVERS=true or it fails", false, false},
  };
  for (const Case& c : cases) {
    // The line itself is streamed into the failure message, so a failing row can be found in the
    // table.
    EXPECT_EQ(looksLikeCoreError(QString::fromLatin1(c.line)), c.error) << c.line;
    EXPECT_EQ(isTunFatalStartError(QString::fromLatin1(c.line)), c.tunFatal) << c.line;
  }
  // The timeout match ignores letter case: "Timed Out" in capitals still counts.
  EXPECT_TRUE(isStartupTimeoutError(QStringLiteral("Exception: Sing-Box Startup Timed Out")));
}

// resolveCoreStartFailureReason first takes the trimmed last error. If that is empty, it takes the
// first kept line that looks like an error. If there is none, it takes the fallback.
TEST(CoreStartFailure, ReasonPrefersLastErrorThenLogsThenFallback) {
  const QStringList lines{QStringLiteral("ERROR[0000] early failure"), QStringLiteral("INFO[0000] later")};
  EXPECT_EQ(resolveCoreStartFailureReason(QStringLiteral("  last  "), lines, QStringLiteral("fb")), QStringLiteral("last"));
  // With no last error given, the ERROR line is chosen even though an INFO line follows it.
  EXPECT_EQ(resolveCoreStartFailureReason({}, lines, QStringLiteral("fb")), QStringLiteral("ERROR[0000] early failure"));
  // Ordinary output and warnings (a deprecation notice among them) are never the reason.
  EXPECT_EQ(resolveCoreStartFailureReason({}, {QStringLiteral("INFO[0000] only")}, QStringLiteral("fb")),
            QStringLiteral("fb"));
  EXPECT_EQ(resolveCoreStartFailureReason({}, {QStringLiteral("FATAL[0000] start service: no route"),
                                              QStringLiteral("WARN[0000] legacy DNS servers is deprecated, failed soon")},
                                          QStringLiteral("fb")),
            QStringLiteral("FATAL[0000] start service: no route"));
  // A last error made only of white space counts as absent, and with no lines the fallback is
  // returned.
  EXPECT_EQ(resolveCoreStartFailureReason(QStringLiteral(" "), {}, QStringLiteral("fb")), QStringLiteral("fb"));
}

TEST(TunAddresses, FollowTheSeedPortAndAttempt) {
  // S = 12345, P = 19090, i = j = 0: 100.(64 + 9).(20 + 35).1/24 and fd52:hex(60):hex(2770)::1/120
  const QStringList first = resolveTunAddresses(0, 0, 19090, 12345);
  // The IPv4 address takes a /24 and the IPv6 address a /120, and both end in ::1 or .1.
  EXPECT_EQ(first, (QStringList{QStringLiteral("100.73.55.1/24"), QStringLiteral("fd52:3c:ad2::1/120")}));
  // mod 4095, not 4096: S + 31j + 17i = 4095 gives 0, written without padding.
  EXPECT_EQ(resolveTunAddresses(0, 0, 4095 - 1, 1).at(1), QStringLiteral("fd52:1:0::1/120"));
  // Every pairing of four values of i and three of j, with the same port and seed, must give a
  // different address pair. That is twelve in all, and any collision shrinks the set below 12.
  QSet<QString> seen;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) seen.insert(resolveTunAddresses(i, j, 19090, 777).join(u' '));
  }
  EXPECT_EQ(seen.size(), 12);
}

// Linux takes interface names of at most 15 bytes: a longer fallback name keeps
// the stem and the digits' end there; Windows keeps every name whole.
TEST(TunInterfaceNames, FitTheLinuxLimitAndStayWholeOnWindows) {
  // In each row, the expected names start with an empty string and then the bare stem. After that
  // come the stem with the port, then the stem with the seed.
  const struct {
    int apiPort;
    qint64 seed;
    CorePlatform platform;
    QStringList names;
  } cases[] = {
      {19090, 12345, CorePlatform::other, {"", "tamrik-tun", "tamrik-tun-9090", "tamrik-tun-2345"}},
      {18080, 7, CorePlatform::other, {"", "tamrik-tun", "tamrik-tun-8080", "tamrik-tun-7"}},
      {65535, 99999, CorePlatform::other, {"", "tamrik-tun", "tamrik-tun-5535", "tamrik-tun-9999"}},
      {8080, 0, CorePlatform::other, {"", "tamrik-tun", "tamrik-tun-8080", "tamrik-tun-0"}},
      {19090, 12345, CorePlatform::windows, {"", "tamrik-tun", "tamrik-tun-19090", "tamrik-tun-12345"}},
      {65535, 99999, CorePlatform::windows, {"", "tamrik-tun", "tamrik-tun-65535", "tamrik-tun-99999"}},
  };
  // On other platforms only the last four digits of the port or seed are kept. For example, 19090
  // gives 9090 and 99999 gives 9999, so "tamrik-tun-" (11 bytes) plus four digits is exactly 15
  // bytes. A seed of 7 or 0 stays short.
  for (const auto& c : cases) {
    // The joined names label each row, so a failing case is identifiable among the six.
    SCOPED_TRACE(c.names.join(u' ').toStdString());
    const QStringList names = tunInterfaceNames(c.apiPort, c.seed, c.platform);
    EXPECT_EQ(names, c.names);
    if (c.platform == CorePlatform::other) {
      // The 15-byte check is applied to UTF-8 bytes, not characters.
      for (const QString& name : names) EXPECT_LE(name.toUtf8().size(), 15) << name.toStdString();
    }
  }
}

// The offset is written as a sign, hours and minutes, and the milliseconds are padded to three
// digits. An offset of -45 minutes still keeps its minus sign, giving -00:45.
TEST(StartErrorFile, TimestampCarriesItsSignedOffset) {
  struct Case {
    int offsetSeconds;
    const char* text;
  };
  const Case cases[] = {
      {3 * 3600, "2026-07-08T09:10:11.012+03:00"},
      {-(5 * 3600 + 30 * 60), "2026-07-08T09:10:11.012-05:30"},
      {0, "2026-07-08T09:10:11.012+00:00"},
      {-45 * 60, "2026-07-08T09:10:11.012-00:45"},
  };
  for (const Case& c : cases) {
    const QDateTime time(QDate(2026, 7, 8), QTime(9, 10, 11, 12), Qt::OffsetFromUTC, c.offsetSeconds);
    EXPECT_EQ(localIsoTimestamp(time), QString::fromLatin1(c.text)) << c.offsetSeconds;
  }
}

// The record is written as key=value lines in a fixed order, and each log line is indented by two
// spaces under "recent_logs:".
TEST(StartErrorFile, HasTheExactLayout) {
  StartErrorRecord record;
  record.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60));
  record.mode = DesktopRuntimeMode::tun;
  record.stack = QStringLiteral("gvisor");
  // An empty interface name still writes its key, as "tun_interface=" with nothing after it.
  record.interfaceName = QString();
  record.errorTextForm = QStringLiteral("Exception: Failed to start sing-box core: boom");
  record.lastError = QStringLiteral("boom");
  record.reason = QStringLiteral("boom");
  record.lines = {QStringLiteral("INFO a"), QStringLiteral("ERROR boom")};
  const QString text = formatStartErrorFile(record);
  EXPECT_EQ(text, QStringLiteral("timestamp=2026-01-02T03:04:05.678-05:30"
                                 "\nmode=tun\ntun_stack=gvisor\ntun_interface=\n"
                                     "error=Exception: Failed to start sing-box core: boom\nlast_error=boom\n"
                                     "reason=boom\nrecent_logs:\n  INFO a\n  ERROR boom\n"));
  // Once last_error is only white space, its line disappears entirely. With no log lines,
  // "(empty)" is written unindented.
  record.lastError = QStringLiteral("  ");
  record.lines.clear();
  const QString empty = formatStartErrorFile(record);
  EXPECT_FALSE(empty.contains(QStringLiteral("last_error=")));
  EXPECT_TRUE(empty.endsWith(QStringLiteral("recent_logs:\n(empty)\n")));
}

// extractInt tries the keys in order and skips a null value. It returns the first usable one:
// integers are kept exactly, fractions are rounded away from zero, and strings are trimmed.
// Booleans and partly numeric strings give no value.
TEST(TrafficStats, ExtractsIntegersNumbersAndTexts) {
  struct Case {
    const char* json;
    std::optional<qint64> value;
  };
  const Case cases[] = {
      {R"({"a": 9007199254740993})", 9007199254740993},  // beyond double precision
      {R"({"a": 250.5})", 251},
      {R"({"a": -250.5})", -251},
      {R"({"a": " 42 "})", 42},
      {R"({"a": "4x"})", std::nullopt},
      {R"({"a": null, "b": 7})", 7},
      {R"({"a": true})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extractInt(*parseJson(QByteArray(c.json)), {"a", "b"}), c.value) << c.json;
  }
  EXPECT_EQ(extractDouble(*parseJson(QByteArray(R"({"a": " 2.5 "})")), {"a"}), 2.5);
}

TEST(TrafficStats, TotalsAndRatesReadTheirKeyListsAndClamp) {
  // Totals are read from several spellings of each key.
  EXPECT_EQ(readTrafficTotals(*parseJson(QByteArray(R"({"downloadTotal":1048576,"uploadTotal":2048})"))),
            std::make_pair(qint64(1048576), qint64(2048)));
  // A negative total is clamped to 0, and a numeric string is accepted.
  EXPECT_EQ(readTrafficTotals(*parseJson(QByteArray(R"({"down_total":-5,"upTotal":"7"})"))),
            std::make_pair(qint64(0), qint64(7)));
  // A total at the qint64 maximum is clamped down to kMaxTrafficTotal.
  EXPECT_EQ(readTrafficTotals(*parseJson(QByteArray(R"({"download_total":9223372036854775807,"upload_total":1})")))->first,
            kMaxTrafficTotal);
  // Without an upload total the pair is absent, not half-filled.
  EXPECT_FALSE(readTrafficTotals(*parseJson(QByteArray(R"({"downloadTotal":1})"))).has_value());
  const auto speed = readTrafficSpeed(*parseJson(QByteArray(R"({"up":"100","down":250.5})")));
  ASSERT_TRUE(speed.has_value());
  EXPECT_EQ(speed->first, 100.0);
  EXPECT_EQ(speed->second, 250.5);
  // A speed of 1e15 is capped at 1e12.
  EXPECT_EQ(readTrafficSpeed(*parseJson(QByteArray(R"({"upload_speed":1e15,"downloadSpeed":1})")))->first, 1e12);
}

// The expected values fit bytesForInterval as rate × milliseconds / 1000, rounded. For example,
// 250.5 over 1000 ms is 250.5, which rounds to 251, and 1 over 200 ms is 0.2, which rounds to 0.
TEST(TrafficStats, IntervalClampAndRounding) {
  EXPECT_EQ(speedSampleIntervalMs(std::nullopt, 5000), 1000);
  EXPECT_EQ(speedSampleIntervalMs(4000, 5000), 1000);
  EXPECT_EQ(speedSampleIntervalMs(4950, 5000), 200);
  EXPECT_EQ(speedSampleIntervalMs(0, 5000), 2000);
  EXPECT_EQ(bytesForInterval(250.5, 1000), 251);
  EXPECT_EQ(bytesForInterval(100, 1000), 100);
  EXPECT_EQ(bytesForInterval(1, 200), 0);
  // Addition saturates at kMaxTrafficTotal instead of overflowing.
  EXPECT_EQ(addClamped(kMaxTrafficTotal - 1, 10), kMaxTrafficTotal);
}

// Any answer below 500 counts as reachable, including 404 and 204, while 503 does not.
// probeInternet succeeds when any one of its URLs answers.
TEST(PostStartProbes, StatusBelow500CountsAsReachable) {
  test::HttpTestServer server;
  server.route(QStringLiteral("/missing"), test::ScriptedResponse::text(404, "nope"));
  server.route(QStringLiteral("/down"), test::ScriptedResponse::text(503, "down"));
  server.route(QStringLiteral("/generate_204"), test::ScriptedResponse::text(204, ""));
  EXPECT_TRUE(test::runTask(probeInternetUrl(server.url(QStringLiteral("/missing")), std::nullopt)));
  EXPECT_TRUE(test::runTask(probeInternetUrl(server.url(QStringLiteral("/generate_204")), std::nullopt)));
  EXPECT_FALSE(test::runTask(probeInternetUrl(server.url(QStringLiteral("/down")), std::nullopt)));
  EXPECT_TRUE(test::runTask(probeInternet({server.url(QStringLiteral("/down")), server.url(QStringLiteral("/missing"))},
                                          std::nullopt)));
  // The probe sends its own User-Agent, which is checked on the first recorded request.
  ASSERT_TRUE(server.requests().size() >= 1);
  EXPECT_EQ(server.requests().first().header("user-agent").value_or(""), "tamrik-desktop-probe");
}

TEST(PostStartProbes, Socks5GreetingReply) {
  struct Case {
    QByteArray reply;
    bool ok;
  };
  // Under SOCKS5, a reply of version 5 with a chosen method counts as reachable. A refusal byte,
  // the wrong version, or a reply of one byte does not.
  const Case cases[] = {{QByteArray("\x05\x00", 2), true},
                        {QByteArray("\x05\x02", 2), true},
                        {QByteArray("\x05\xff", 2), false},
                        {QByteArray("\x04\x00", 2), false},
                        {QByteArray("\x05", 1), false}};
  for (const Case& c : cases) {
    // Each case gets a fresh server on a free loopback port, so one reply cannot leak into the
    // next case.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray greeting;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
      QTcpSocket* socket = server.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
        greeting += socket->readAll();
        socket->write(c.reply);
        // A one-byte reply is followed by a disconnect, so the probe fails on the closed socket
        // instead of waiting for a second byte.
        if (c.reply.size() < 2) socket->disconnectFromHost();
      });
    });
    EXPECT_EQ(test::runTask(probeSocks5(server.serverPort())), c.ok) << c.reply.toHex().constData();
    // The probe's greeting must be exactly three bytes: version 5, offering only the
    // no-authentication method.
    EXPECT_EQ(greeting, QByteArray("\x05\x01\x00", 3));
  }
}

}  // namespace
}  // namespace tamrik
