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

  // Avatar lookup through the messenger's channel page.
  QCoro::Task<std::optional<SubscriptionMeta>> enrichMetaWithTelegramAvatar(std::optional<SubscriptionMeta> meta,
                                                                            bool useVpnProxy);
  std::optional<QString> telegramHandle(const QString& link) const;
  static std::optional<QString> extractAvatarFromTelegramHtml(const QString& html);
  static std::optional<QString> normalizeHttpUrl(const std::optional<QString>& value);

  const SubscriptionMetaReader& metaReader() const { return m_reader; }

 private:
  struct CacheEntry {
    VlessSubscriptionPayload payload;
    QList<Server> servers;
    qint64 fetchedAtMs = 0;
  };
  QCoro::Task<VlessSubscriptionPayload> payloadFrom(HttpResponse response, bool avatarProxy);
  QCoro::Task<VlessSubscriptionPayload> tryPlain(const QString& address);
  QCoro::Task<VlessSubscriptionPayload> tryRequestClient(const QString& address, bool useVpnProxy);
  QCoro::Task<VlessSubscriptionPayload> tryHttpClient(const QString& address, bool useVpnProxy);
  QCoro::Task<std::optional<QString>> fetchTelegramAvatarUrl(QString handle, bool useVpnProxy);
  QCoro::Task<QList<Server>> parse(const QString& body) const;

  std::shared_ptr<AppHttpClientProvider> m_provider;
  Options m_options;
  SubscriptionMetaReader m_reader;
  QHash<QString, CacheEntry> m_cache;
};

}  // namespace tamrik
