// The window thread's share of two publications with many servers: the end of a
// latency sweep (from the prober's last answer to the published state and the
// home page's and the server list's models showing it), and a state change that
// leaves the drawn servers alone reaching the home map.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>

#include "bench_port.h"
#include "bench_support.h"
#include "controller_harness.h"
#include "subscription_feed.h"

#include "engine/latency/batched_ping_manager.h"
#include "ui/home/home_view_model.h"
#include "ui/home/notifier_controller_port.h"
#include "ui/map/home_map_item.h"
#include "ui/map/map_marker_model.h"
#include "ui/servers/server_group_model.h"
#include "ui/servers/server_list_view_model.h"

namespace {

using namespace tamrik;
using namespace tamrik::ui;

// Answers every attempt at once, with latencies that all move from one sweep to
// the next, and notes when it gave its last answer.
class InstantConnector final : public TcpConnector {
 public:
  QElapsedTimer clock;
  qint64 lastAnswerNs = 0;
  int round = 0;
  int calls = 0;

  InstantConnector() { clock.start(); }

  QCoro::Task<int> connectOnce(QString, int, std::chrono::milliseconds) override {
    const int latency = 20 + 50 * (round % 2) + (calls++ % 7);
    lastAnswerNs = clock.nsecsElapsed();
    co_return latency;
  }
};

// Spins the event loop until the condition holds (or a limit only a hang reaches).
template <typename Condition>
bool spinUntil(Condition done) {
  QElapsedTimer limit;
  limit.start();
  while (!done()) {
    if (limit.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

QString rowPing(const QAbstractItemModel& model, int row, int role) {
  return row < 0 ? QString() : model.data(model.index(row, 0), role).toString();
}

void BM_SweepEndPublication(benchmark::State& state) {
  const int count = int(state.range(0));
  bench::app();
  bench::SubscriptionFeed feed;
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  auto connector = std::make_shared<InstantConnector>();
  auto harness = std::make_unique<probe::ControllerHarness>(connector);
  if (!bench::runLoop(harness->start(std::nullopt))) {
    state.SkipWithError("the controller did not start");
    return;
  }
  ProfileNotifier& controller = harness->controller();
  const ImportResult imported = bench::runLoop(controller.importVlessSourceDetailed(feed.url(count)));
  if (!imported.success || controller.state().mapServers.size() != count) {
    state.SkipWithError(("import: " + imported.message).toStdString().c_str());
    return;
  }
  // The import's own refresh ends first.
  spinUntil([&] { return !controller.state().isRefreshingPings; });

  NotifierControllerPort port(&controller);
  HomeViewModel homeVm;
  homeVm.setPort(&port);
  map::HomeMapItem mapItem;
  mapItem.setHomeModel(&homeVm);
  ServerListViewModel listVm;
  listVm.setAvatarStore(nullptr);
  listVm.setPort(&port);
  const QString watched = controller.state().mapServers.constFirst().id;
  auto shown = [&] {
    // Read only: a writing access to the published list would copy every server.
    const ProfileUiState now = controller.state();
    const QString want = now.mapServers.constFirst().formattedPing();
    const auto& list = *listVm.groupModel();
    const auto& markers = *mapItem.markers();
    return rowPing(list, list.serverRow(watched), ServerGroupModel::PingTextRole) == want &&
           markers.rowCount() > 0 && rowPing(markers, 0, map::MapMarkerModel::PingTextRole) == want;
  };
  if (!spinUntil(shown)) {
    state.SkipWithError("the pages never showed the servers");
    return;
  }
  QStringList ids;
  for (const Server& s : controller.state().mapServers) ids.append(s.id);

  for (auto _ : state) {
    ++connector->round;
    connector->calls = 0;
    bench::runLoop(controller.refreshServerPingsFor(ids, true, false));
    if (!spinUntil(shown)) {
      state.SkipWithError("the pages did not show the sweep");
      return;
    }
    const qint64 endNs = connector->clock.nsecsElapsed();
    state.SetIterationTime(double(endNs - connector->lastAnswerNs) / 1e9);
  }
  harness.reset();
}

// A publication that changes nothing the map draws (the sweep flag going on and
// off) until the map item has taken it.
void BM_MapStateChange(benchmark::State& state) {
  bench::app();
  const bench::ListFixture fixture(int(state.range(0)));
  bench::BenchPort port;
  port.publish(fixture.state());
  HomeViewModel homeVm;
  homeVm.setPort(&port);
  map::HomeMapItem mapItem;
  mapItem.setHomeModel(&homeVm);
  QCoreApplication::processEvents();
  bool refreshing = false;
  for (auto _ : state) {
    refreshing = !refreshing;
    port.publish(port.current.copyWith({.isRefreshingPings = refreshing}));
    QCoreApplication::processEvents();
  }
  benchmark::DoNotOptimize(mapItem.markers()->rowCount());
}

}  // namespace

// Each sweep runs whole (its last answer is only where the timing starts): a few per run.
BENCHMARK(BM_SweepEndPublication)->Arg(60)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapStateChange)->Arg(60)->Arg(10000)->Unit(benchmark::kMillisecond);
