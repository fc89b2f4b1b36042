#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/workers/background_task_services.h"
#include "common/cancellation.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/log.h"
#include "servers/network/http_clients.h"
#include "servers/preferences/user_preferences.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace tamrik {

// Downloads the remote configuration document from the configured source and
// applies it to the stored preferences: the subscription list (refreshing the
// first one), the refresh interval, the force-refresh flags and the two values
// the forced-update gate reads.
//
// The document is not signed, so it is taken only over https, and only https
// addresses with a host are taken from it: a clear-text document or address could
// be rewritten on the way and send the user's traffic, or the update page,
// anywhere.
class GoogleDriveRemoteConfigWorker {
 public:
  static inline const QString kTag = QStringLiteral("GoogleDriveRemoteConfigWorker");

  GoogleDriveRemoteConfigWorker(std::shared_ptr<UserPreferences> preferences,
                                std::shared_ptr<VlessSubscriptionFetcher> fetcher, Logger& logger,
                                RemoteConfigSettings settings = {}, const Clock& clock = SystemClock::instance(),
                                std::shared_ptr<CancellationToken> cancellation = {});

  // Yes with no source, and for an empty, HTML or non-object document; no when
  // the document cannot be fetched or read.
  QCoro::Task<bool> run();

  QCoro::Task<QString> _fetchRemoteConfigText(QString address);
  QString _normalizeGoogleDriveDownloadUrl(const QString& address) const;
  std::optional<QString> _extractGoogleDriveFileId(const QString& address) const;
  QCoro::Task<> _applyRemoteConfig(Json document);
  QCoro::Task<> _refreshSubscriptionPayload(QString url);

  // Subscription addresses as the document lists them, before the https check.
  static QStringList _resolveSubscriptionUrls(const Json& document);
  static std::optional<double> _resolveAutoRefreshHours(const Json& document);
  static std::optional<bool> _resolveForceRefreshNow(const Json& document);
  static std::optional<qint64> _resolveForceRefreshAtMillis(const Json& document);
  static QString _resolveForceRefreshEventId(const Json& document, qint64 at);
  static std::optional<QString> _resolveForcedUpdateManifest(const Json& document);
  static std::optional<QString> _resolveForcedUpdateMinVersion(const Json& document);
  static std::optional<double> _toDouble(const Json& value);
  static std::optional<bool> _toBool(const Json& value);
  static qint64 _normalizeEpochMillis(double value);

  // An https address with a host (or, when the settings allow it, plain http to a
  // loopback address).
  bool isAcceptedAddress(const QString& address) const;

 private:
  std::shared_ptr<UserPreferences> m_preferences;
  std::shared_ptr<VlessSubscriptionFetcher> m_fetcher;
  Logger& m_logger;
  RemoteConfigSettings m_settings;
  const Clock& m_clock;
  std::shared_ptr<CancellationToken> m_cancellation;
};

}  // namespace tamrik
