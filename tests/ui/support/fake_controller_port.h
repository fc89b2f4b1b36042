#pragma once

#include <QList>
#include <QMap>
#include <QStringList>
#include <optional>

#include "ui/home/controller_port.h"

namespace tamrik::test {

using ui::SubscriptionStores;

// A controller for the pages: it records every call and answers from fields the
// test sets. With `hold` set, calls wait until release(), so a test can look at
// the page while an operation runs, or destroy the page first.
class FakeControllerPort : public ui::ControllerPort {
  Q_OBJECT

 public:
  explicit FakeControllerPort(QObject* parent = nullptr);

  ProfileUiState current = ProfileUiState::initial();
  bool published = true;
  // A failed start-up's error text (fail() sets it with failedStart).
  std::optional<QString> startFailure;
  bool hold = false;
  bool throwOnImport = false;
  // The start-view, run-mode and seen-flag setters throw this text when set.
  std::optional<QString> settingFailure;
  bool failedStart = false;
  // Holds only the stored-map reads (until releaseStores()), and makes them throw.
  bool holdStores = false;
  bool throwOnStores = false;

  QStringList importCalls;
  int clipboardImportCalls = 0;
  // The mode of every import, from the field or the clipboard, in call order.
  QList<ImportMode> importModes;
  int toggleCalls = 0;
  int clearPendingCalls = 0;
  int serverIdReads = 0;
  QList<ConnectionRunMode> runModeCalls;
  // The start-view, run-mode and seen-flag writes in the order they were made:
  // "setMapMode(true)", "setConnectionRunMode(tun)", "setOnboardingSeen()".
  QStringList settingCalls;
  QStringList selectedIds;
  // The tunnel page's setters, in the order they were called ("ip:…", "port:…",
  // "included:a|b", "excluded:…"); the endpoint pair waits on `hold` after the call.
  QStringList tunnelCalls;
  int storeReads = 0;
  // Every ping refresh asked for: the ids and whether it ran in the background.
  QList<QPair<QStringList, bool>> pingCalls;
  // Holds ping refreshes until releasePings().
  bool holdPings = false;
  QList<AppBypassMode> bypassModeCalls;
  QStringList exclusionToggles;
  QStringList prioritizationToggles;
  int reloadAppsCalls = 0;

  ImportResult importAnswer{true, QStringLiteral("Imported 2 server(s) from link")};
  ImportResult clipboardAnswer{false, QStringLiteral("Clipboard is empty")};
  std::optional<QString> toggleAnswer;
  QMap<QString, QStringList> storedServerIds;
  SubscriptionStores stores;

  void publish(const ProfileUiState& next);
  // The controller's start-up failed: no state, the error text.
  void fail(const QString& error);
  // Lets every held call go on.
  void release();
  void releaseStores();
  void releasePings();
  // Says the stored maps were written (as the controller does after an import).
  void announceStores() { emit subscriptionStoresChanged(); }

  ProfileUiState state() const override { return current; }
  bool hasState() const override { return published; }
  std::optional<QString> buildError() const override { return failedStart ? startFailure : std::nullopt; }
  QCoro::Task<std::optional<QString>> toggleConnection() override;
  QCoro::Task<ImportResult> importVlessSourceDetailed(QString source, ImportMode mode = ImportMode::add) override;
  QCoro::Task<ImportResult> importFromClipboard(ImportMode mode = ImportMode::add) override;
  QCoro::Task<> clearPendingImport() override;
  QCoro::Task<QMap<QString, QStringList>> subscriptionServerIds() override;
  QCoro::Task<> setConnectionRunMode(ConnectionRunMode mode) override;
  QCoro::Task<> setMapMode(bool value) override;
  QCoro::Task<> setOnboardingSeen() override;
  QCoro::Task<> selectServer(Server server) override;
  QCoro::Task<> setTelegramBypassIp(QString ip) override;
  QCoro::Task<> setTelegramBypassPort(int port) override;
  QCoro::Task<> setVpnIncludedDomains(QStringList domains) override;
  QCoro::Task<> setVpnExcludedDomains(QStringList domains) override;
  QCoro::Task<> refreshServerPingsFor(QStringList serverIds, bool background) override;
  bool startFailed() const override { return failedStart; }
  QCoro::Task<SubscriptionStores> subscriptionStores() override;
  QCoro::Task<> setAppBypassMode(AppBypassMode mode) override;
  QCoro::Task<> toggleAppExclusion(QString appId) override;
  QCoro::Task<> toggleAppPrioritization(QString appId) override;
  QCoro::Task<> reloadAvailableApps() override;

 signals:
  void released();
  void storesReleased();
  void pingsReleased();

 private:
  QCoro::Task<> gate();
};

// Small builders for the states the page tests show.
Server makeServer(const QString& id, const QString& name, const QString& country = QStringLiteral("DE"),
                  const QString& city = QStringLiteral("Frankfurt"), int ping = 0);
ProfileUiState stateWith(const QList<Server>& servers, std::optional<QString> selectedId = std::nullopt,
                         VpnConnectionState connection = VpnConnectionState::disconnected,
                         std::optional<QString> connectedId = std::nullopt);
ProfileUiState withSubscriptionUrls(const ProfileUiState& state, const QStringList& urls);
ProfileUiState withLanguage(const ProfileUiState& state, const QString& code);
// The installed applications, the bypass mode and both lists of marks.
ProfileUiState withApps(const QList<AppInfo>& apps, AppBypassMode mode = AppBypassMode::blacklist,
                        const QStringList& excluded = {}, const QStringList& prioritized = {},
                        const QString& language = QStringLiteral("en"));
// The stored start view (true: the map) and run mode.
ProfileUiState withStartView(const ProfileUiState& state, bool mapMode, ConnectionRunMode runMode);

}  // namespace tamrik::test
