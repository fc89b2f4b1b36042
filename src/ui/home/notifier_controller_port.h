#pragma once

#include <QPointer>

#include "engine/controller/profile_notifier.h"
#include "ui/home/controller_port.h"

namespace tamrik::ui {

// The import's result as the screens show it. The controller's texts are
// English; the one about a subscription too large to take is the user's to act
// on and reads in the user's language (a language code as the record keeps it).
ImportResult importResultInLanguage(ImportResult result, const QString& languageCode);

// The pages' port over the application's controller.
class NotifierControllerPort : public ControllerPort {
  Q_OBJECT

 public:
  explicit NotifierControllerPort(ProfileNotifier* notifier, QObject* parent = nullptr);

  ProfileUiState state() const override;
  bool hasState() const override;
  std::optional<QString> buildError() const override;
  QCoro::Task<> whenImportReady() override;
  QCoro::Task<std::optional<QString>> toggleConnection() override;
  QCoro::Task<ImportResult> importVlessSourceDetailed(QString source, ImportMode mode = ImportMode::add) override;
  QCoro::Task<ImportResult> importAtStart(QString source) override;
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
  bool startFailed() const override;
  QCoro::Task<SubscriptionStores> subscriptionStores() override;
  QCoro::Task<> setAppBypassMode(AppBypassMode mode) override;
  QCoro::Task<> toggleAppExclusion(QString appId) override;
  QCoro::Task<> toggleAppPrioritization(QString appId) override;
  QCoro::Task<> reloadAvailableApps() override;

 private:
  // The preferences facade, waited for within the controller's read limit.
  QCoro::Task<std::shared_ptr<UserPreferences>> preferences();

  QPointer<ProfileNotifier> m_notifier;
  // The stored server ids as last read. Only the controller's import writes
  // them, and it says so (subscriptionStoresChanged), which drops this copy:
  // a regrouping after a latency sweep does not parse thousands of ids again.
  std::optional<SubscriptionServerIdsMap> m_serverIds;
  quint64 m_storesWrites = 0;
};

}  // namespace tamrik::ui
