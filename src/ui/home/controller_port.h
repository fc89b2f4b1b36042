#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <optional>

#include "engine/controller/controller_records.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik::ui {

// The two stored per-subscription maps, each in stored order: which server ids
// every address brought, and its metadata.
struct SubscriptionStores {
  SubscriptionServerIdsMap serverIds;
  SubscriptionMetaMap meta;
};

// Everything the home page, the import sheet and the side rail need from the
// controller, and nothing more. The pages' view models talk only to this, so
// tests drive them with a fake that records calls and answers on demand, and
// the real one forwards to ProfileNotifier.
class ControllerPort : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The published state, or ProfileUiState::initial while none is published.
  virtual ProfileUiState state() const = 0;
  // Whether a state has been published (false while the controller starts).
  virtual bool hasState() const = 0;
  // Why the controller's start-up failed, once it has; none while it starts or
  // after it published a state. stateChanged also tells of the failure.
  virtual std::optional<QString> buildError() const { return std::nullopt; }

  // Completes once the controller holds what an import needs: its start-up
  // hands the importer over only after the first state, within its own limits.
  virtual QCoro::Task<> whenImportReady() { co_return; }

  virtual QCoro::Task<std::optional<QString>> toggleConnection() = 0;
  // `mode` says whether the subscriptions imported before stay (the import
  // sheet's replace switch off) or make way for the new one (on).
  virtual QCoro::Task<ImportResult> importVlessSourceDetailed(QString source, ImportMode mode = ImportMode::add) = 0;
  // The same import for the download a start makes of its own: only the
  // selected server's latency is measured with it, the others' when shown.
  virtual QCoro::Task<ImportResult> importAtStart(QString source) {
    auto result = co_await importVlessSourceDetailed(std::move(source));
    co_return result;
  }
  virtual QCoro::Task<ImportResult> importFromClipboard(ImportMode mode = ImportMode::add) = 0;
  // Forgets the pending import of a routed link (the user declined it, or it
  // was tried once and failed).
  virtual QCoro::Task<> clearPendingImport() = 0;
  // The stored server ids of each subscription address, to tell which
  // subscription the shown servers came from.
  virtual QCoro::Task<QMap<QString, QStringList>> subscriptionServerIds() = 0;
  virtual QCoro::Task<> setConnectionRunMode(ConnectionRunMode mode) = 0;
  // The start view (true: the map, false: the server list).
  virtual QCoro::Task<> setMapMode(bool value) = 0;
  virtual QCoro::Task<> setOnboardingSeen() = 0;
  virtual QCoro::Task<> selectServer(Server server) = 0;
  // The tunnel page's editors: the two endpoint setters are awaited one after
  // the other, the domain lists are stored as given.
  virtual QCoro::Task<> setTelegramBypassIp(QString ip) = 0;
  virtual QCoro::Task<> setTelegramBypassPort(int port) = 0;
  virtual QCoro::Task<> setVpnIncludedDomains(QStringList domains) = 0;
  virtual QCoro::Task<> setVpnExcludedDomains(QStringList domains) = 0;
  // Measures these servers again; a background sweep leaves isRefreshingPings alone.
  virtual QCoro::Task<> refreshServerPingsFor(QStringList serverIds, bool background) = 0;
  // Whether the controller's start-up failed (the pages then show the initial state).
  virtual bool startFailed() const = 0;
  // Both stored maps in stored order; throws when the store cannot be reached.
  virtual QCoro::Task<SubscriptionStores> subscriptionStores() = 0;
  // The app-bypass page's operations.
  virtual QCoro::Task<> setAppBypassMode(AppBypassMode mode) = 0;
  virtual QCoro::Task<> toggleAppExclusion(QString appId) = 0;
  virtual QCoro::Task<> toggleAppPrioritization(QString appId) = 0;
  virtual QCoro::Task<> reloadAvailableApps() = 0;

 signals:
  void stateChanged();
  // An import has written its stored server ids and metadata.
  void subscriptionStoresChanged();
  // The core ended by itself while connected (now disconnected); the line is the
  // core's last error line, empty without one.
  void coreStopped(const QString& lastErrorLine);
};

// The port behind a QML value: the value itself when it is a port (tests hand
// in fakes), else the port registered for that object (the application's
// controller adapter), else null.
ControllerPort* controllerPortFor(QObject* value);

// Lets the application say which port stands behind its controller object.
void registerControllerPort(QObject* controllerObject, ControllerPort* port);

}  // namespace tamrik::ui
