#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

#include "common/clock.h"

namespace tamrik {

struct DohEndpoint {
  QString address;  // a DNS-over-HTTPS JSON endpoint; its query is replaced per lookup
};

struct DnsCacheEntry {
  QList<QHostAddress> addresses;
  qint64 savedAtMs = 0;
};

// Resolves host names through the system resolver and, when that finds nothing,
// public DNS-over-HTTPS JSON endpoints; answers (empty ones too) are kept for 120 s.
// Its only use is the resolved-address header of the request client.
class DohDnsResolver {
 public:
  using SystemLookup = std::function<QCoro::Task<QList<QHostAddress>>(const QString& host)>;

  static constexpr std::chrono::milliseconds kCacheLifetime{120'000};
  static constexpr int kMaxEntries = 256;
  static constexpr std::chrono::milliseconds kSystemLookupLimit{5000};
  static constexpr std::chrono::milliseconds kDohLimit{6000};
  static constexpr qsizetype kMaxDohBodyBytes = 64 * 1024;

  // Cloudflare, Google, Quad9, AdGuard.
  static QList<DohEndpoint> defaultEndpoints();

  explicit DohDnsResolver(QList<DohEndpoint> endpoints = defaultEndpoints(),
                          const Clock* clock = &SystemClock::instance(), SystemLookup systemLookup = {});

  // Never fails: any failure gives the empty list.
  QCoro::Task<QList<QHostAddress>> lookup(QString host);

  QCoro::Task<QList<QHostAddress>> lookupSystem(const QString& host);
  QCoro::Task<QList<QHostAddress>> lookupDoh(const QString& host, const DohEndpoint& endpoint);
  static std::optional<QHostAddress> extractIp(const QString& text);
  void save(const QString& key, const QList<QHostAddress>& addresses);

  // The cache in insertion order (for tests and diagnostics).
  QStringList cachedKeys() const { return m_order; }
  const QList<DohEndpoint>& endpoints() const { return m_endpoints; }

 private:
  QList<DohEndpoint> m_endpoints;
  const Clock* m_clock;
  SystemLookup m_systemLookup;
  QStringList m_order;
  QHash<QString, DnsCacheEntry> m_cache;
};

// QHostInfo with a time limit; failure or time-out gives the empty list.
QCoro::Task<QList<QHostAddress>> systemHostLookup(const QString& host, std::chrono::milliseconds limit);

}  // namespace tamrik
