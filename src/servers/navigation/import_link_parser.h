#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "servers/network/service_hosts.h"

namespace tamrik {

// Decides whether a location the router is asked to open should start a
// subscription import, and gives the normalised https subscription address.
// Pure: no I/O and no logging.
class ImportLinkParser {
 public:
  explicit ImportLinkParser(ServiceHosts hosts = ServiceHosts::defaults());

  std::optional<QString> extract(const QUrl& uri) const;

  // Steps, public for their tests.
  std::optional<QString> normalizeTamrikImport(const QUrl& uri) const;
  std::optional<QString> normalizeManagedUrl(const QUrl& uri) const;
  std::optional<QString> extractManagedTokenFromQuery(const QUrl& uri) const;
  std::optional<QString> buildManagedUrlFromToken(const QString& token) const;
  std::optional<QString> normalizePortalAuthUrl(const QUrl& uri) const;
  std::optional<QString> canonicalManagedSubscriptionHost(const QString& host) const;
  static QString cleanImportCandidate(const QString& text);

  const ServiceHosts& hosts() const { return m_hosts; }

 private:
  ServiceHosts m_hosts;
};

}  // namespace tamrik
