// The speed test through a connection, as the app runs it: import a link,
// connect in proxy mode through the given core, run the speed test through the
// core's local proxy, print its stages and figures, then disconnect. The probe
// is one of the application's own processes for the core's routing, so what it
// sends through the local proxy is routed as the app's own requests are.
#include <QTextStream>

#include "common/async.h"
#include "controller_harness.h"
#include "engine/runtime/post_start_checks.h"
#include "engine/speedtest/runtime_speed_test_core.h"
#include "probe_commands.h"
#include "servers/network/core_proxy_auth.h"
#include "servers/network/http_clients.h"

namespace {

using namespace std::chrono_literals;

// The parsed command line. An empty base keeps the speed test's default endpoint, and a hold of
// zero or less disconnects right after the test.
struct SpeedOptions {
  QString url;
  QString corePath;
  QString base;
  int holdSeconds = 0;
  bool publicChecks = false;
};

// The core's local proxy takes any login; the probe sends a fixed one.
class ProbeLogin final : public tamrik::CoreProxyLink {
 public:
  // Points the speed test at the core's SOCKS port, the same port printed after connecting.
  quint16 currentPort() const override { return quint16(tamrik::CoreProxyAuth::coreSocksPort()); }
  QCoro::Task<Login> login() override { co_return Login{QStringLiteral("probe"), QStringLiteral("probe")}; }
};

QString stageName(tamrik::SpeedTestStage stage) {
  switch (stage) {
    case tamrik::SpeedTestStage::idle: return QStringLiteral("idle");
    case tamrik::SpeedTestStage::ping: return QStringLiteral("ping");
    case tamrik::SpeedTestStage::warmup: return QStringLiteral("warm-up");
    case tamrik::SpeedTestStage::download: return QStringLiteral("download");
    case tamrik::SpeedTestStage::upload: return QStringLiteral("upload");
    case tamrik::SpeedTestStage::complete: return QStringLiteral("complete");
    case tamrik::SpeedTestStage::error: return QStringLiteral("error");
  }
  // Reached only for a value outside the listed stages, which prints as an empty name.
  return {};
}

QCoro::Task<int> speedOnce(tamrik::probe::ControllerHarness& harness, SpeedOptions options) {
  QTextStream out(stdout);
  // Set before start, so the checks after the start already use the public targets.
  if (options.publicChecks) harness.setCheckTargets(tamrik::ConnectivityTargets::publicDefaults());
  if (!co_await harness.start(options.corePath)) co_return 1;
  tamrik::ProfileNotifier& c = harness.controller();
  // Imports the link as the app would; its message is printed whether or not the import succeeded.
  const tamrik::ImportResult imported = co_await c.importVlessSourceDetailed(options.url);
  out << imported.message << Qt::endl;
  if (!imported.success) co_return 1;
  // The mode is switched only when it isn't already proxy, because the test goes through the
  // core's local proxy.
  if (c.state().profile->connectionRunMode != tamrik::ConnectionRunMode::proxy) {
    co_await c.setConnectionRunMode(tamrik::ConnectionRunMode::proxy);
  }
  // A returned text means the connection failed, and the run ends with status 1.
  const std::optional<QString> error = co_await c.toggleConnection();
  if (error) {
    out << "connect failed: " << *error << Qt::endl;
    co_return 1;
  }
  out << "connected; local proxy 127.0.0.1:" << tamrik::CoreProxyAuth::coreSocksPort() << Qt::endl;

  std::shared_ptr<tamrik::DesktopProxyRuntime> runtime = harness.runtime();
  // The test core receives the harness's runtime through a task that returns it directly, and logs
  // in with the fixed probe login.
  auto core = std::make_shared<tamrik::RuntimeSpeedTestCore>(
      [runtime]() -> QCoro::Task<std::shared_ptr<tamrik::DesktopProxyRuntime>> { co_return runtime; },
      std::make_shared<ProbeLogin>());
  tamrik::SpeedTestSettings settings;
  if (!options.base.isEmpty()) settings.endpoints.base = options.base;
  tamrik::SpeedTestService service(settings, core);
  tamrik::SpeedTestRequest request;
  const auto server = c.state().connectedServer();
  // Without a connected server, the host stays empty and the port falls back to 443.
  request.host = server ? server->vless->host : QString();
  request.port = server ? server->vless->port : 443;
  request.connected = true;  // the ping: the connect time to the server
  std::unique_ptr<tamrik::SpeedTestRun> run = service.start(request);
  std::optional<tamrik::SpeedTestReport> end;
  tamrik::SpeedTestStage shown = tamrik::SpeedTestStage::idle;
  // Only a change of stage is printed, so repeated reports of one stage give one line.
  QObject::connect(run.get(), &tamrik::SpeedTestRun::reported, [&](const tamrik::SpeedTestReport& r) {
    if (r.stage == shown) return;
    shown = r.stage;
    out << "stage: " << stageName(r.stage) << Qt::endl;
  });
  // The finished report ends the 100 ms polling loop below. The lambdas capture locals of this
  // coroutine frame, which lives until the coroutine returns.
  QObject::connect(run.get(), &tamrik::SpeedTestRun::finished, [&](const tamrik::SpeedTestReport& r) { end = r; });
  while (!end) co_await tamrik::sleepFor(100ms);
  // Missing figures print as -1 ms and 0 Mbit/s.
  out << "through core: " << (end->throughCore ? "yes" : "no") << "; ping " << end->pingMs.value_or(-1)
      << " ms; download " << end->downloadMbps.value_or(0) << " Mbit/s; upload " << end->uploadMbps.value_or(0)
      << " Mbit/s" << (end->detail.isEmpty() ? QString() : QStringLiteral("; ") + end->detail) << Qt::endl;
  if (options.holdSeconds > 0) {
    out << "holding the connection for " << options.holdSeconds << " s" << Qt::endl;
    co_await tamrik::sleepFor(std::chrono::seconds(options.holdSeconds));
  }
  // Disconnects whether or not the test completed.
  co_await c.disconnect();
  // Only a report that ended in the complete stage gives status 0.
  co_return end->stage == tamrik::SpeedTestStage::complete ? 0 : 1;
}

int runSpeedTest(const QStringList& args) {
  QStringList rest = args;
  SpeedOptions options;
  // Removes a flag and the value after it from rest. A flag given as the last argument stays in
  // rest and then fails the single-URL check below.
  const auto take = [&rest](const QString& name) -> std::optional<QString> {
    const qsizetype at = rest.indexOf(name);
    if (at < 0 || at + 1 >= rest.size()) return std::nullopt;
    const QString value = rest.at(at + 1);
    rest.remove(at, 2);
    return value;
  };
  options.corePath = take(QStringLiteral("--core")).value_or(QString());
  options.base = take(QStringLiteral("--base")).value_or(QString());
  // A --hold value that isn't a number converts to 0, which means no hold.
  options.holdSeconds = take(QStringLiteral("--hold")).value_or(QStringLiteral("0")).toInt();
  if (const qsizetype at = rest.indexOf(QStringLiteral("--public-checks")); at >= 0) {
    options.publicChecks = true;
    rest.remove(at);
  }
  // Exactly one argument, the URL, must remain, and --core is required. For example, "URL --core"
  // leaves two arguments and gives the usage error.
  if (rest.size() != 1 || options.corePath.isEmpty()) return tamrik::probe::usageError(QStringLiteral("speedtest"));
  options.url = rest.first();
  tamrik::probe::ControllerHarness harness;
  // The harness is passed by reference and stays alive, because runToExit returns only after the
  // coroutine ends.
  return tamrik::probe::runToExit(speedOnce(harness, options));
}

const tamrik::probe::Registration speedTestCommand(
    QStringLiteral("speedtest"), QStringLiteral("URL --core PATH [--base URL] [--public-checks] [--hold SECONDS]"),
    QStringLiteral("imports, connects in proxy mode through the core at PATH (a real one too), runs the speed test "
                   "against BASE (the public endpoint by default) through the core's local proxy, prints its stages "
                   "and figures, keeps the connection SECONDS longer, disconnects; --public-checks sends the checks "
                   "after the start to the product's own endpoints instead of a loopback responder"),
    runSpeedTest);

}  // namespace
