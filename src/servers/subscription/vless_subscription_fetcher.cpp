/*
 * Downloads a subscription address, decodes the body and reads its metadata, traffic header and
 * avatar, then parses servers on a worker thread. fetch first consults a per-address cache. On a
 * miss it runs fetchWithin under one deadline. fetchWithin calls download, which tries several
 * client kinds in turn; each attempt builds its payload through payloadFrom. When the body yields
 * no servers, up to three provider links found in it are downloaded the same way and their servers
 * merged. Successful results with servers are cached in m_cache, the only state shared between
 * fetches.
 */
#include "servers/subscription/vless_subscription_fetcher.h"

#include <QRegularExpression>
#include <stdexcept>

#include "common/async.h"
#include "common/off_thread.h"
#include "common/text.h"
#include "servers/import/worker/parse_off_thread.h"
#include "servers/network/http_errors.h"
#include "servers/network/url_text.h"
#include "servers/subscription/body_decoder.h"
#include "servers/subscription/meta_text.h"

namespace tamrik {

namespace {

const QString kSource = QStringLiteral("SubscriptionFetcher");
// The accepted names under which a provider sends the traffic header.
const QStringList kRemoteInfoHeaders = {"subscription-userinfo", "subscription-user-info", "x-subscription-userinfo",
                                        "x-subscription-user-info"};
// At most this many provider links are followed per fetch. Links beyond the third are ignored.
constexpr int kMaxProviderLinks = 3;

// Renders the proxy choice in attempt labels, as in "request(proxy=true)".
QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

HttpVlessSubscriptionFetcher::HttpVlessSubscriptionFetcher(std::shared_ptr<AppHttpClientProvider> provider,
                                                           Options options)
    : m_provider(std::move(provider)),
      m_options(std::move(options)),
      m_reader(m_options.telegram, m_options.clock) {
  // Without a guard of its own, the fetcher builds one with built-in rules. The same guard is then
  // placed in the per-attempt limits, so the attempts that pass limits to their client judge
  // redirects by it too.
  if (!m_options.addressGuard) m_options.addressGuard = std::make_shared<InternalAddressGuard>();
  m_options.limits.addressGuard = m_options.addressGuard;
}

QCoro::Task<QList<Server>> HttpVlessSubscriptionFetcher::parse(const QString& body) const {
  // On a worker thread: a body of megabytes must not freeze the window.
  co_return co_await parseServersOffThread(body, m_options.parseServers);
}

QCoro::Task<SubscriptionFetchResult> HttpVlessSubscriptionFetcher::fetch(QString address, bool useVpnProxy) {
  // Trimming first makes " a " and "a" share one cache entry.
  address = trimText(address);
  if (address.isEmpty()) throw std::invalid_argument("Subscription URL is empty");
  throwIfCancelled(m_options.cancellation);
  const qint64 now = m_options.clock->nowMs();
  // A hit needs an age strictly under 600000 ms: fetched at 1000, it hits at 600999 and misses at
  // 601000. Stale entries are not removed here; the next successful fetch overwrites them.
  if (const auto it = m_cache.constFind(address); it != m_cache.constEnd() && now - it->fetchedAtMs < kCacheLifetimeMs) {
    // The entry is copied before any suspension, since another fetch may insert into m_cache
    // meanwhile and invalidate the iterator.
    const CacheEntry kept = *it;
    auto reading = fromCache(kept);
    SubscriptionFetchResult cached = co_await std::move(reading);
    co_return cached;
  }
  const DeadlineScope scope(m_options.cancellation, m_options.deadline);
  try {
    co_return co_await fetchWithin(address, useVpnProxy, scope.token());
  } catch (const CancelledError&) {
    // A cancellation that did not come from the deadline belongs to the caller and passes through
    // unchanged. Only an expired scope becomes a TimeoutError below.
    if (!scope.expired()) throw;
  }
  const QString text = QStringLiteral("Subscription download took too long (") + redactUrl(address) + u')';
  m_options.logger->warn(text, kSource);
  throw TimeoutError(scope.limit(), text);
}

QCoro::Task<SubscriptionFetchResult> HttpVlessSubscriptionFetcher::fromCache(CacheEntry entry) const {
  // The wire bytes and encoding are captured by value, so the worker never touches the cache.
  std::function<QString()> decode = [wire = entry.wireBody, encoding = entry.contentEncoding] {
    return decodeSubscriptionBody(wire, encoding);
  };
  auto decoding = runOffThread(std::move(decode));
  SubscriptionFetchResult result;
  result.payload.body = co_await std::move(decoding);
  result.payload.remoteInfo = entry.remoteInfo;
  result.payload.meta = entry.meta;
  result.payload.metaRead = entry.metaRead;
  // Stored servers exist only for results found through provider links; otherwise the cached body
  // is parsed again to get them.
  if (entry.servers) {
    result.servers = *entry.servers;
  } else {
    result.servers = co_await parse(result.payload.body);
  }
  co_return result;
}

QCoro::Task<SubscriptionFetchResult> HttpVlessSubscriptionFetcher::fetchWithin(QString address, bool useVpnProxy,
                                                                              std::shared_ptr<CancellationToken> token) {
  // The first download has no linkedFrom, so refuseInternalLink lets it through unchecked.
  const Run typed{token, std::nullopt};
  const Downloaded first = co_await download(address, useVpnProxy, typed);
  VlessSubscriptionPayload payload = first.payload;
  // The provider link whose body leads, when the servers came through links.
  std::optional<Downloaded> lead;
  QList<Server> servers = co_await parse(payload.body);
  // Provider links are only looked for when the body itself parses to no servers.
  if (servers.isEmpty()) {
    // Looking through the whole body (and its base64 reading) is a worker's job.
    std::function<QStringList()> findLinks = [body = payload.body, address] {
      QStringList out;
      for (const QString& c : extractProviderUrls(body))
        if (c != address && out.size() < kMaxProviderLinks) out.append(c);
      return out;
    };
    auto finding = runOffThread(std::move(findLinks));
    const QStringList candidates = co_await std::move(finding);
    QList<Server> merged;
    QHash<QString, qsizetype> position;
    for (const QString& candidate : candidates) {
      throwIfCancelled(token);
      try {
        // linkedFrom is where the first body was actually served from after redirects, so the
        // guard judges the step from that address.
        const Run linked{token, first.servedFrom};
        const Downloaded downloaded = co_await download(candidate, useVpnProxy, linked);
        const VlessSubscriptionPayload& found = downloaded.payload;
        const QList<Server> more = co_await parse(found.body);
        // A link that yields no servers cannot become the lead.
        if (more.isEmpty()) continue;
        if (!lead) lead = downloaded;
        for (const Server& s : more) {
          // Merging example: link A gives ids x and y, link B gives a newer y and z; merged is x,
          // B's y, z.
          if (const auto p = position.constFind(s.id); p != position.constEnd()) {
            merged[*p] = s;  // a later duplicate replaces the value, keeps the place
          } else {
            position.insert(s.id, merged.size());
            merged.append(s);
          }
        }
      } catch (...) {
        m_options.logger->warn(QStringLiteral("Provider link failed: ") + redactUrl(candidate), kSource);
      }
    }
    if (lead && !merged.isEmpty()) {
      const VlessSubscriptionPayload& led = lead->payload;
      // The lead's body and metaRead are taken; its traffic info and meta fall back to the first
      // download's when the lead has none.
      payload = VlessSubscriptionPayload{led.body, led.remoteInfo ? led.remoteInfo : payload.remoteInfo,
                                         led.meta ? led.meta : payload.meta, led.metaRead};
      servers = merged;
    } else {
      lead.reset();
    }
  }
  // A cancelled fetch may have lost attempts along the way: its result is not used.
  throwIfCancelled(token);
  // A result without servers is not kept: a retry after the provider fixed its
  // page must download again.
  if (!servers.isEmpty()) {
    // The cache keeps the wire body whose servers were used. The server list is stored only for a
    // lead, because the first body would parse to nothing.
    const Downloaded& body = lead ? *lead : first;
    m_cache.insert(address, CacheEntry{body.wireBody, body.contentEncoding, payload.remoteInfo, payload.meta,
                                       payload.metaRead, lead ? std::optional<QList<Server>>(servers) : std::nullopt,
                                       m_options.clock->nowMs()});
  }
  co_return SubscriptionFetchResult{payload, servers};
}

QCoro::Task<VlessSubscriptionPayload> HttpVlessSubscriptionFetcher::fetchWithFallback(QString address,
                                                                                     bool useVpnProxy) {
  // This runs under the fetcher's own token, without the deadline scope or the cache, and returns
  // the first attempt's payload without parsing servers.
  const Run run{m_options.cancellation, std::nullopt};
  const Downloaded downloaded = co_await download(std::move(address), useVpnProxy, run);
  co_return downloaded.payload;
}

QCoro::Task<HttpVlessSubscriptionFetcher::Downloaded> HttpVlessSubscriptionFetcher::download(QString address,
                                                                                             bool useVpnProxy,
                                                                                             Run run) {
  QStringList attempts;
  auto record = [&attempts](const QString& label, const std::exception_ptr& e) {
    attempts.append(label + QStringLiteral(": ") + errorKindName(e) + QStringLiteral(": ") + errorMessage(e));
  };
  throwIfCancelled(run.token);
  try {
    // Attempt order: plain, then for each proxy flag a request-client and an HTTP-client attempt.
    // With useVpnProxy that makes five attempts (proxy true, then false); without it, three. The
    // first success returns.
    co_return co_await tryPlain(address, run);
  } catch (...) {
    record(QStringLiteral("plain"), std::current_exception());
  }
  // The proxied pass comes first, and the unproxied pass is added only when a proxy was asked for.
  std::vector<bool> flags{useVpnProxy};
  if (useVpnProxy) flags.push_back(false);
  for (bool f : flags) {
    throwIfCancelled(run.token);
    try {
      co_return co_await tryRequestClient(address, f, run);
    } catch (...) {
      record(QStringLiteral("request(proxy=") + flag(f) + u')', std::current_exception());
    }
    throwIfCancelled(run.token);
    try {
      co_return co_await tryHttpClient(address, f, run);
    } catch (...) {
      record(QStringLiteral("http(proxy=") + flag(f) + u')', std::current_exception());
    }
  }
  // Checking again here reports a cancelled fetch as CancelledError instead of folding it into the
  // AppError listing the attempts.
  throwIfCancelled(run.token);
  const QString text = QStringLiteral("Unable to fetch subscription. Attempts: ") + attempts.join(QStringLiteral(", "));
  m_options.logger->warn(QStringLiteral("Subscription download failed: ") + redactUrl(address), kSource, text);
  throw AppError(text);
}

QCoro::Task<> HttpVlessSubscriptionFetcher::refuseInternalLink(std::optional<QUrl> linkedFrom, QUrl url,
                                                               bool proxied) const {
  // Only provider links are judged; the address the user gave is not.
  if (!linkedFrom) co_return;
  // Through the core the name is resolved inside the tunnel: only literals count.
  const bool allowed = co_await m_options.addressGuard->allowsStep(*linkedFrom, url, !proxied);
  if (!allowed) {
    throw NetworkError(QStringLiteral("Link to an internal address refused (") + redactUrl(url.toString()) + u')');
  }
}

QCoro::Task<VlessSubscriptionPayload> HttpVlessSubscriptionFetcher::payloadFrom(
    HttpResponse response, bool avatarProxy, std::shared_ptr<CancellationToken> token) {
  // Inflating and decoding the body and reading its top lines for metadata take
  // time that grows with the body: a worker does them.
  struct Read {
    QString body;
    std::optional<SubscriptionMeta> meta;
  };
  // The reader is copied into the closure, so the worker never reaches the fetcher itself.
  std::function<Read()> readBody = [bytes = response.body, encoding = response.header(QStringLiteral("content-encoding")),
                                    reader = m_reader] {
    Read read;
    read.body = decodeSubscriptionBody(bytes, encoding);
    read.meta = reader.extractMetaFromPayload(read.body);
    return read;
  };
  auto reading = runOffThread(std::move(readBody));
  Read read = co_await std::move(reading);
  VlessSubscriptionPayload payload;
  payload.body = std::move(read.body);
  if (const auto value = headerValue(response.headers, kRemoteInfoHeaders)) {
    const auto info = SubscriptionRemoteInfo::fromSubscriptionHeader(*value);
    // A header with no readable numbers leaves remoteInfo empty instead of an all-empty struct.
    if (!info.isEmpty()) payload.remoteInfo = info;
  }
  // The traffic info is passed so a relative expiry it carries can be resolved into the metadata.
  const auto meta = m_reader.parseMetaFromHeadersAndBodyMeta(response.headers, read.meta, payload.remoteInfo);
  // The avatar page goes through the same proxy choice as this attempt, and is aborted with the
  // fetch's token.
  payload.meta = co_await enrichMetaWithTelegramAvatar(meta, avatarProxy, std::move(token));
  // metaRead is set even when meta ends up empty: "nothing found" is a complete answer.
  payload.metaRead = true;
  co_return payload;
}

QCoro::Task<HttpVlessSubscriptionFetcher::Downloaded> HttpVlessSubscriptionFetcher::tryPlain(const QString& address,
                                                                                             const Run& run) {
  // No interceptor and the platform's own proxy settings.
  const QUrl url(address);
  // The plain attempt uses no proxy, so the guard judges names that resolve locally as well as
  // literals.
  co_await refuseInternalLink(run.linkedFrom, url, false);
  LowLevelHttpClient client(m_options.limits.connect, ProxyChoice::platformDefault);
  // OnCancel closes the client when the token fires mid-request. On the normal path it is closed
  // explicitly once the response is in.
  const OnCancel abort(run.token, [&client] { client.close(); });
  const HttpResponse response = co_await client.get(url, kDownloadHeaders, m_options.limits);
  client.close();
  // A non-success status fails this attempt and is recorded, letting the next client kind try.
  if (!response.isSuccess()) throw HttpError(response.status, redactUrl(address));
  VlessSubscriptionPayload payload = co_await payloadFrom(response, false, run.token);
  co_return Downloaded{std::move(payload), response.url, response.body, response.header(QStringLiteral("content-encoding"))};
}

QCoro::Task<HttpVlessSubscriptionFetcher::Downloaded> HttpVlessSubscriptionFetcher::tryRequestClient(
    const QString& address, bool useVpnProxy, const Run& run) {
  const QUrl target(address);
  co_await refuseInternalLink(run.linkedFrom, target, useVpnProxy);
  // This client carries the download headers as defaults and enforces the same body cap and guard
  // as the other kinds.
  auto client = m_provider->createRequestClient({.connectTimeout = m_options.limits.connect,
                                                 .defaultHeaders = kDownloadHeaders,
                                                 .readTimeout = m_options.limits.inactivity,
                                                 .useVpnProxy = useVpnProxy,
                                                 .maxBodyBytes = m_options.limits.maxBodyBytes,
                                                 .addressGuard = m_options.addressGuard});
  const OnCancel abort(run.token, [&client] { client->close(); });
  const HttpResponse response = co_await client->get(target);
  client->close();
  VlessSubscriptionPayload payload = co_await payloadFrom(response, useVpnProxy, run.token);
  co_return Downloaded{std::move(payload), response.url, response.body, response.header(QStringLiteral("content-encoding"))};
}

QCoro::Task<HttpVlessSubscriptionFetcher::Downloaded> HttpVlessSubscriptionFetcher::tryHttpClient(
    const QString& address, bool useVpnProxy, const Run& run) {
  // Only this attempt parses strictly: an address QUrl rejects fails here with FormatError,
  // recorded like any other attempt.
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid()) throw FormatError(QStringLiteral("Invalid subscription address (") + redactUrl(address) + u')');
  co_await refuseInternalLink(run.linkedFrom, url, useVpnProxy);
  auto client = m_provider->createHttpClient(m_options.limits.connect, useVpnProxy);
  const OnCancel abort(run.token, [&client] { client->close(); });
  const HttpResponse response = co_await client->get(url, kDownloadHeaders, m_options.limits);
  client->close();
  if (!response.isSuccess()) throw HttpError(response.status, redactUrl(address));
  VlessSubscriptionPayload payload = co_await payloadFrom(response, useVpnProxy, run.token);
  co_return Downloaded{std::move(payload), response.url, response.body, response.header(QStringLiteral("content-encoding"))};
}

QStringList HttpVlessSubscriptionFetcher::extractProviderUrls(const QString& text) {
  // The match stops at whitespace, quotes and angle brackets, so links embedded in HTML or JSON
  // are cut at their delimiter.
  static const QRegularExpression link(QStringLiteral("https?://[^\\s\"<>]+"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
  QStringList out;
  auto collect = [&out](const QString& source) {
    auto it = link.globalMatch(source);
    while (it.hasNext()) {
      const QString cleaned = cleanUrlCandidate(it.next().captured(0));
      if (!cleaned.isEmpty() && !out.contains(cleaned)) out.append(cleaned);
    }
  };
  // Links are collected from the whole text, its base64 decoding, each trimmed line, and each
  // line's own base64 decoding. Duplicates are dropped and the first appearance keeps its place.
  collect(text);
  if (const auto decoded = decodeBase64TextLenient(text); decoded && !trimText(*decoded).isEmpty()) collect(*decoded);
  static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
  for (const QString& raw : text.split(lineBreaks)) {
    const QString line = trimText(raw);
    if (line.isEmpty()) continue;
    collect(line);
    if (const auto decoded = decodeBase64TextLenient(line); decoded && !trimText(*decoded).isEmpty()) collect(*decoded);
  }
  return out;
}

// ---- avatar lookup ----

std::optional<QString> HttpVlessSubscriptionFetcher::normalizeHttpUrl(const std::optional<QString>& value) {
  const auto decoded = decodeMetaText(value);
  if (!decoded) return std::nullopt;
  const QString cleaned = cleanUrlCandidate(*decoded);
  if (cleaned.isEmpty()) return std::nullopt;
  QUrl url(cleaned, QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  // Only http or https addresses with a host survive.
  if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) return std::nullopt;
  url.setFragment(QString());
  return QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded));
}

std::optional<QString> HttpVlessSubscriptionFetcher::telegramHandle(const QString& link) const {
  const QUrl url(link, QUrl::TolerantMode);
  if (!url.isValid()) return std::nullopt;
  const QString host = url.host().toLower();
  bool known = false;
  for (const QString& h : m_options.telegram.all()) known = known || host == h || host.endsWith(u'.' + h);
  if (!known) return std::nullopt;
  const QStringList segments = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
  if (segments.isEmpty()) return std::nullopt;
  QString candidate = segments.first();
  // For a preview path "/s/chan", the second segment "chan" is the handle.
  if (candidate.compare(QStringLiteral("s"), Qt::CaseInsensitive) == 0 && segments.size() > 1) candidate = segments.at(1);
  candidate = trimText(candidate);
  if (candidate.startsWith(u'@')) candidate.remove(0, 1);
  // The handle must be at least three characters of letters, digits or underscore, so "ab" or
  // "a-b" yields none.
  static const QRegularExpression handle(QStringLiteral("^[A-Za-z0-9_]{3,}$"));
  if (!handle.match(candidate).hasMatch()) return std::nullopt;
  return candidate;
}

std::optional<QString> HttpVlessSubscriptionFetcher::extractAvatarFromTelegramHtml(const QString& html) {
  // The patterns are tried in order, and the first whose address normalises wins. Each expects its
  // property or class attribute before content or src.
  static const QRegularExpression patterns[] = {
      QRegularExpression(QStringLiteral("<meta[^>]*property=[\"']og:image[\"'][^>]*content=[\"']([^\"']*)"),
                         QRegularExpression::CaseInsensitiveOption),
      QRegularExpression(QStringLiteral("<meta[^>]*property=[\"']twitter:image[\"'][^>]*content=[\"']([^\"']*)"),
                         QRegularExpression::CaseInsensitiveOption),
      QRegularExpression(
          QStringLiteral("<img[^>]*class=[\"'][^\"']*tgme_page_photo_image[^\"']*[\"'][^>]*src=[\"']([^\"']*)"),
          QRegularExpression::CaseInsensitiveOption),
  };
  for (const auto& pattern : patterns) {
    const auto m = pattern.match(html);
    if (!m.hasMatch()) continue;
    QString address = m.captured(1);
    // Attribute values come HTML-escaped, so the common entities are turned back before the
    // address is checked.
    address.replace(QStringLiteral("&amp;"), QStringLiteral("&"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    if (auto normalized = normalizeHttpUrl(address)) return normalized;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> HttpVlessSubscriptionFetcher::fetchTelegramAvatarUrl(
    QString handle, bool useVpnProxy, std::shared_ptr<CancellationToken> token) {
  try {
    HeaderList pageHeaders;
    pageHeaders.append({QByteArray("user-agent"), QByteArray("v2rayNG/1.8.5")});
    pageHeaders.append({QByteArray("accept"), QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8")});
    HeaderList extra;
    extra.append({QByteArray("accept-encoding"), QByteArray("gzip, deflate")});
    auto client = m_provider->createRequestClient(
        {.connectTimeout = m_options.avatarConnect,
         .defaultHeaders = pageHeaders,
         .readTimeout = m_options.avatarRead,
         .useVpnProxy = useVpnProxy,
         .maxBodyBytes = m_options.maxAvatarPageBytes,
         .addressGuard = m_options.addressGuard});
    const OnCancel abort(token, [&client] { client->close(); });
    // The page address is pageBaseUrl, a slash, and the handle.
    const QUrl page(m_options.telegram.pageBaseUrl + u'/' + handle);
    QCoro::Task<HttpResponse> fetch = client->get(page, extra);
    const HttpResponse response =
        co_await withTimeout(std::move(fetch), m_options.avatarConnect + 2 * m_options.avatarRead);
    client->close();
    if (response.body.size() > m_options.maxAvatarPageBytes) co_return std::nullopt;
    const QString body = decodeSubscriptionBody(response.body, response.header(QStringLiteral("content-encoding")));
    // The size is checked again after decoding, since a compressed page can inflate past the limit
    // its wire bytes kept.
    if (trimText(body).isEmpty() || body.size() > m_options.maxAvatarPageBytes) co_return std::nullopt;
    co_return extractAvatarFromTelegramHtml(body);
  } catch (...) {
    // An avatar is extra: a page that cannot be had leaves the subscription without one.
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<SubscriptionMeta>> HttpVlessSubscriptionFetcher::enrichMetaWithTelegramAvatar(
    std::optional<SubscriptionMeta> meta, bool useVpnProxy, std::shared_ptr<CancellationToken> cancellation) {
  // Without a token of its own, the lookup follows the fetcher's cancellation.
  if (!cancellation) cancellation = m_options.cancellation;
  if (!meta) co_return std::nullopt;
  auto m = meta->normalized();
  if (!m) co_return std::nullopt;
  // An avatar the provider gave itself wins, and no page is fetched.
  if (const auto avatar = normalizeHttpUrl(m->avatarUrl)) {
    co_return m->copyWith({.avatarUrl = *avatar}).normalized();
  }
  // Each failed step from here returns the normalised meta unchanged, without an avatar.
  const auto link = m_reader.normalizeTelegramLink(m->telegramUrl);
  if (!link) co_return m;
  const QUrl parsed(*link, QUrl::TolerantMode);
  if (parsed.host().isEmpty()) co_return m;
  const auto handle = telegramHandle(*link);
  if (!handle) co_return m;
  auto chosen = co_await fetchTelegramAvatarUrl(*handle, useVpnProxy, cancellation);
  if (!chosen) {
    // When the page gives no image, the avatar falls back to a userpic address built from the
    // short host and the handle.
    chosen = QStringLiteral("https://") + m_options.telegram.shortHost + QStringLiteral("/i/userpic/320/") + *handle +
             QStringLiteral(".jpg");
  }
  co_return m->copyWith({.avatarUrl = *chosen}).normalized();
}

}  // namespace tamrik
