#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "bench_port.h"
#include "bench_support.h"

#include "ui/servers/server_group_model.h"
#include "ui/servers/server_list_view_model.h"
#include "ui/servers/subscription_groups.h"

namespace {

using namespace tamrik;
using namespace tamrik::ui;

using tamrik::bench::app;
using tamrik::bench::BenchPort;
using tamrik::bench::ListFixture;

// The page over that controller, showing the fixture's servers.
struct ListPage {
  explicit ListPage(int count) : fixture(count) {
    app();
    port.stores = fixture.stores;
    vm.setAvatarStore(nullptr);
    vm.setPort(&port);
    port.publish(fixture.state());
  }
  ListFixture fixture;
  BenchPort port;
  ServerListViewModel vm;
};

}  // namespace

// Grouping 10 000 servers and showing them in a fresh list model.
static void BM_GroupAndBuildModel(benchmark::State& state) {
  app();
  const ListFixture fixture(static_cast<int>(state.range(0)));
  const auto addresses = groupAddresses(fixture.urls);
  const auto l10n = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  for (auto _ : state) {
    ServerGroupModel model;
    model.setGroups(_loadSubscriptionGroups(fixture.servers, addresses, fixture.stores.serverIds, fixture.stores.meta, l10n));
    benchmark::DoNotOptimize(model.rowCount());
  }
}
BENCHMARK(BM_GroupAndBuildModel)->Arg(10000)->Unit(benchmark::kMillisecond);

// The whole page's path: a publication with new servers, through the view model's
// filter, the grouping run and the model.
static void BM_ListViewModelRegroup(benchmark::State& state) {
  ListPage page(static_cast<int>(state.range(0)));
  const ProfileUiState base = page.port.current;
  int round = 0;
  for (auto _ : state) {
    // Another ping for one server: a new server list, the same structure.
    QList<Server> servers = base.mapServers;
    servers[0] = servers[0].copyWith(10 + (++round % 50));
    page.port.publish(base.copyWith({.mapServers = servers}));
  }
}
BENCHMARK(BM_ListViewModelRegroup)->Arg(10000)->Unit(benchmark::kMillisecond);

// While connected the controller publishes the session's traffic every second;
// with 10 000 servers shown that publication must cost next to nothing.
static void BM_UsageOnlyPublication(benchmark::State& state) {
  ListPage page(static_cast<int>(state.range(0)));
  qint64 bytes = 0;
  for (auto _ : state) {
    bytes += 1000;
    page.port.publish(page.port.current.copyWith({.sessionUsage = SessionUsage{bytes, bytes / 4, 1}}));
  }
}
BENCHMARK(BM_UsageOnlyPublication)->Arg(10000)->Unit(benchmark::kMicrosecond);
