#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "common/cancellation.h"
#include "common/clock.h"
#include "common/log.h"
#include "servers/models/server.h"
#include "servers/models/subscription_meta.h"
#include "servers/network/address_guard.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/subscription/subscription_meta_reader.h"
#include "servers/subscription/subscription_remote_info.h"

namespace tamrik {

struct VlessSubscriptionPayload {
  QString body;
  std::optional<SubscriptionRemoteInfo> remoteInfo;
  std::optional<SubscriptionMeta> meta;
  // The metadata of the headers and the body has been read: `meta` is the whole
  // answer, none included, and the body need not be read for it again.
  bool metaRead = false;
};

struct SubscriptionFetchResult {
  VlessSubscriptionPayload payload;
  QList<Server> servers;
};

class VlessSubscriptionFetcher {
 public:
  virtual ~VlessSubscriptionFetcher() = default;
  virtual QCoro::Task<SubscriptionFetchResult> fetch(QString address, bool useVpnProxy = false) = 0;
  virtual std::optional<SubscriptionMeta> extractMetaFromPayload(const QString& body) const = 0;
};

// Downloads a subscription with up to five attempts over three kinds of client,
// decodes it, reads its metadata and avatar, parses its servers and keeps results
// with servers for 600 s.
class HttpVlessSubscriptionFetcher : public VlessSubscriptionFetcher {
 public:
  using ServerParser = std::function<QList<Server>(const QString&)>;

  static constexpr qint64 kCacheLifetimeMs = 600'000;
  static inline const HeaderList kDownloadHeaders = {
      {"user-agent", "v2rayNG/1.8.5"}, {"connection", "keep-alive"}, {"accept-encoding", "gzip, deflate"}};

  struct Options {
    TelegramHosts telegram;
    const Clock* clock = &SystemClock::instance();
    Logger* logger = &NullLogger::instance();
    ServerParser parseServers;  // VlessImport::parseServers when empty
    HttpLimits limits;          // per attempt
    std::chrono::milliseconds avatarConnect{6000};
    std::chrono::milliseconds avatarRead{8000};
    qsizetype maxAvatarPageBytes = 2 * 1024 * 1024;
    // Once cancelled, every request in flight is aborted and no new attempt
    // starts: the fetch fails with CancelledError.
    std::shared_ptr<CancellationToken> cancellation;
    // One limit for the whole fetch, provider links included: when it passes,
    // the attempts still running are aborted and the fetch fails with TimeoutError.
    std::chrono::milliseconds deadline{90000};
    // Judges redirects and provider links; one with the built-in rules when empty.
    std::shared_ptr<const InternalAddressGuard> addressGuard;
  };

  HttpVlessSubscriptionFetcher(std::shared_ptr<AppHttpClientProvider> provider, Options options);
  explicit HttpVlessSubscriptionFetcher(std::shared_ptr<AppHttpClientProvider> provider)
      : HttpVlessSubscriptionFetcher(std::move(provider), Options{}) {}

  QCoro::Task<SubscriptionFetchResult> fetch(QString address, bool useVpnProxy = false) override;
  std::optional<SubscriptionMeta> extractMetaFromPayload(const QString& body) const override {
    return m_reader.extractMetaFromPayload(body);
  }

  QCoro::Task<VlessSubscriptionPayload> fetchWithFallback(QString address, bool useVpnProxy);
  static QStringList extractProviderUrls(const QString& text);

  // Avatar lookup through the messenger's channel page; aborted when the token
  // (the fetcher's own when none) is cancelled.
  QCoro::Task<std::optional<SubscriptionMeta>> enrichMetaWithTelegramAvatar(
      std::optional<SubscriptionMeta> meta, bool useVpnProxy, std::shared_ptr<CancellationToken> cancellation = {});
  std::optional<QString> telegramHandle(const QString& link) const;
  static std::optional<QString> extractAvatarFromTelegramHtml(const QString& html);
  static std::optional<QString> normalizeHttpUrl(const std::optional<QString>& value);

  const SubscriptionMetaReader& metaReader() const { return m_reader; }

 private:
  // The body as it came over the wire (compressed when it came so) instead of
  // its decoded text, and servers only when they are not the body's own (found
  // through provider links): a hit decodes and parses the body again, so a
  // result of 100 000 servers is not held twice for ten minutes.
  struct CacheEntry {
    QByteArray wireBody;
    std::optional<QString> contentEncoding;
    std::optional<SubscriptionRemoteInfo> remoteInfo;
    std::optional<SubscriptionMeta> meta;
    bool metaRead = false;
    std::optional<QList<Server>> servers;
    qint64 fetchedAtMs = 0;
  };
  // One download of a fetch: the fetch's token, and for a provider link the
  // address whose answer named it.
  struct Run {
    std::shared_ptr<CancellationToken> token;
    std::optional<QUrl> linkedFrom;
  };
  struct Downloaded {
    VlessSubscriptionPayload payload;
    QUrl servedFrom;  // after redirects
    QByteArray wireBody;
    std::optional<QString> contentEncoding;
  };
  QCoro::Task<SubscriptionFetchResult> fromCache(CacheEntry entry) const;
  QCoro::Task<SubscriptionFetchResult> fetchWithin(QString address, bool useVpnProxy,
                                                   std::shared_ptr<CancellationToken> token);
  QCoro::Task<Downloaded> download(QString address, bool useVpnProxy, Run run);
  QCoro::Task<> refuseInternalLink(std::optional<QUrl> linkedFrom, QUrl url, bool proxied) const;
  QCoro::Task<VlessSubscriptionPayload> payloadFrom(HttpResponse response, bool avatarProxy,
                                                    std::shared_ptr<CancellationToken> token);
  QCoro::Task<Downloaded> tryPlain(const QString& address, const Run& run);
  QCoro::Task<Downloaded> tryRequestClient(const QString& address, bool useVpnProxy, const Run& run);
  QCoro::Task<Downloaded> tryHttpClient(const QString& address, bool useVpnProxy, const Run& run);
  QCoro::Task<std::optional<QString>> fetchTelegramAvatarUrl(QString handle, bool useVpnProxy,
                                                             std::shared_ptr<CancellationToken> token);
  QCoro::Task<QList<Server>> parse(const QString& body) const;

  std::shared_ptr<AppHttpClientProvider> m_provider;
  Options m_options;
  SubscriptionMetaReader m_reader;
  QHash<QString, CacheEntry> m_cache;
};

}  // namespace tamrik
