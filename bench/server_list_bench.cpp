#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "bench_support.h"

#include "ui/home/controller_port.h"
#include "ui/servers/server_group_model.h"
#include "ui/servers/server_list_view_model.h"
#include "ui/servers/subscription_groups.h"

namespace {

using namespace tamrik;
using namespace tamrik::ui;

using tamrik::bench::app;

// 10 000 servers from three subscriptions, with their stored ids.
struct ListFixture {
  QList<Server> servers;
  QStringList urls = {QStringLiteral("https://one.example/sub"), QStringLiteral("https://two.example/sub"),
                      QStringLiteral("https://three.example/sub")};
  SubscriptionStores stores;

  explicit ListFixture(int count) {
    QStringList ids[3];
    for (int i = 0; i < count; ++i) {
      Server s;
      s.id = QStringLiteral("vless-%1").arg(i);
      s.name = QStringLiteral("Node %1").arg(i);
      s.countryCode = QStringLiteral("DE");
      s.ping = 20 + i % 300;
      servers.append(s);
      ids[i % 3].append(s.id);
    }
    for (int k = 0; k < 3; ++k) stores.serverIds.insert(urls[k], ids[k]);
  }

  ProfileUiState state() const {
    Profile record = *ProfileUiState::initial().profile;
    record.subscriptionUrls = urls;
    record.selectedServerId = servers.first().id;
    return ProfileUiState::initial().copyWith({.profile = record,
                                               .mapServers = servers,
                                               .connectionState = VpnConnectionState::connected,
                                               .connectedServerId = servers.first().id});
  }
};

// A controller that answers at once from fixed values.
class BenchPort : public ControllerPort {
 public:
  ProfileUiState current = ProfileUiState::initial();
  SubscriptionStores stores;

  void publish(const ProfileUiState& next) {
    current = next;
    emit stateChanged();
  }
  ProfileUiState state() const override { return current; }
  bool hasState() const override { return true; }
  QCoro::Task<std::optional<QString>> toggleConnection() override { co_return std::nullopt; }
  QCoro::Task<ImportResult> importVlessSourceDetailed(QString) override { co_return ImportResult{}; }
  QCoro::Task<ImportResult> importFromClipboard() override { co_return ImportResult{}; }
  QCoro::Task<> clearPendingImport() override { co_return; }
  QCoro::Task<QMap<QString, QStringList>> subscriptionServerIds() override { co_return QMap<QString, QStringList>{}; }
  QCoro::Task<> setConnectionRunMode(ConnectionRunMode) override { co_return; }
  QCoro::Task<> setMapMode(bool) override { co_return; }
  QCoro::Task<> setOnboardingSeen() override { co_return; }
  QCoro::Task<> selectServer(Server) override { co_return; }
  QCoro::Task<> refreshServerPingsFor(QStringList, bool) override { co_return; }
  bool startFailed() const override { return false; }
  QCoro::Task<> setAppBypassMode(AppBypassMode) override { co_return; }
  QCoro::Task<> toggleAppExclusion(QString) override { co_return; }
  QCoro::Task<> toggleAppPrioritization(QString) override { co_return; }
  QCoro::Task<> reloadAvailableApps() override { co_return; }
  QCoro::Task<> setTelegramBypassIp(QString) override { co_return; }
  QCoro::Task<> setTelegramBypassPort(int) override { co_return; }
  QCoro::Task<> setVpnIncludedDomains(QStringList) override { co_return; }
  QCoro::Task<> setVpnExcludedDomains(QStringList) override { co_return; }
  QCoro::Task<SubscriptionStores> subscriptionStores() override {
    SubscriptionStores answer = stores;
    co_return answer;
  }
};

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
