// Connect right after an import, through the controller and the real runtime
// with the stand-in core, over stores in a temporary home: after a large import
// against after a small one.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

#include "bench_support.h"
#include "controller_harness.h"
#include "subscription_feed.h"

namespace {

using namespace tamrik;

void BM_ConnectAfterImport(benchmark::State& state) {
  const int count = int(state.range(0));
  bench::app();
  bench::SubscriptionFeed feed;
  const auto core = probe::ControllerHarness::findStandInCore(QCoreApplication::applicationDirPath() +
                                                              QStringLiteral("/../tools/singbox-standin/sing-box"));
  if (!core) {
    state.SkipWithError("no stand-in core");
    return;
  }
  QString failure;
  for (auto _ : state) {
    state.PauseTiming();
    {
      QTemporaryDir home;
      qputenv("XDG_DATA_HOME", home.path().toUtf8());
      auto harness = std::make_unique<probe::ControllerHarness>();
      ProfileNotifier* controller = nullptr;
      QString serverId;
      if (bench::runLoop(harness->start(*core))) {
        controller = &harness->controller();
        const ImportResult imported = bench::runLoop(controller->importVlessSourceDetailed(feed.url(count)));
        if (imported.success && controller->state().mapServers.size() == count) {
          serverId = controller->state().mapServers.first().id;
        } else {
          failure = QStringLiteral("import: ") + imported.message;
        }
      } else {
        failure = QStringLiteral("the controller did not start");
      }
      state.ResumeTiming();
      std::optional<QString> error;
      if (!serverId.isEmpty()) error = bench::runLoop(controller->connect(serverId));
      state.PauseTiming();
      if (!serverId.isEmpty()) {
        if (error) failure = QStringLiteral("connect: ") + *error;
        else if (controller->state().connectionState != VpnConnectionState::connected) failure = QStringLiteral("not connected");
        bench::runLoop(controller->disconnect());
      }
      harness.reset();
    }
    state.ResumeTiming();
  }
  if (!failure.isEmpty()) state.SkipWithError(failure.toStdString().c_str());
}

}  // namespace

// Each connect starts the core with its fixed waits: one connect per repetition.
BENCHMARK(BM_ConnectAfterImport)
    ->Arg(60)
    ->Arg(10000)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
