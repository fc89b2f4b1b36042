#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/json.h"
#include "common/key_locks.h"
#include "common/log.h"
#include "platform/app_paths.h"
#include "platform/key_value_store.h"
#include "platform/secure_store.h"
#include "servers/models/subscription_meta.h"
#include "servers/preferences/keyed_list.h"

namespace tamrik {

// The local core proxy's user name and password; both non-empty when handed out.
struct ProxyCredentials {
  QString username;
  QString password;
  bool operator==(const ProxyCredentials&) const = default;
};

using SubscriptionMetaMap = KeyedList<SubscriptionMeta>;

// What an import stores, written together (see saveSubscriptionImport).
struct SubscriptionImportWrite {
  QString body;          // the trimmed body; empty: not written
  QString digest;        // the body's digest, stored beside it (empty: none)
  QString lastUrl;       // the last address (empty: removed)
  QString address;       // the storage key; empty: only the two above
  QStringList urls;      // the whole address list
  QStringList ids;       // the address's server ids
  bool alone = false;    // the address's ids and metadata replace every entry
  std::function<void(SubscriptionMetaMap&)> meta;  // the metadata's change; none: not written
};

// The secure values of some keys as they were read (none: nothing stored), to
// put back when a change made of several writes cannot land whole.
struct SecureSnapshot {
  QList<std::pair<QString, std::optional<QString>>> entries;
};
using SubscriptionServerIdsMap = KeyedList<QStringList>;

namespace prefs_keys {
inline const QString subscriptionUrls = QStringLiteral("subscription_urls");
inline const QString subscriptionMeta = QStringLiteral("subscription_meta");
inline const QString subscriptionServerIds = QStringLiteral("subscription_server_ids");
inline const QString vlessLastUrl = QStringLiteral("vless_last_url");
inline const QString vlessLastPayload = QStringLiteral("vless_last_payload");
// The stored body's length and SHA-256, written with it: an unchanged body is
// then known without reading the stored one back.
inline const QString vlessLastPayloadDigest = QStringLiteral("vless_last_payload_digest");
inline const QString authAccessToken = QStringLiteral("auth_access_token");
inline const QString authRefreshToken = QStringLiteral("auth_refresh_token");
inline const QString authRefreshEndpoint = QStringLiteral("auth_refresh_endpoint");
inline const QString coreProxyUser = QStringLiteral("core_proxy_user");
inline const QString coreProxyPassword = QStringLiteral("core_proxy_password");
inline const QString crashUploadUrl = QStringLiteral("crash_upload_url");
inline const QString crashUploadEnabled = QStringLiteral("crash_upload_enabled");
inline const QString backgroundPingMap = QStringLiteral("background_ping_map");
inline const QString connectionQualityMonitor = QStringLiteral("connection_quality_monitor");
inline const QString forcedUpdateMinVersion = QStringLiteral("forced_update_min_version");
inline const QString forcedUpdateManifestUrl = QStringLiteral("forced_update_manifest_url");
inline const QString gdriveLastForcedRefreshEvent = QStringLiteral("gdrive_last_forced_refresh_event");
inline const QString gdrivePendingConfigApply = QStringLiteral("gdrive_pending_config_apply");
inline const QString gdriveLastForceRefreshNow = QStringLiteral("gdrive_last_force_refresh_now");
inline const QString gdriveRemoteConfigIntervalHours = QStringLiteral("gdrive_remote_config_interval_hours");
inline const QString appForegroundMarker = QStringLiteral("app_foreground_marker");
}  // namespace prefs_keys

// The two stores every facade instance works on, plus what must be shared
// between instances: secrets the secure store refused (kept for this run only,
// never in the plain store) and the per-key write serialisation.
class PreferenceStores : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString portalHost;                                     // host of the token-refresh address
    QString plainKeyPrefix;                                 // the plain store's own key prefix
    std::chrono::milliseconds secureLimit{std::chrono::seconds(3)};  // per secure-store call
  };

  PreferenceStores(std::shared_ptr<KeyValueStore> plain, std::shared_ptr<SecureStore> secure, Options options,
                   Logger* logger = nullptr);
  static Options defaultOptions();

  KeyValueStore& plain() { return *m_plain; }
  SecureStore& secure() { return *m_secure; }
  const Options& options() const { return m_options; }
  Logger& logger() { return *m_logger; }

  // Secrets whose secure write failed, newest value per key.
  QMap<QString, QString> pending;
  QSet<QString> warned;

  // Serialises the read-modify-write sequences of one key.
  KeyLocks& locks() { return m_locks; }

 private:
  std::shared_ptr<KeyValueStore> m_plain;
  std::shared_ptr<SecureStore> m_secure;
  Options m_options;
  Logger* m_logger;
  KeyLocks m_locks;
};

// The one facade over the plain and the secure store for the values that
// identify the user or the subscription, and a few service flags.
//
// Secure values never go to the plain store: when the secure store refuses a
// write, the value is kept in memory for this run (later reads see it), retried
// on the next secure write, and one warning names the key; the save itself then
// fails with WriteRefusedError, so whoever depends on it tells the user. A
// secure read that fails leaves the entry alone; only an entry the store
// reports corrupt is deleted. Reads never throw; a failed plain-store write
// throws WriteRefusedError too. The local proxy credentials are handed out
// even when they cannot be stored.
class UserPreferences {
 public:
  explicit UserPreferences(std::shared_ptr<PreferenceStores> stores);
  UserPreferences(std::shared_ptr<KeyValueStore> plain, std::shared_ptr<SecureStore> secure, Logger* logger = nullptr,
                  PreferenceStores::Options options = PreferenceStores::defaultOptions());

  // A facade over the process's stores for these folders: every instance built
  // here for the same folders shares the same stores.
  static QCoro::Task<std::shared_ptr<UserPreferences>> create(AppPaths paths = AppPaths::fromSystem(),
                                                              Logger* logger = nullptr);

  const std::shared_ptr<PreferenceStores>& stores() const { return m_stores; }

  QCoro::Task<QStringList> getSubscriptionUrls();
  QCoro::Task<> saveSubscriptionUrls(QStringList urls);

  QCoro::Task<SubscriptionMetaMap> getSubscriptionMeta();
  QCoro::Task<> saveSubscriptionMeta(SubscriptionMetaMap meta);
  // Read, change and save as one step: two updates never drop each other's entries.
  QCoro::Task<> updateSubscriptionMeta(std::function<void(SubscriptionMetaMap&)> change);

  QCoro::Task<SubscriptionServerIdsMap> getSubscriptionServerIds();
  QCoro::Task<> saveSubscriptionServerIds(SubscriptionServerIdsMap ids);
  QCoro::Task<> updateSubscriptionServerIds(std::function<void(SubscriptionServerIdsMap&)> change);
  // The ids of one address, as that update with an insert gives them (`alone`:
  // as the only entry), and in one step with the other updates; ids the store
  // holds already are told apart without reading each of them into a string.
  QCoro::Task<> setSubscriptionServerIdsOf(QString address, QStringList ids, bool alone);
  // An import's values, each worked out first (the ids and the metadata under
  // their keys' locks) and then handed to the secure store together, so that
  // a store writing in bursts writes them as one. Fails with WriteRefusedError
  // when any is refused (the others may have landed).
  QCoro::Task<> saveSubscriptionImport(SubscriptionImportWrite write);

  QCoro::Task<> saveLastVlessUrl(QString url);
  // The body with its digest (payloadDigest), which is stored beside it; a
  // body saved without one leaves no digest stored.
  QCoro::Task<> saveLastVlessPayload(QString payload, QString digest = QString());
  // The body's length and SHA-256, as text; computed where the body is at hand
  // (a worker, for megabytes of it).
  static QString payloadDigest(const QString& payload);
  // True when the stored body is the one with this digest, known from the
  // digest stored beside it (the body itself is not read); false when no digest
  // is stored, as for a body an older version wrote.
  QCoro::Task<bool> holdsLastVlessPayload(QString digest);
  QCoro::Task<std::optional<QString>> getLastVlessPayload();

  QCoro::Task<> saveAuthTokens(QString accessToken, std::optional<QString> refreshToken);
  QCoro::Task<> saveAuthAccessToken(QString token);
  QCoro::Task<> saveAuthRefreshToken(std::optional<QString> token);
  QCoro::Task<> saveAuthRefreshEndpoint();

  QCoro::Task<ProxyCredentials> getCoreProxyCredentials();

  QCoro::Task<QString> getCrashUploadUrl();
  QCoro::Task<bool> isCrashUploadEnabled();

  QCoro::Task<> saveBackgroundPingMap(QMap<QString, double> pings);
  QCoro::Task<QMap<QString, qint64>> getBackgroundPingMap();
  QCoro::Task<> saveConnectionQualityData(Json data);

  QCoro::Task<> saveForcedUpdateMinVersion(QString version);
  QCoro::Task<std::optional<QString>> getForcedUpdateMinVersion();
  QCoro::Task<> saveForcedUpdateManifestUrl(QString url);
  QCoro::Task<std::optional<QString>> getForcedUpdateManifestUrl();

  QCoro::Task<> saveGoogleDriveLastForcedRefreshEvent(QString event);
  QCoro::Task<QString> getGoogleDriveLastForcedRefreshEvent();
  QCoro::Task<> markGoogleDrivePendingConfigApply();
  QCoro::Task<> saveGoogleDriveLastForceRefreshNow(bool value);
  QCoro::Task<bool> getGoogleDriveLastForceRefreshNow();
  QCoro::Task<> saveGoogleDriveRemoteConfigIntervalHours(double hours);

  QCoro::Task<> saveAppForegroundMarker(bool value);

  QCoro::Task<> clearSensitiveSessionData();

  // The values of these secure keys now, each read under its key's lock.
  QCoro::Task<SecureSnapshot> snapshotSecure(QStringList keys);
  // Puts every key back as the snapshot has it, refused values of this run for
  // those keys dropped first. False when any could not be put back (a refused
  // one is kept for this run and retried, as any refused write).
  QCoro::Task<bool> restoreSecure(SecureSnapshot snapshot);

  // The credential alphabet: A-Z, a-z without I, L, O, i, l, o, and 2-9.
  static const QString& credentialAlphabet();
  // The shortest decimal form, whole numbers keeping ".0" (6 gives "6.0").
  static QString shortestDecimal(double value);

  QCoro::Task<std::optional<QString>> _getSecureString(QString key);
  QCoro::Task<> _setSecureString(QString key, std::optional<QString> value);
  QCoro::Task<bool> _tryWriteSecureString(QString key, QString value);
  QCoro::Task<> _tryDeleteSecureString(QString key);
  static ProxyCredentials _generateCredentials();

 private:
  QCoro::Task<SecureRead> secureRead(const QString& key);
  // Writes one secure value; the caller holds the key's lock.
  QCoro::Task<> setSecureHeld(QString key, std::optional<QString> value);
  // Retries the values refused earlier this run, other than `held`'s.
  QCoro::Task<> retryPending(QString held);
  void plainSetString(const QString& key, const QString& value);
  void plainSetBool(const QString& key, bool value);
  void plainRemove(const QString& key);
  QCoro::Task<SubscriptionMetaMap> readMetaLocked();
  QCoro::Task<SubscriptionServerIdsMap> readServerIdsLocked();
  QCoro::Task<> writeMetaLocked(const SubscriptionMetaMap& meta);
  QCoro::Task<> writeServerIdsLocked(const SubscriptionServerIdsMap& ids);
  // The stored ids' text with `ids` set for `address`; none when that changes
  // nothing the store holds. The caller holds the ids' lock.
  QCoro::Task<std::optional<QString>> serverIdsTextWithLocked(QString address, QStringList ids, bool alone);
  // The stored ids are the secure store's own: no refused write of this run
  // holds them, and no copy sits in the plain store.
  bool serverIdsSettled() const;

  std::shared_ptr<PreferenceStores> m_stores;
};

}  // namespace tamrik
