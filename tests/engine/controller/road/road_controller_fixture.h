/*
 * Builds a controller test harness on top of ControllerHarness, with recording fakes and a real
 * subscription fetcher that reaches loopback servers. The logger, crash reporter and analytics
 * fakes append each call to public lists, so a test can inspect them after the controller has run.
 * ScriptedConnector answers latency probes from a per-host table and can be held so that connects
 * stall. roadServices assembles the service set from these members. startedRoad builds a
 * controller from that set and spins the event loop until warm-up reaches its region health step.
 * vlessLink and uuidN produce link and id test data.
 */
#pragma once

// A controller over in-memory stores with the services of the import, latency
// and connect paths: the real fetcher against loopback servers, a prober whose
// answers are scripted, a recording log and crash reporter.

#include <QHash>
#include <QTimer>
#include <memory>

#include "common/log.h"
#include "common/reporting.h"
#include "engine/controller/controller_fakes.h"
#include "engine/latency/batched_ping_manager.h"
#include "road_fixtures.h"
#include "servers/subscription/vless_subscription_fetcher.h"
#include "support/async_test.h"
#include "support/http_test_server.h"

namespace tamrik::test {

struct LogLine {
  DiagnosticsLogLevel level;
  QString message;
  QString source;
  std::optional<QString> error;
};

class RecordingLogger final : public Logger {
 public:
  QList<LogLine> lines;
  void log(DiagnosticsLogLevel level, const QString& message, const QString& source, const std::optional<QString>& error,
           const std::optional<QString>&) override {
    lines.append({level, message, source, error});
  }
  // Keeps only messages whose source is "VpnCore", in logged order; with a level given, other
  // levels are dropped too.
  QStringList core(std::optional<DiagnosticsLogLevel> level = std::nullopt) const {
    QStringList out;
    for (const LogLine& l : lines)
      if (l.source == u"VpnCore" && (!level || l.level == *level)) out.append(l.message);
    return out;
  }
  // True if any core message at the given level, or at any level when none is given, begins with
  // the prefix.
  bool hasCore(const QString& start, std::optional<DiagnosticsLogLevel> level = std::nullopt) const {
    for (const QString& m : core(level))
      if (m.startsWith(start)) return true;
    return false;
  }
};

struct Report {
  ReportKeys keys;
  ErrorInfo error;
  QString message;
  QString reason;
  QString vpnStatus;
};

class RecordingCrashReporter final : public CrashReporter {
 public:
  QList<Report> reports;
  // Each report copies vpnStatus from the latest context set before it, or an empty string if none
  // was set; a later context never changes an earlier report.
  RuntimeContextUpdate lastContext;
  QCoro::Task<> setRuntimeContext(RuntimeContextUpdate update) override {
    lastContext = update;
    co_return;
  }
  QCoro::Task<> reportNonFatal(ReportKeys keys, ErrorInfo error, QString message, std::optional<QString>,
                               QString tag) override {
    // The tag is stored as the report's reason, which reasons() returns in report order.
    reports.append({keys, error, message, tag, lastContext.vpnStatus.value_or(QString())});
    co_return;
  }
  QStringList reasons() const {
    QStringList out;
    for (const Report& r : reports) out.append(r.reason);
    return out;
  }
};

class RecordingAnalytics final : public ImportAnalytics {
 public:
  QList<QPair<int, bool>> events;
  QCoro::Task<> logSubscriptionImported(int count, bool deepLink) override {
    events.append({count, deepLink});
    co_return;
  }
};

// Latencies by host; unknown hosts do not answer. While held, every connect
// waits until released.
class ScriptedConnector final : public TcpConnector {
 public:
  QHash<QString, int> latency;
  // Counted on entry, so connects that are still held waiting already count.
  int calls = 0;
  bool held = false;
  QCoro::Task<int> connectOnce(QString host, int, std::chrono::milliseconds) override {
    ++calls;
    while (held) co_await sleepFor(std::chrono::milliseconds(5));
    // A host missing from the table gives -1.
    co_return latency.value(host, -1);
  }
};

struct RoadHarness : ControllerHarness {
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingCrashReporter> reporter = std::make_shared<RecordingCrashReporter>();
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  std::shared_ptr<ScriptedConnector> connector = std::make_shared<ScriptedConnector>();
  std::shared_ptr<AppHttpClientProvider> http = loopbackHttpProvider();
  // Set by roadServices only when withFetcher is true; the service lambda reads this member each
  // time it is awaited, so reassigning it affects later imports.
  std::shared_ptr<VlessSubscriptionFetcher> fetcher;
  // When false, roadServices leaves subscriptionFetcher as services() set it.
  bool withFetcher = true;
  QString clipboard;
  QString portalBase;
  HttpLimits downloadLimits;
  // The fetcher's body parser; the real one when empty.
  HttpVlessSubscriptionFetcher::ServerParser parser;
  // The fetcher's clock (it keeps downloads for a while); the system's when none.
  const Clock* fetcherClock = nullptr;

  // Each download phase gets 2 s and a whole download 4 s, which bounds how long a stalled
  // loopback server can hold a test.
  RoadHarness() {
    downloadLimits.connect = std::chrono::milliseconds(2000);
    downloadLimits.head = std::chrono::milliseconds(2000);
    downloadLimits.inactivity = std::chrono::milliseconds(2000);
    downloadLimits.overall = std::chrono::milliseconds(4000);
  }

  // Each call builds a new fetcher and prober; the fetcher replaces the member, while the prober
  // is shared only by this service set's pingManager.
  ControllerServices roadServices() {
    ControllerServices s = services();
    if (withFetcher) {
      HttpVlessSubscriptionFetcher::Options options;
      options.limits = downloadLimits;
      options.parseServers = parser;
      if (fetcherClock) options.clock = fetcherClock;
      options.telegram.shortHost = QStringLiteral("tg.example");
      options.telegram.pageBaseUrl = QStringLiteral("http://127.0.0.1:9");
      fetcher = std::make_shared<HttpVlessSubscriptionFetcher>(http, options);
      s.subscriptionFetcher = [this]() -> QCoro::Task<std::shared_ptr<VlessSubscriptionFetcher>> {
        std::shared_ptr<VlessSubscriptionFetcher> f = fetcher;
        co_return f;
      };
    }
    s.httpClient = [this]() -> QCoro::Task<std::shared_ptr<AppHttpClientProvider>> {
      std::shared_ptr<AppHttpClientProvider> h = http;
      co_return h;
    };
    s.analytics = [this] { return std::static_pointer_cast<ImportAnalytics>(analytics); };
    s.logger = [this]() -> QCoro::Task<std::shared_ptr<Logger>> {
      std::shared_ptr<Logger> l = logger;
      co_return l;
    };
    s.crashReporter = [this]() -> QCoro::Task<std::shared_ptr<CrashReporter>> {
      std::shared_ptr<CrashReporter> r = reporter;
      co_return r;
    };
    auto prober = std::make_shared<BatchedPingManager>(connector, std::chrono::milliseconds(200));
    s.pingManager = [prober] { return prober; };
    s.clipboardText = [this] { return clipboard; };
    s.settings.serviceHosts = roadTestHosts();
    s.settings.portalApiBase = portalBase;
    s.limits.importOverall = kHangLimit;
    return s;
  }

  // A started controller whose warm-up has handed it the fetcher.
  std::unique_ptr<ProfileNotifier> startedRoad(std::function<void(ControllerServices&)> adjust = {}) {
    ControllerServices s = roadServices();
    if (adjust) adjust(s);
    // The warm-up hands the fetcher over just before its last step, the region
    // health reporter: reaching that step is the moment an import can run.
    auto warmedUp = std::make_shared<bool>(false);
    // Wraps whatever reporter is present after adjust runs, so a test's own reporter still runs,
    // after the flag is set.
    s.regionHealthReporter = [warmedUp, inner = s.regionHealthReporter]() -> QCoro::Task<> {
      *warmedUp = true;
      if (inner) {
        QCoro::Task<> report = inner();
        co_await std::move(report);
      }
    };
    auto n = std::make_unique<ProfileNotifier>(std::move(s));
    runTask(n->build());
    // build is run first, then the loop spins until the wrapped reporter has started; the
    // controller is returned only after that.
    spinUntil([&] { return *warmedUp; });
    return n;
  }
};

// A VLESS link to a reserved test address.
inline QByteArray vlessLink(const QString& id, const QString& host = QStringLiteral("203.0.113.5"), int port = 443,
                            const QString& name = {}) {
  // With no name given, the fragment is "Server-" plus the id's first four characters: uuidN(3)
  // gives "Server-1111".
  return QStringLiteral("vless://%1@%2:%3?encryption=none&security=none&type=tcp#%4")
      .arg(id, host, QString::number(port), name.isEmpty() ? QStringLiteral("Server-") + id.left(4) : name)
      .toUtf8();
}

// n follows seven 1s, so uuidN(3) yields "11111113-2222-3333-4444-555555555555"; a two-digit n
// lengthens the first group to nine characters.
inline QString uuidN(int n) { return QStringLiteral("1111111%1-2222-3333-4444-555555555555").arg(n); }

}  // namespace tamrik::test
