#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "servers/network/service_hosts.h"

namespace tamrik::controller {

// Query parameters in their order, names and values decoded once.
using QueryParams = QList<QPair<QString, QString>>;
QueryParams queryParams(const QUrl& url);

enum class PortalAuthMode { link, magic };

// A one-time token from an account-portal link.
struct PortalAuthLink {
  PortalAuthMode mode = PortalAuthMode::link;
  QString token;  // never empty
  bool operator==(const PortalAuthLink&) const = default;
};

// Recognises the service's own links: managed subscription addresses
// ("sub." + optional label + a base domain) in their untidy pasted forms, and
// account-portal links with their tokens. Pure; the hosts are settings.
class ManagedLinks {
 public:
  explicit ManagedLinks(ServiceHosts hosts = ServiceHosts::defaults());

  const ServiceHosts& hosts() const { return m_hosts; }
  // "sub." + the first base domain.
  QString primaryManagedHost() const;
  // The portal host and its "www." form.
  bool isPortalHost(const QString& host) const;
  static const QStringList& genericPortalPaths();
  static const QStringList& managedQueryKeys();

  // "sub." + rest when rest is a base domain, or a single label of [a-z0-9-]
  // followed by "." and a base domain. A base domain must stand after a dot:
  // "sub.evilexample.com" is not managed for "example.com".
  std::optional<QString> _canonicalManagedSubscriptionHost(const QString& host) const;
  // https only, managed host, non-empty path: rebuilt with the canonical host,
  // port, path and query kept, no fragment, one trailing "/" removed.
  std::optional<QString> _normalizeManagedSubscriptionUrl(const QString& text) const;
  // An address, or a bare token turned into "https://<primary host>/<token>".
  std::optional<QString> _buildManagedSubscriptionUrl(const QString& text) const;
  std::optional<QString> _managedUrlFromParams(const QueryParams& params) const;
  QStringList _extractHttpsUrlCandidates(const QString& text) const;
  std::optional<QString> _firstManagedSubscriptionUrl(const QString& text) const;

  std::optional<PortalAuthLink> _extractPortalAuthLink(const QUrl& url) const;
  static std::optional<QString> _extractTokenFromQueryParams(const QueryParams& params);
  static QString _normalizePortalPath(const QUrl& url);

  // What the clipboard import takes out of a text: a managed address, a deep
  // link's target, a portal link, or any http(s) address.
  std::optional<QString> _extractRemoteSubscriptionUrl(const QString& text) const;
  std::optional<QString> _extractRemoteSubscriptionFromUri(const std::optional<QUrl>& url) const;

 private:
  ServiceHosts m_hosts;
};

}  // namespace tamrik::controller
