#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

#include "common/async.h"
#include "common/json.h"
#include "engine/controller/controller_records.h"
#include "engine/controller/controller_services.h"
#include "engine/vpn_channel/vpn_records.h"

namespace tamrik {

struct DesktopRuntimeStats;
namespace controller {
class ManagedLinks;
}

// Keys of the plain preference store the controller owns.
namespace controller_keys {
inline const QString profileSettings = QStringLiteral("tamrik_profile_settings");
inline const QString pendingImport = QStringLiteral("tamrik_pending_import");  // secure store (legacy: plain)
inline const QString onboardingSeen = QStringLiteral("tamrik_onboarding_seen");
inline const QString defaultMapMode = QStringLiteral("tamrik_default_map_mode");
inline const QString connectionRunMode = QStringLiteral("tamrik_connection_run_mode");
inline const QString privacySanitized = QStringLiteral("tamrik_privacy_sanitized_v1");
inline const QString tgBypassDefaultOff = QStringLiteral("tamrik_tg_bypass_default_off_v1");
inline const QString serverRepositoryCache = QStringLiteral("server_repository_cache_v1");
}  // namespace controller_keys

// The application's one controller: owns the published ProfileUiState, starts up
// from the stores, persists the settings record after every change, and carries
// every operation the screens, the tray and the router call.
//
// Every operation that publishes first waits until start-up has produced the
// first state, so nothing called during a cold start (a routed link, a tray
// action) can publish, and persist, the default record over the user's.
class ProfileNotifier : public QObject {
  Q_OBJECT
 public:
  enum class Status { loading, ready, failed };

  explicit ProfileNotifier(ControllerServices services, QObject* parent = nullptr);
  ~ProfileNotifier() override;

  // Start-up; its result is the first published state. Runs once: a second call
  // waits for the first one's outcome.
  QCoro::Task<ProfileUiState> build();
  // Starts build without waiting for it.
  void start();

  Status status() const { return m_status; }
  // The text form of the start-up failure, while failed.
  std::optional<QString> buildError() const { return m_buildError; }
  // The published value; none while loading or after a failed start-up.
  const std::optional<ProfileUiState>& value() const { return m_value; }
  // The current state: the published value, or a fresh initial state.
  ProfileUiState state() const { return _state(); }
  // Completes once start-up has ended (ready or failed), at most after `limit`;
  // true when a first state was built.
  QCoro::Task<bool> whenReady(std::chrono::milliseconds limit);
  // Completes once the warm-up has handed over the services it reads (or given
  // up on them), at most after `limit`; true when it has finished. An import
  // before then finds no fetcher.
  QCoro::Task<bool> whenWarmedUp(std::chrono::milliseconds limit);

  const ControllerServices& services() const { return m_services; }
  const ControllerLimits& limits() const { return m_services.limits; }

  // Available applications.
  QCoro::Task<> reloadAvailableApps();

  // Imports. `mode` says whether the subscriptions imported before stay (add)
  // or make way for the new one (replace). Every imported server's latency is
  // measured after an import, or, for the download a start makes of its own,
  // only the selected server's: the rest are measured when a page shows them or
  // a connect needs them, so a start over a list of a hundred thousand servers
  // does not open as many connections.
  enum class ImportSweep { everyServer, selectedOnly };
  QCoro::Task<ImportResult> importVlessSourceDetailed(QString source, ImportMode mode = ImportMode::add,
                                                      ImportSweep sweep = ImportSweep::everyServer);
  QCoro::Task<ImportResult> importFromClipboard(ImportMode mode = ImportMode::add);
  QCoro::Task<> setPendingImportUrl(QString url);
  QCoro::Task<> consumePendingImport();
  // Forgets the pending import (declined by the user, or tried once and failed).
  QCoro::Task<> clearPendingImport();

  // Latency and server choice.
  QCoro::Task<> refreshServerPingsFor(QStringList serverIds, bool showProgress, bool background);
  QCoro::Task<> refreshServerPings();
  std::optional<Server> resolveAutoConnectServer() const;
  QCoro::Task<> selectServer(Server server);

  // Connection. These two hide QObject::connect/disconnect inside this class:
  // members use QObject::connect explicitly.
  QCoro::Task<std::optional<QString>> toggleConnection();
  QCoro::Task<std::optional<QString>> connect(QString serverId);
  QCoro::Task<> disconnect();

  // Settings-record setters, one per row of the settings list that names one
  // (servers/models/profile_settings.h). Each completes right after its
  // publication.
#define TAMRIK_SETTER_DECLARATION_always(Type, setter) QCoro::Task<> setter(Type value);
#define TAMRIK_SETTER_DECLARATION_whenChanged(Type, setter) QCoro::Task<> setter(Type value);
#define TAMRIK_SETTER_DECLARATION_custom(Type, setter) QCoro::Task<> setter(Type value);
#define TAMRIK_SETTER_DECLARATION_none(Type, setter)
#define TAMRIK_SETTER_DECLARATION(field, Type, initial, copy, stored, document, view, viewName, setter, publish) \
  TAMRIK_SETTER_DECLARATION_##publish(Type, setter)
  TAMRIK_PROFILE_SETTINGS(TAMRIK_SETTER_DECLARATION)
#undef TAMRIK_SETTER_DECLARATION
  // The same as setLanguage.
  QCoro::Task<> setLanguageCode(QString code);
  // Operations on a record list.
  QCoro::Task<> toggleAppExclusion(QString appId);
  QCoro::Task<> toggleAppPrioritization(QString appId);
  // Application-state setters (outside the record).
  QCoro::Task<> setOnboardingSeen();
  QCoro::Task<> setMapMode(bool value);

  // The stored record's reader (never throws). Each field falls back to its
  // default alone when its stored value cannot be read.
  static std::optional<Profile> _readPersistedProfile(const std::optional<QString>& text);
  static Profile _profileFromStorageMap(const Json& map);
  static ConnectionRunMode _readConnectionRunMode(const std::optional<QString>& text);
  static SessionUsage _sessionUsageFromSnapshot(const VpnRuntimeSnapshot& snapshot, qint64 nowMs);
  static QString _randomIp();
  static QList<AppInfo> fallbackApps();

 signals:
  // After every publication.
  void stateChanged();
  void statusChanged();
  // An import has written the subscription's stored server ids and metadata
  // (they are written after its publication, so readers of those maps regroup here).
  void subscriptionStoresChanged();
  // The core ended by itself while connected; the state has become disconnected
  // and the system proxy is back. The line is the core's last error line, if it
  // left one. Nothing reconnects on its own.
  void coreStopped(const std::optional<QString>& lastErrorLine);
  void warmUpFinished();
  // A setting's change was refused by the store; the state shows the stored
  // record again.
  void settingRefused();

 private:
  ProfileUiState _state() const;
  // Publishes and, when the record object changed, persists the record.
  void _set(ProfileUiState next);
  // Reads the current state, changes it and publishes, after start-up.
  using StateChange = std::function<std::optional<ProfileUiState>(const ProfileUiState&)>;
  QCoro::Task<> _publishAfterStart(StateChange change);
  using RecordChange = std::function<std::optional<Profile>(const Profile&)>;
  QCoro::Task<> _setRecord(RecordChange change);

  QCoro::Task<ProfileUiState> _runBuild();
  // Writes the record to the plain store off the window thread; a record whose
  // stored form the store holds (or is writing) already is not written again.
  void _storeRecordInBackground(const std::shared_ptr<const Profile>& record);
  QCoro::Task<> _migrateTgBypassDefaultOffOnce();
  QCoro::Task<> _runPrivacySanitizeOnce();
  QCoro::Task<> _sanitizePersistedProfileSettings();
  QCoro::Task<> _warmUpDependencies();
  QCoro::Task<bool> _safeReadRunningFallback();
  QCoro::Task<QList<AppInfo>> _loadInstalledApps();
  QCoro::Task<> _applyPushNotificationsPreference(bool enabled);
  void _listenToSubscription(const std::shared_ptr<SubscriptionRepository>& repository);
  QCoro::Task<QStringList> _restoreSubscriptionUrls();
  QCoro::Task<std::optional<QString>> _restorePendingImport();
  void _log(DiagnosticsLogLevel level, const QString& message, const std::optional<QString>& error = std::nullopt);
  // From inside a catch: a step that failed and was passed over, with the failure it swallowed.
  void _logPassedOver(const QString& step);

 protected:
  // For the operations of the other controller files.
  QCoro::Task<std::shared_ptr<UserPreferences>> _requireUserPreferences();
  // Stores (or with none removes) the pending import address in the secure store.
  QCoro::Task<> _storePendingImport(std::optional<QString> url);

  ControllerServices m_services;
  std::shared_ptr<KeyValueStore> _prefs;
  std::shared_ptr<UserPreferences> _userPreferences;
  std::shared_ptr<VlessSubscriptionFetcher> _subscriptionFetcher;
  std::shared_ptr<SubscriptionRepository> _subscriptionRepository;
  std::shared_ptr<ImportAnalytics> _analytics;
  QMetaObject::Connection _subscriptionStateSubscription;

 private:
  Status m_status = Status::loading;
  bool m_buildStarted = false;
  bool m_warmedUp = false;
  std::optional<QString> m_buildError;
  std::optional<ProfileUiState> m_value;
  // The store's word on a record handed to it: pending until the write ends.
  struct RecordWrite {
    bool done = false;
    bool ok = true;
    detail::Latch ended;
  };
  // The latest record write; none while the store holds the published record.
  std::shared_ptr<RecordWrite> m_recordWrite;

  // import, latency and connection
 protected:
  std::shared_ptr<DesktopProxyRuntime> _desktopRuntime;
  QMetaObject::Connection _statsSubscription;
  QMetaObject::Connection _coreStoppedSubscription;

 private:
  const controller::ManagedLinks& _links();
  QCoro::Task<ImportResult> _importUnbounded(QString source, ImportMode mode, std::shared_ptr<bool> expired,
                                             ImportSweep sweep);
  QCoro::Task<QString> _resolveImportSource(QString source);
  QCoro::Task<> _ensureServerPingSnapshotForAutoConnect();
  // The published servers a refresh of these ids measures, in list order.
  QList<Server> _refreshTargets(const QSet<QString>& wanted) const;
  QCoro::Task<std::optional<QString>> _connectLocked(QString serverId);
  QCoro::Task<> _connectWindows(Server server, quint64 attempt);
  QCoro::Task<std::shared_ptr<UserPreferences>> _loadPreferencesForWindowsConnect();
  QCoro::Task<ProxyCredentials> _loadProxyCredentialsForWindowsConnect(std::shared_ptr<UserPreferences> facade);
  QCoro::Task<> _stopRuntimeQuietly(std::shared_ptr<DesktopProxyRuntime> runtime);
  void _onRuntimeStats(const DesktopRuntimeStats& stats);
  void _onCoreStopped(const QString& lastErrorLine);
  void _logCore(DiagnosticsLogLevel level, const QString& message, const std::optional<QString>& error = std::nullopt);
  void _reportTunnelIssue(std::exception_ptr error, QString message, QString reason);
  static QString _crashVpnStatus(VpnConnectionState state);

  std::shared_ptr<controller::ManagedLinks> m_links;
  // Bumped by every connect and by disconnect: a connect whose number is no longer
  // current was cancelled and publishes nothing more.
  quint64 m_connectAttempt = 0;
  // Connects and disconnects in flight; a toggle meanwhile is ignored.
  int m_connectionOps = 0;
};

}  // namespace tamrik
