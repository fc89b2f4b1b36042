/*
 * Gives the page benchmarks a ControllerPort that does no work. Each coroutine finishes with an
 * empty or default answer, and state() returns whatever publish last stored. ListFixture builds a
 * given number of servers, spreads them round-robin across three subscription URLs and records
 * each URL's ids in its stores. Its state() and stores have the same types as BenchPort's current
 * and stores fields, so they can be assigned straight into them.
 */
#pragma once

// A controller port that answers at once from fixed values, and a list of
// servers from three subscriptions with their stored ids, for the page benchmarks.

#include <QList>
#include <QStringList>

#include "ui/home/controller_port.h"

namespace tamrik::bench {

using namespace tamrik::ui;

// 10 000 servers from three subscriptions, with their stored ids.
struct ListFixture {
  QList<Server> servers;
  QStringList urls = {QStringLiteral("https://one.example/sub"), QStringLiteral("https://two.example/sub"),
                      QStringLiteral("https://three.example/sub")};
  SubscriptionStores stores;

  explicit ListFixture(int count) {
    // Server i goes to subscription i % 3, so 10 000 servers split into 3334, 3333 and 3333 ids.
    QStringList ids[3];
    for (int i = 0; i < count; ++i) {
      Server s;
      s.id = QStringLiteral("vless-%1").arg(i);
      s.name = QStringLiteral("Node %1").arg(i);
      s.countryCode = QStringLiteral("DE");
      // Pings cycle through 20 to 319 ms.
      s.ping = 20 + i % 300;
      servers.append(s);
      ids[i % 3].append(s.id);
    }
    for (int k = 0; k < 3; ++k) stores.serverIds.insert(urls[k], ids[k]);
  }

  // Takes servers.first(), so the fixture must hold at least one server. The initial profile is
  // copied, and only its URLs and selected id are replaced.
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

  // Assign first, then emit, so listeners that call state() on stateChanged read the new value.
  void publish(const ProfileUiState& next) {
    current = next;
    emit stateChanged();
  }
  ProfileUiState state() const override { return current; }
  bool hasState() const override { return true; }
  QCoro::Task<std::optional<QString>> toggleConnection() override { co_return std::nullopt; }
  QCoro::Task<ImportResult> importVlessSourceDetailed(QString, ImportMode) override { co_return ImportResult{}; }
  QCoro::Task<ImportResult> importFromClipboard(ImportMode) override { co_return ImportResult{}; }
  QCoro::Task<> clearPendingImport() override { co_return; }
  // Answers an empty map even when the stores field is set; only subscriptionStores() reports
  // them.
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
  // Answers with a copy of the stores field.
  QCoro::Task<SubscriptionStores> subscriptionStores() override {
    SubscriptionStores answer = stores;
    co_return answer;
  }
};

}  // namespace tamrik::bench
