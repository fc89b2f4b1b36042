// The window thread during a speed test, as a person sees it: the real page over
// the real speed-test service, against a loopback speed server on a thread of
// its own (so its work is not the window's). A timer on the window thread ticking
// every 2 ms notes every gap between its ticks, both on the wall clock and in
// the processor time the window thread itself spent in it: on a busy machine
// the wall gaps also hold the time the thread waited for a processor, the
// thread's own time only what it did. Printed, for the page at rest and for
// the run: the longest gaps of both kinds, how many passed 16 ms, and the
// run's figures.
//
//   tamrik-bench-speed                 a run at full loopback speed (25 MB each way)
//   tamrik-bench-speed --paced BYTES   the server holds each way to BYTES per second
//                                      (each transfer then runs its full 10 s)
//   ... --no-chart                     the same with the chart hidden (its own cost)
//   tamrik-bench-speed --base URL --server HOST:PORT --proxy PORT --shot FILE
//                                      the page's run against the speed server at URL,
//                                      through a core's local proxy on PORT as while
//                                      connected (the ping: a connect to HOST:PORT),
//                                      and its finished picture written to FILE
//   ... --tun (instead of --proxy)     connected in TUN mode: no local proxy, the
//                                      run takes the system's route
//
// Run it on a virtual display with the software renderer:
//   QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb xvfb-run -a tamrik-bench-speed
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "app/router/app_router.h"
#include "engine/speedtest/speed_test_service.h"
#include "support/async_test.h"
#include "support/http_test_server.h"
#include "ui/speedtest/speed_test_view_model.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

namespace {

using namespace std::chrono_literals;

// A running core's local proxy, as the page sees it while connected; port 0:
// a core in TUN mode, which has none (the system's route carries the run).
class GivenProxy final : public tamrik::SpeedTestCore {
 public:
  explicit GivenProxy(quint16 port) : m_port(port) {}
  QCoro::Task<std::optional<Proxy>> localProxy() override {
    if (m_port == 0) co_return std::nullopt;
    co_return Proxy{m_port, QString(), QString()};
  }
  QCoro::Task<int> delayTest(std::chrono::milliseconds) override { co_return -1; }

 private:
  quint16 m_port;
};

// Gaps between the ticks of a 2 ms timer on this thread.
class GapWatch {
 public:
  GapWatch() {
    m_clock.start();
    m_timer.setInterval(2);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const qint64 now = m_clock.nsecsElapsed();
      const qint64 cpu = threadCpuNs();
      m_gaps.push_back((now - m_last) / 1000);
      m_cpuGaps.push_back((cpu - m_lastCpu) / 1000);
      m_last = now;
      m_lastCpu = cpu;
    });
  }
  static qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
  }
  void start() {
    m_gaps.clear();
    m_cpuGaps.clear();
    m_last = m_clock.nsecsElapsed();
    m_lastCpu = threadCpuNs();
    m_timer.start();
  }
  void stop() { m_timer.stop(); }
  void print(QTextStream& out, const QString& phase) const {
    printOne(out, phase + QStringLiteral(", wall"), m_gaps);
    printOne(out, phase + QStringLiteral(", window thread's own time"), m_cpuGaps);
  }
  static void printOne(QTextStream& out, const QString& phase, const std::vector<qint64>& gaps) {
    std::vector<qint64> sorted = gaps;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const auto over = std::count_if(sorted.begin(), sorted.end(), [](qint64 us) { return us > 16000; });
    out << phase << ": " << sorted.size() << " ticks; longest gaps";
    for (size_t i = 0; i < std::min<size_t>(3, sorted.size()); ++i) out << ' ' << double(sorted[i]) / 1000.0 << " ms";
    if (!sorted.empty()) out << "; median " << double(sorted[sorted.size() / 2]) / 1000.0 << " ms";
    out << "; over 16 ms: " << over << "\n";
    out.flush();
  }

 private:
  QElapsedTimer m_clock;
  QTimer m_timer;
  qint64 m_last = 0;
  qint64 m_lastCpu = 0;
  std::vector<qint64> m_gaps;
  std::vector<qint64> m_cpuGaps;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QTextStream out(stdout);
  qint64 pace = 0;
  const QStringList args = app.arguments();
  if (const qsizetype at = args.indexOf(QStringLiteral("--paced")); at >= 0) pace = args.value(at + 1).toLongLong();

  // The speed server, on a thread of its own.
  QThread serverThread;
  serverThread.start();
  QObject anchor;  // lives on the server's thread
  anchor.moveToThread(&serverThread);
  tamrik::test::HttpTestServer* server = nullptr;
  QMetaObject::invokeMethod(
      &anchor,
      [&] {
        server = new tamrik::test::HttpTestServer();
        server->route(QStringLiteral("/__down"), [pace](const tamrik::test::RecordedRequest& r) {
          tamrik::test::ScriptedResponse response;
          response.streamedBodyBytes = r.queryValue(QStringLiteral("bytes")).value_or(QString()).toLongLong();
          response.pacedBytesPerSecond = pace;
          return response;
        });
        server->routeUpload(QStringLiteral("/__up"), pace, tamrik::test::ScriptedResponse::json("{}"));
      },
      Qt::BlockingQueuedConnection);

  const auto option = [&](const char* name) {
    const qsizetype at = args.indexOf(QString::fromLatin1(name));
    return at >= 0 ? args.value(at + 1) : QString();
  };
  tamrik::SpeedTestSettings settings;  // the product's figures
  settings.endpoints.base = option("--base").isEmpty() ? server->baseUrl() : option("--base");
  std::shared_ptr<tamrik::SpeedTestCore> core;
  if (!option("--proxy").isEmpty()) core = std::make_shared<GivenProxy>(quint16(option("--proxy").toUInt()));
  if (args.contains(QStringLiteral("--tun"))) core = std::make_shared<GivenProxy>(0);
  tamrik::SpeedTestService service(settings, core);

  tamrik::Server target = tamrik::test::makeServer("lo-1", "Loopback 1", "DE", "Frankfurt");
  tamrik::VlessMeta meta;
  const QString at = option("--server");
  meta.host = at.isEmpty() ? QStringLiteral("127.0.0.1") : at.section(u':', 0, 0);
  meta.port = at.isEmpty() ? server->port() : at.section(u':', 1).toInt();
  target.vless = meta;
  target.ipAddress = meta.host;
  tamrik::test::FakeControllerPort port;
  // Through a core: connected, to a server of another id (the ping is then a connect).
  port.publish(core ? tamrik::test::stateWith({target}, std::nullopt, tamrik::VpnConnectionState::connected,
                                              QStringLiteral("elsewhere"))
                    : tamrik::test::stateWith({target}));
  tamrik::AppRouter router;
  router.start();
  tamrik::test::PageHarness page("screens", QStringLiteral("SpeedTestScreen { anchors.fill: parent }"), &port,
                                 QSize{900, 640}, {{"router", &router}, {"speedTest", &service}});
  if (!page.window()) {
    out << page.errors();
    return 1;
  }
  page.find(QStringLiteral("speedTestScreen"))->setProperty("serverId", target.id);
  // The same without the chart: what its painting costs.
  if (args.contains(QStringLiteral("--no-chart"))) page.item(QStringLiteral("speedChart"))->setVisible(false);
  page.settle(500);

  GapWatch watch;
  watch.start();
  tamrik::test::spinFor(3s);
  watch.stop();
  watch.print(out, QStringLiteral("page at rest (3 s)"));

  auto* vm = qobject_cast<tamrik::ui::SpeedTestViewModel*>(page.find(QStringLiteral("speedTestModel")));
  QElapsedTimer runClock;
  runClock.start();
  watch.start();
  vm->run();
  tamrik::test::spinUntil([&] { return !vm->running(); }, 120s);
  watch.stop();
  watch.print(out, QStringLiteral("run (%1 s%2)")
                       .arg(double(runClock.elapsed()) / 1000.0, 0, 'f', 1)
                       .arg(pace > 0 ? QStringLiteral(", paced at %1 B/s").arg(pace) : QStringLiteral(", full speed")));
  out << "run: " << vm->stageLine() << "; ping " << vm->pingValue() << " ms; download " << vm->downloadValue()
      << " Mbps; upload " << vm->uploadValue() << " Mbps; points " << vm->downloadPoints().size() << "/"
      << vm->uploadPoints().size() << "\n";
  out.flush();
  if (!option("--shot").isEmpty()) {
    page.settle(500);
    page.window()->grabWindow().save(option("--shot"));
    out << "picture: " << option("--shot") << "\n";
    out.flush();
  }

  QMetaObject::invokeMethod(&anchor, [&] { delete server; }, Qt::BlockingQueuedConnection);
  QMetaObject::invokeMethod(&anchor, [&] { anchor.moveToThread(app.thread()); }, Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();
  return 0;
}
