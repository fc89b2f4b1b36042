#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <memory>

#include "common/async.h"
#include "controller_harness.h"
#include "probe_commands.h"

namespace {

using namespace std::chrono_literals;

// Keeps the event loop's thread busy in blocks of the given length, handling
// events only between them, as a window that takes that long for every frame
// would. The latencies the controller publishes must not change with it.
class BusyThread {
 public:
  explicit BusyThread(int blockMs) {
    if (blockMs <= 0) return;
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [blockMs] {
      QElapsedTimer block;
      block.start();
      while (block.elapsed() < blockMs) {
      }
    });
    m_timer.start();
  }

 private:
  QTimer m_timer;
};

// The import's own latency refresh of every server: done once a publication
// after it began shows it no longer running.
struct RefreshWatch : tamrik::detail::Latch {
  bool began = false;
  bool ended = false;
  QElapsedTimer clock;  // from the refresh's start
  qint64 tookMs = -1;
};

QCoro::Task<int> measure(tamrik::probe::ControllerHarness& harness, QString url, int busyMs, bool timing) {
  QTextStream out(stdout);
  if (!co_await harness.start(std::nullopt)) co_return 1;
  tamrik::ProfileNotifier& c = harness.controller();
  auto watch = std::make_shared<RefreshWatch>();
  QObject::connect(&c, &tamrik::ProfileNotifier::stateChanged, watch.get(), [&c, watch] {
    if (c.state().isRefreshingPings) {
      if (!watch->began) watch->clock.start();
      watch->began = true;
    } else if (watch->began && !watch->ended) {
      watch->ended = true;
      watch->tookMs = watch->clock.elapsed();
      emit watch->fired();
    }
  });
  const BusyThread busy(busyMs);
  const tamrik::ImportResult imported = co_await c.importVlessSourceDetailed(url);
  if (!imported.success) {
    out << imported.message << "\n";
    co_return 1;
  }
  // Two samples per server, six servers at a time, each within its connect limit.
  if (!watch->ended) co_await tamrik::waitForSignal(watch.get(), &RefreshWatch::fired, 10min);
  if (!watch->ended) {
    out << "the latency refresh did not end\n";
    co_return 1;
  }
  tamrik::probe::printLatencies(out, c.state().mapServers);
  if (timing) QTextStream(stderr) << "sweep of " << c.state().mapServers.size() << ": " << watch->tookMs << " ms\n";
  co_return 0;
}

int runLatency(const QStringList& args) {
  QStringList rest = args;
  int busyMs = 0;
  const bool timing = rest.removeAll(QStringLiteral("--timing")) > 0;
  for (qsizetype i = rest.size() - 1; i >= 0; --i) {
    if (!rest[i].startsWith(QStringLiteral("--busy-ms="))) continue;
    bool ok = false;
    busyMs = rest[i].mid(10).toInt(&ok);
    if (!ok || busyMs < 0) return tamrik::probe::usageError(QStringLiteral("latency"));
    rest.removeAt(i);
  }
  if (rest.size() != 1) return tamrik::probe::usageError(QStringLiteral("latency"));
  tamrik::probe::ControllerHarness harness;
  return tamrik::probe::runToExit(measure(harness, rest.first(), busyMs, timing));
}

const tamrik::probe::Registration latencyCommand(
    QStringLiteral("latency"), QStringLiteral("URL [--busy-ms=N] [--timing]"),
    QStringLiteral("imports a subscription through the controller and prints each server's latency as the controller "
                   "publishes it after the import's refresh; --busy-ms keeps the event loop busy in blocks of N ms; --timing adds the refresh's duration on stderr"),
    runLatency);

}  // namespace
