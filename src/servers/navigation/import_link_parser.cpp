#include "servers/navigation/import_link_parser.h"

#include <QRegularExpression>

#include "common/text.h"
#include "servers/network/url_text.h"

namespace tamrik {

namespace {

const QRegularExpression& managedVariantRegex() {
  // One label of lower-case letters, digits and inner hyphens: "eu-2" matches, while "-eu", "eu-"
  // and "a.b" do not.
  static const QRegularExpression re(QStringLiteral("^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$"));
  return re;
}

bool hasWhiteSpace(const QString& text) {
  for (QChar c : text)
    if (c.isSpace()) return true;
  return false;
}

// Used only to test whether a path holds anything besides slashes, so "/" and "//" count as empty.
QString stripSlashes(QString text) {
  while (text.startsWith(u'/')) text.remove(0, 1);
  while (text.endsWith(u'/')) text.chop(1);
  return text;
}

QStringList nonEmptySegments(const QUrl& uri) {
  return uri.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
}

}  // namespace

ImportLinkParser::ImportLinkParser(ServiceHosts hosts) : m_hosts(std::move(hosts)) {
  for (QString& d : m_hosts.subscriptionBaseDomains) d = trimText(d).toLower();
  m_hosts.primaryManagedHost = trimText(m_hosts.primaryManagedHost).toLower();
  m_hosts.portalHost = trimText(m_hosts.portalHost).toLower();
}

std::optional<QString> ImportLinkParser::extract(const QUrl& uri) const {
  const QString scheme = uri.scheme().toLower();
  const QString host = uri.host().toLower();
  // Scheme and host compare without regard to case; any scheme other than tamrik or https gives
  // none.
  if (scheme == QStringLiteral("tamrik") && host == QStringLiteral("import")) return normalizeTamrikImport(uri);
  if (scheme == QStringLiteral("https")) {
    if (canonicalManagedSubscriptionHost(host)) {
      if (auto fromQuery = extractManagedTokenFromQuery(uri)) return fromQuery;
      // When a managed host's link is rejected here, for example for an empty path, the result is
      // none and the portal form is not tried.
      return normalizeManagedUrl(uri);
    }
    return normalizePortalAuthUrl(uri);
  }
  return std::nullopt;
}

std::optional<QString> ImportLinkParser::normalizeTamrikImport(const QUrl& uri) const {
  if (auto fromQuery = extractManagedTokenFromQuery(uri)) return fromQuery;
  return buildManagedUrlFromToken(nonEmptySegments(uri).join(u'/'));
}

std::optional<QString> ImportLinkParser::extractManagedTokenFromQuery(const QUrl& uri) const {
  const auto items = decodedQueryItems(uri);
  for (const auto& [name, value] : items) {
    // Only an item named exactly "url" in lower case counts, while the token names below are
    // matched after lowering.
    if (name != QStringLiteral("url")) continue;
    const QString u = trimText(value);
    // An empty url item stops the search for addresses and falls through to the token items.
    if (u.isEmpty()) break;
    // An address parameter alone decides: the token parameters are not consulted.
    const QUrl target(cleanImportCandidate(u), QUrl::TolerantMode);
    if (!target.isValid() || target.scheme().toLower() != QStringLiteral("https")) return std::nullopt;
    return normalizeManagedUrl(target);
  }
  static const QStringList tokenNames = {QStringLiteral("key"), QStringLiteral("token"), QStringLiteral("id"),
                                         QStringLiteral("code"), QStringLiteral("sub"),
                                         QStringLiteral("subscription")};
  for (const auto& [name, value] : items) {
    if (!tokenNames.contains(name.toLower())) continue;
    // The first token item that builds an address wins; items that fail are skipped.
    if (auto built = buildManagedUrlFromToken(value)) return built;
  }
  return std::nullopt;
}

std::optional<QString> ImportLinkParser::buildManagedUrlFromToken(const QString& token) const {
  QString t = cleanImportCandidate(token);
  if (t.isEmpty()) return std::nullopt;
  // A full address or text with spaces is refused as a token, so it is never wrapped inside
  // another address.
  if (t.contains(QStringLiteral("://")) || hasWhiteSpace(t)) return std::nullopt;
  const auto path = managedTokenPath(t);
  if (!path) return std::nullopt;
  // Tokens always land on the primary managed host, whichever host or scheme carried them.
  return QStringLiteral("https://") + m_hosts.primaryManagedHost + u'/' + *path;
}

std::optional<QString> ImportLinkParser::normalizeManagedUrl(const QUrl& uri) const {
  const auto host = canonicalManagedSubscriptionHost(uri.host());
  if (!host) return std::nullopt;
  if (uri.scheme().toLower() != QStringLiteral("https")) return std::nullopt;
  if (stripSlashes(uri.path()).isEmpty()) return std::nullopt;
  QUrl rebuilt = uri;
  rebuilt.setScheme(QStringLiteral("https"));
  // The host is replaced by its canonical lower-case form; the path and query carry over from the
  // link.
  rebuilt.setHost(*host);
  return rebuiltAddress(rebuilt);
}

std::optional<QString> ImportLinkParser::canonicalManagedSubscriptionHost(const QString& host) const {
  const QString h = trimText(host).toLower();
  if (!h.startsWith(QStringLiteral("sub."))) return std::nullopt;
  const QString rest = h.mid(4);
  for (const QString& base : m_hosts.subscriptionBaseDomains) {
    if (base.isEmpty()) continue;
    // The base domain must stand alone or after a dot: "evilbrand.example" is
    // somebody else's domain, not a label in front of "brand.example".
    QString prefix;
    if (rest == base) {
      prefix.clear();
    } else if (rest.endsWith(u'.' + base)) {
      prefix = rest.left(rest.size() - base.size() - 1);
    } else {
      continue;
    }
    // With base "brand.example", "sub.eu-2.brand.example" is accepted and "sub.a.b.brand.example"
    // is refused. The first base that matches decides, and a refused prefix returns none without
    // trying later bases.
    if (prefix.isEmpty() || managedVariantRegex().match(prefix).hasMatch()) return QStringLiteral("sub.") + rest;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<QString> ImportLinkParser::normalizePortalAuthUrl(const QUrl& uri) const {
  const QString host = uri.host().toLower();
  if (uri.scheme().toLower() != QStringLiteral("https")) return std::nullopt;
  if (m_hosts.portalHost.isEmpty() ||
      (host != m_hosts.portalHost && host != QStringLiteral("www.") + m_hosts.portalHost))
    return std::nullopt;

  const QStringList segments = nonEmptySegments(uri);
  // At least three segments are needed: "auth", then "link" or "magic" in any case, then a
  // non-empty token.
  if (segments.size() >= 3 && segments.at(0).compare(QStringLiteral("auth"), Qt::CaseInsensitive) == 0 &&
      (segments.at(1).compare(QStringLiteral("link"), Qt::CaseInsensitive) == 0 ||
       segments.at(1).compare(QStringLiteral("magic"), Qt::CaseInsensitive) == 0)) {
    // A token that cannot be decoded a second time counts as no token.
    const auto token = percentDecodeStrict(segments.mid(2).join(u'/'));
    if (token && !trimText(*token).isEmpty()) {
      QUrl rebuilt = uri;
      rebuilt.setScheme(QStringLiteral("https"));
      // The rebuilt address keeps the original path, so a "link" address stays a "link" address.
      rebuilt.setHost(host);
      return rebuiltAddress(rebuilt);
    }
  }
  static const QStringList tokenNames = {QStringLiteral("token"), QStringLiteral("key"), QStringLiteral("code"),
                                         QStringLiteral("id")};
  for (const auto& [name, value] : decodedQueryItems(uri)) {
    if (!tokenNames.contains(name.toLower())) continue;
    const auto decoded = percentDecodeStrict(value);
    if (!decoded) continue;
    const QString token = trimText(*decoded);
    if (token.isEmpty()) continue;
    return QStringLiteral("https://") + host + QStringLiteral("/auth/magic/") +
           QString::fromLatin1(QUrl::toPercentEncoding(token));
  }
  return std::nullopt;
}

QString ImportLinkParser::cleanImportCandidate(const QString& text) { return cleanUrlCandidate(text); }

}  // namespace tamrik
