/*
 * Recognises the service's managed subscription addresses and account-portal links in pasted text,
 * and rebuilds them in a canonical form. The constructor trims and lower-cases the configured
 * hosts once, so the lookups below only normalise the incoming side. _extractRemoteSubscriptionUrl
 * is the entry point. It parses the cleaned text and hands it to
 * _extractRemoteSubscriptionFromUri, which checks for deep links, managed addresses, portal links
 * and other http(s) addresses in that order. If that finds nothing, it scans the text for managed
 * addresses. Deep links recurse back into _extractRemoteSubscriptionUrl through their url
 * parameter.
 */
#include "engine/controller/road/managed_links.h"

#include <QRegularExpression>

#include "common/text.h"
#include "engine/controller/road/import_text.h"
#include "servers/network/url_text.h"

namespace tamrik::controller {

namespace {

const QRegularExpression& labelPattern() {
  // Anchored and lower-case only, since labels are tested after the host is lower-cased; a dot
  // makes the match fail, so "a.b" is not one label.
  static const QRegularExpression re(QStringLiteral("^[a-z0-9-]+$"));
  return re;
}

// Removes every leading and trailing slash, so "///" becomes empty; this is used to tell a bare
// host from one with a path.
QString stripSlashes(QString text) {
  while (text.startsWith(u'/')) text.remove(0, 1);
  while (text.endsWith(u'/')) text.chop(1);
  return text;
}

QStringList encodedSegments(const QUrl& url) {
  // Path segments keep their escapes, and empty ones are dropped: "/auth//link/a%2Fb" gives auth,
  // link, a%2Fb, so an encoded slash inside a token stays in one segment.
  return url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
}

}  // namespace

QueryParams queryParams(const QUrl& url) { return decodedQueryItems(url); }

ManagedLinks::ManagedLinks(ServiceHosts hosts) : m_hosts(std::move(hosts)) {
  // Blank entries become empty after the trim and are then removed, so an all-blank list counts as
  // no base domains.
  for (QString& d : m_hosts.subscriptionBaseDomains) d = trimText(d).toLower();
  m_hosts.subscriptionBaseDomains.removeAll(QString());
  m_hosts.primaryManagedHost = trimText(m_hosts.primaryManagedHost).toLower();
  m_hosts.portalHost = trimText(m_hosts.portalHost).toLower();
}

QString ManagedLinks::primaryManagedHost() const {
  // When base domains are configured, the primary host is derived from the first one and the
  // configured primaryManagedHost is ignored. That setting is used only when the list is empty,
  // and may then be empty itself.
  if (!m_hosts.subscriptionBaseDomains.isEmpty()) return QStringLiteral("sub.") + m_hosts.subscriptionBaseDomains.first();
  return m_hosts.primaryManagedHost;
}

bool ManagedLinks::isPortalHost(const QString& host) const {
  const QString h = trimText(host).toLower();
  // An empty portal host matches nothing, not even an empty host.
  return !m_hosts.portalHost.isEmpty() && (h == m_hosts.portalHost || h == QStringLiteral("www.") + m_hosts.portalHost);
}

const QStringList& ManagedLinks::genericPortalPaths() {
  static const QStringList paths = {QStringLiteral("/"), QStringLiteral("/auth/login"), QStringLiteral("/dashboard"),
                                    QStringLiteral("/pricing"), QStringLiteral("/payment/checkout")};
  return paths;
}

const QStringList& ManagedLinks::managedQueryKeys() {
  static const QStringList keys = {QStringLiteral("token"), QStringLiteral("config"), QStringLiteral("id")};
  return keys;
}

std::optional<QString> ManagedLinks::_canonicalManagedSubscriptionHost(const QString& host) const {
  const QString h = trimText(host).toLower();
  // With base domain "example.com": "SUB.eu-1.example.com" gives "sub.eu-1.example.com",
  // "sub.example.com" stays as it is, and "sub.a.b.example.com" is refused because "a.b" fails the
  // label pattern.
  if (!h.startsWith(u"sub.")) return std::nullopt;
  const QString rest = h.mid(4);
  for (const QString& root : m_hosts.subscriptionBaseDomains) {
    QString label;
    if (rest == root) {
      label.clear();
    } else if (rest.endsWith(u'.' + root)) {
      label = rest.left(rest.size() - root.size() - 1);
    } else {
      continue;
    }
    // The first base domain that fits decides: a bad label returns none without trying later
    // domains.
    if (label.isEmpty() || labelPattern().match(label).hasMatch()) return QStringLiteral("sub.") + rest;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<QString> ManagedLinks::_normalizeManagedSubscriptionUrl(const QString& text) const {
  const auto url = parseAddress(_cleanUrlCandidate(text));
  // The scheme is compared without letter case; plain http is refused here rather than upgraded.
  if (!url || url->scheme().toLower() != u"https") return std::nullopt;
  const auto host = _canonicalManagedSubscriptionHost(url->host());
  if (!host) return std::nullopt;
  if (stripSlashes(url->path()).isEmpty()) return std::nullopt;
  // Only the scheme and host are replaced, so the result carries the canonical lower-case host.
  QUrl rebuilt = *url;
  rebuilt.setScheme(QStringLiteral("https"));
  rebuilt.setHost(*host);
  return rebuiltAddress(rebuilt);
}

std::optional<QString> ManagedLinks::_buildManagedSubscriptionUrl(const QString& text) const {
  const QString cleaned = _cleanUrlCandidate(text);
  if (cleaned.isEmpty()) return std::nullopt;
  // Anything starting with http(s) must pass as a full managed address; there is no fallback to
  // treating it as a token.
  if (_isHttpUrl(cleaned)) return _normalizeManagedSubscriptionUrl(cleaned);
  // Any other scheme, a space or a line break rules out a bare token.
  if (cleaned.contains(u"://") || cleaned.contains(u' ') || cleaned.contains(u'\n') || cleaned.contains(u'\r'))
    return std::nullopt;
  // The same token rule as the import-link parser's, so both ways in agree.
  const auto rest = managedTokenPath(cleaned);
  if (!rest) return std::nullopt;
  return QStringLiteral("https://") + primaryManagedHost() + u'/' + *rest;
}

std::optional<QString> ManagedLinks::_managedUrlFromParams(const QueryParams& params) const {
  for (const auto& [key, value] : params) {
    // Parameters are taken in their order. The first token, config or id value (names in any case)
    // that builds an address wins; a failing one moves on to the next.
    if (!managedQueryKeys().contains(key.toLower())) continue;
    if (auto built = _buildManagedSubscriptionUrl(value)) return built;
  }
  return std::nullopt;
}

QStringList ManagedLinks::_extractHttpsUrlCandidates(const QString& text) const {
  QStringList out;
  const QString cleaned = _cleanUrlCandidate(text);
  // The whole cleaned text, when it is https, is the first candidate, ahead of any match found
  // inside it.
  if (cleaned.startsWith(u"https://", Qt::CaseInsensitive)) out.append(cleaned);
  // With no base domains the pattern would have no alternatives, so only the whole text is
  // offered.
  if (m_hosts.subscriptionBaseDomains.isEmpty()) return out;
  QStringList roots;
  for (const QString& root : m_hosts.subscriptionBaseDomains) roots.append(QRegularExpression::escape(root));
  const QRegularExpression pattern(QStringLiteral("https?://sub\\.(?:[a-z0-9-]+\\.)?(?:") + roots.join(u'|') +
                                       QStringLiteral(")/[^\\s\"<>]+"),
                                   QRegularExpression::CaseInsensitiveOption |
                                       QRegularExpression::UseUnicodePropertiesOption);
  auto it = pattern.globalMatch(text);
  while (it.hasNext()) {
    // Each match is cleaned, so closing brackets and punctuation from the surrounding prose are
    // trimmed off its end.
    const QString match = _cleanUrlCandidate(it.next().captured(0));
    if (match.startsWith(u"https://", Qt::CaseInsensitive)) out.append(match);
  }
  return out;
}

std::optional<QString> ManagedLinks::_firstManagedSubscriptionUrl(const QString& text) const {
  // Candidates are tried in order, so the whole text wins over addresses inside it.
  for (const QString& candidate : _extractHttpsUrlCandidates(text)) {
    if (auto normalized = _normalizeManagedSubscriptionUrl(candidate)) return normalized;
  }
  return std::nullopt;
}

std::optional<PortalAuthLink> ManagedLinks::_extractPortalAuthLink(const QUrl& url) const {
  if (!isPortalHost(url.host())) return std::nullopt;
  const QStringList segments = encodedSegments(url);
  // The mode comes from the path only for auth/link or auth/magic (any case); the token is
  // everything after those two segments.
  if (segments.size() >= 2 && segments.at(0).compare(u"auth", Qt::CaseInsensitive) == 0) {
    std::optional<PortalAuthMode> mode;
    if (segments.at(1).compare(u"link", Qt::CaseInsensitive) == 0) mode = PortalAuthMode::link;
    if (segments.at(1).compare(u"magic", Qt::CaseInsensitive) == 0) mode = PortalAuthMode::magic;
    if (mode) {
      // Decoded once: the path was taken with its escapes as sent.
      const auto decoded = percentDecodeStrict(segments.mid(2).join(u'/'));
      // A path that does not decode leaves the token empty, so the query is tried next, keeping
      // the path's mode.
      const QString token = decoded ? trimText(*decoded) : QString();
      if (!token.isEmpty()) return PortalAuthLink{*mode, token};
      if (auto fromQuery = _extractTokenFromQueryParams(queryParams(url))) return PortalAuthLink{*mode, *fromQuery};
    }
  }
  // Any other portal path still yields a token from the query, marked as magic:
  // "/dashboard?code=x" gives magic with "x".
  if (auto fromQuery = _extractTokenFromQueryParams(queryParams(url)))
    return PortalAuthLink{PortalAuthMode::magic, *fromQuery};
  return std::nullopt;
}

std::optional<QString> ManagedLinks::_extractTokenFromQueryParams(const QueryParams& params) {
  static const QStringList keys = {QStringLiteral("token"), QStringLiteral("key"), QStringLiteral("code"),
                                   QStringLiteral("id")};
  for (const auto& [key, value] : params) {
    // Names compare without letter case. Values are checked in order, and a blank or undecodable
    // one passes on to the next matching parameter.
    if (!keys.contains(key.toLower())) continue;
    // Decoded once more ("+" stays); a value that does not decode is no token.
    const auto decoded = percentDecodeStrict(value);
    if (!decoded) continue;
    const QString token = trimText(*decoded);
    if (!token.isEmpty()) return token;
  }
  return std::nullopt;
}

QString ManagedLinks::_normalizePortalPath(const QUrl& url) {
  // Empty segments go and the rest is lower-cased, so "//Pricing/" becomes "/pricing" and an empty
  // path becomes "/", ready to compare with genericPortalPaths.
  const QString path = u'/' + url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts).join(u'/');
  return path == u"/" ? path : path.toLower();
}

std::optional<QString> ManagedLinks::_extractRemoteSubscriptionUrl(const QString& text) const {
  const QString cleaned = _cleanUrlCandidate(text);
  if (cleaned.isEmpty()) return std::nullopt;
  // A text that parses as a URI is tried whole first.
  if (auto fromUri = _extractRemoteSubscriptionFromUri(parseAddress(cleaned))) return fromUri;
  // The scan for managed addresses is skipped for texts with braces, brackets or line breaks.
  if (!cleaned.contains(u'{') && !cleaned.contains(u'[') && !cleaned.contains(u'\n') && !cleaned.contains(u'\r')) {
    if (auto managed = _firstManagedSubscriptionUrl(cleaned)) return managed;
  }
  return std::nullopt;
}

std::optional<QString> ManagedLinks::_extractRemoteSubscriptionFromUri(const std::optional<QUrl>& url) const {
  if (!url) return std::nullopt;
  const QString scheme = url->scheme().toLower();
  const QString host = url->host().toLower();
  if (scheme == u"tamrik" && host == u"import") {
    const QueryParams params = queryParams(*url);
    for (const auto& [key, value] : params) {
      if (key != u"url") continue;
      const QString target = trimText(value);
      // Only the first url parameter counts. Whether it is blank or yields nothing, the loop stops
      // and the other forms are tried.
      if (target.isEmpty()) break;
      if (auto found = _extractRemoteSubscriptionUrl(target)) return found;
      break;
    }
    if (auto fromParams = _managedUrlFromParams(params)) return fromParams;
    const QString joined = trimText(url->path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts).join(u'/'));
    return _buildManagedSubscriptionUrl(joined);
  }
  // No other scheme is ever imported.
  if (scheme != u"https" && scheme != u"http") return std::nullopt;
  // A managed address wins over the portal and generic checks.
  if (auto managed = _normalizeManagedSubscriptionUrl(withoutFragment(*url))) return managed;
  if (isPortalHost(host)) {
    // A portal address is accepted only when it carries an auth token or its path is one of the
    // generic pages; it comes back as https even when pasted as http.
    if (!_extractPortalAuthLink(*url) && !genericPortalPaths().contains(_normalizePortalPath(*url)))
      return std::nullopt;
    QUrl https = *url;
    https.setScheme(QStringLiteral("https"));
    return rebuiltAddress(https);
  }
  // Any other http(s) address with a host is passed on as written, without its fragment and
  // cleaned; http stays http here.
  const QString plain = trimText(withoutFragment(*url));
  if (_isHttpUrl(plain) && !url->host().isEmpty()) return _cleanUrlCandidate(plain);
  return std::nullopt;
}

}  // namespace tamrik::controller
