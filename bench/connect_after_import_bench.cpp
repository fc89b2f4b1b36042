// Connect right after an import, through the controller and the real runtime
// with the stand-in core, over stores in a temporary home: after a large import
// against after a small one. And a connect with the core in place: the stand-in
// against a core of tens of megabytes.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <optional>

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

namespace {

// A core of `bytes` bytes that runs as the stand-in does: the stand-in with zero
// bytes after its end (the loader reads only what its headers name).
std::optional<QString> paddedCore(const QString& standIn, qint64 bytes, const QString& folder) {
  const QString path = folder + QStringLiteral("/sing-box-padded");
  QFile::remove(path);
  if (!QFile::copy(standIn, path)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::Append)) return std::nullopt;
  const QByteArray zeros(1024 * 1024, '\0');
  while (file.size() < bytes) file.write(zeros.constData(), std::min<qint64>(zeros.size(), bytes - file.size()));
  // Dated like a core shipped with the application, not like one just changed.
  file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// From the connect to the moment the runtime starts the core, with the core
// already installed by an earlier connect (what every connect but the first
// does): the stand-in against a core of 32 MiB, or the one TAMRIK_BENCH_BIG_CORE
// names (a real sing-box built beside the project). The time to "connected" is
// the counter connected_ms.
void BM_ConnectWithCoreInPlace(benchmark::State& state) {
  const bool big = state.range(0) != 0;
  bench::app();
  bench::SubscriptionFeed feed;
  QTemporaryDir scratch;
  std::optional<QString> core = probe::ControllerHarness::findStandInCore(
      QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/singbox-standin/sing-box"));
  if (core && big) {
    const QString named = qEnvironmentVariable("TAMRIK_BENCH_BIG_CORE");
    core = named.isEmpty() ? paddedCore(*core, 32LL * 1024 * 1024, scratch.path()) : std::optional<QString>(named);
  }
  if (!core) {
    state.SkipWithError("no core");
    return;
  }
  state.SetLabel(QStringLiteral("%1 MiB core").arg(QFileInfo(*core).size() / (1024 * 1024)).toStdString());
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  QElapsedTimer clock;
  qint64 coreStartNs = -1;
  auto harness = std::make_unique<probe::ControllerHarness>();
  harness->setOnCoreStart([&] {
    if (coreStartNs < 0) coreStartNs = clock.nsecsElapsed();
  });
  QString failure;
  QString serverId;
  QStringList candidates;
  if (bench::runLoop(harness->start(*core))) {
    // One server of each protocol the feed makes.
    const ImportResult imported = bench::runLoop(harness->controller().importVlessSourceDetailed(feed.url(5)));
    if (imported.success) {
      for (const Server& s : harness->controller().state().mapServers) candidates.append(s.id);
    } else {
      failure = QStringLiteral("import: ") + imported.message;
    }
  } else {
    failure = QStringLiteral("the controller did not start");
  }
  ProfileNotifier* controller = candidates.isEmpty() ? nullptr : &harness->controller();
  // The first connect installs the core; the ones measured find it in place.
  const auto connectOnce = [&]() -> std::optional<double> {
    coreStartNs = -1;
    clock.start();
    const std::optional<QString> error = bench::runLoop(controller->connect(serverId));
    const double connectedMs = double(clock.nsecsElapsed()) / 1e6;
    if (error) failure = QStringLiteral("connect: ") + *error;
    else if (controller->state().connectionState != VpnConnectionState::connected) failure = QStringLiteral("not connected");
    bench::runLoop(controller->disconnect());
    if (!failure.isEmpty() || coreStartNs < 0) return std::nullopt;
    return connectedMs;
  };
  // The first server the core connects through (the feed's keys are made up:
  // some protocols are refused before the core starts).
  for (const QString& id : candidates) {
    serverId = id;
    failure.clear();
    if (connectOnce()) break;
  }
  double connectedTotal = 0;
  for (auto _ : state) {
    if (!controller || !failure.isEmpty()) break;
    const auto connected = connectOnce();
    if (!connected) break;
    state.SetIterationTime(double(coreStartNs) / 1e9);
    connectedTotal += *connected;
  }
  if (!failure.isEmpty()) {
    state.SkipWithError(failure.toStdString().c_str());
    return;
  }
  state.counters["connected_ms"] = benchmark::Counter(connectedTotal / double(std::max<benchmark::IterationCount>(1, state.iterations())));
  harness.reset();
}

}  // namespace

// Arg 0: the stand-in; 1: a core of 32 MiB (or TAMRIK_BENCH_BIG_CORE). Run the
// two interleaved with --benchmark_enable_random_interleaving=true.
BENCHMARK(BM_ConnectWithCoreInPlace)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
