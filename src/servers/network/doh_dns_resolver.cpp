/*
 * Resolves host names with a cache in front, the system resolver next and the DNS-over-HTTPS
 * endpoints last. lookup normalises the name and returns a cached answer younger than
 * kCacheLifetime. Otherwise it tries the injected or default system look-up, then each endpoint in
 * order for as long as nothing has been found. Whatever it ends with, including an empty list,
 * goes to save, which keeps at most kMaxEntries names and drops the earliest inserted first. Every
 * step turns errors and time-outs into the empty list.
 */
#include "servers/network/doh_dns_resolver.h"

#include <QCoro/QCoroSignal>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrlQuery>
#include <memory>

#include "common/async.h"
#include "common/text.h"
#include "servers/network/http_transport.h"

namespace tamrik {

QList<DohEndpoint> DohDnsResolver::defaultEndpoints() {
  return {{QStringLiteral("https://1.1.1.1/dns-query")},
          {QStringLiteral("https://dns.google/resolve")},
          {QStringLiteral("https://dns.quad9.net:5053/dns-query")},
          {QStringLiteral("https://dns.adguard-dns.com/dns-query")}};
}

DohDnsResolver::DohDnsResolver(QList<DohEndpoint> endpoints, const Clock* clock, SystemLookup systemLookup)
    : m_endpoints(std::move(endpoints)),
      m_clock(clock ? clock : &SystemClock::instance()),
      m_systemLookup(std::move(systemLookup)) {}

// The callback holds State through a shared pointer, so a late answer after a time-out still
// writes to live memory. done skips the wait when the callback has already run and tells an answer
// apart from a time-out.
QCoro::Task<QList<QHostAddress>> systemHostLookup(const QString& host, std::chrono::milliseconds limit) {
  struct State {
    detail::Latch latch;
    QList<QHostAddress> addresses;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  const int id = QHostInfo::lookupHost(host, &state->latch, [state](const QHostInfo& info) {
    if (info.error() == QHostInfo::NoError) state->addresses = info.addresses();
    state->done = true;
    emit state->latch.fired();
  });
  if (!state->done) co_await qCoro(&state->latch, &detail::Latch::fired, limit);
  if (!state->done) {
    QHostInfo::abortHostLookup(id);
    co_return QList<QHostAddress>{};
  }
  QList<QHostAddress> addresses = state->addresses;
  co_return addresses;
}

QCoro::Task<QList<QHostAddress>> DohDnsResolver::lookup(QString host) {
  const QString key = trimText(host).toLower();
  if (key.isEmpty()) co_return QList<QHostAddress>{};
  const auto cached = m_cache.constFind(key);
  // For example, an entry saved at 1000 ms is still served at 120999 ms and is looked up again
  // from 121000 ms.
  if (cached != m_cache.constEnd() && m_clock->nowMs() - cached->savedAtMs < kCacheLifetime.count()) {
    QList<QHostAddress> copy = cached->addresses;  // co_return would move out of the cache
    co_return copy;
  }
  QList<QHostAddress> result;
  try {
    result = co_await lookupSystem(key);
  } catch (...) {
    // No addresses from the system: the resolvers over HTTPS are asked next.
    result.clear();
  }
  // Endpoints are asked one at a time, stopping at the first that gives any address.
  for (const auto& endpoint : m_endpoints) {
    if (!result.isEmpty()) break;
    result = co_await lookupDoh(key, endpoint);
  }
  // Failures are kept too: a host that cannot be resolved must not make every
  // request in the next two minutes wait for four endpoints again.
  save(key, result);
  co_return result;
}

QCoro::Task<QList<QHostAddress>> DohDnsResolver::lookupSystem(const QString& host) {
  if (m_systemLookup) {
    try {
      co_return co_await withTimeout(m_systemLookup(host), kSystemLookupLimit);
    } catch (...) {
      // No addresses is the lookup's answer; the caller asks the resolvers over HTTPS.
      co_return QList<QHostAddress>{};
    }
  }
  // Without an injected look-up, the time limit is applied inside systemHostLookup.
  co_return co_await systemHostLookup(host, kSystemLookupLimit);
}

QCoro::Task<QList<QHostAddress>> DohDnsResolver::lookupDoh(const QString& host, const DohEndpoint& endpoint) {
  QList<QHostAddress> out;
  try {
    QUrl url(endpoint.address);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("name"), host);
    // Only A records are requested, so addresses from this path are IPv4.
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("A"));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("accept", "application/dns-json, application/json");
    HttpLimits limits;
    limits.connect = kDohLimit;
    limits.head = kDohLimit;
    limits.inactivity = kDohLimit;
    // The overall limit is twice the per-phase limit, so a single query can take up to 12 s.
    limits.overall = 2 * kDohLimit;
    limits.maxBodyBytes = kMaxDohBodyBytes;
    // A fresh manager per query, gone when the query ends.
    auto manager = std::make_unique<QNetworkAccessManager>();
    const HttpResponse response = co_await performGet(manager.get(), request, limits);
    if (!response.isSuccess()) co_return out;
    const auto text = decodeUtf8Strict(response.body);
    if (!text) co_return out;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject() || !doc.object().value(QStringLiteral("Answer")).isArray()) co_return out;
    for (const auto& element : doc.object().value(QStringLiteral("Answer")).toArray()) {
      if (!element.isObject()) continue;
      const QJsonValue data = element.toObject().value(QStringLiteral("data"));
      if (data.isUndefined() || data.isNull()) continue;
      // Data that is not a string is converted through QVariant. A value that is not an address
      // literal, such as a host name, is dropped by extractIp.
      const QString textForm = trimText(data.isString() ? data.toString() : data.toVariant().toString());
      if (textForm.isEmpty()) continue;
      if (auto ip = extractIp(textForm)) out.append(*ip);
    }
  } catch (...) {
    // An answer that cannot be read holds no addresses.
    out.clear();
  }
  co_return out;
}

std::optional<QHostAddress> DohDnsResolver::extractIp(const QString& text) {
  QHostAddress address;
  if (!address.setAddress(trimText(text))) return std::nullopt;
  return address;
}

void DohDnsResolver::save(const QString& key, const QList<QHostAddress>& addresses) {
  // Order follows first insertion, not the latest refresh, so a key that is saved again is still
  // evicted in its original turn.
  if (!m_cache.contains(key)) m_order.append(key);  // a refreshed key keeps its place
  m_cache.insert(key, DnsCacheEntry{addresses, m_clock->nowMs()});
  while (m_order.size() > kMaxEntries) m_cache.remove(m_order.takeFirst());
}

}  // namespace tamrik
