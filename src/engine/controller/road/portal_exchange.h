#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/json.h"
#include "engine/controller/road/managed_links.h"

namespace tamrik {
class AppHttpClientProvider;
class UserPreferences;
}  // namespace tamrik

namespace tamrik::controller {

// The portal's failure texts; they reach the user through the import unchanged.
namespace portal_text {
inline const QString kGenericPage =
    QStringLiteral("Open your personal account link from Telegram, not generic website pages");
inline const QString kNoActiveSubscription = QStringLiteral("Authenticated, but no active subscription was found");
inline const QString kNoConfigUrl = QStringLiteral("Authenticated, but subscription config URL was not found");
inline const QString kExpired =
    QStringLiteral("Authorization link expired or already used. Request a new one in Telegram");
inline const QString kInvalid = QStringLiteral("Invalid authorization link. Request a new one in Telegram");
// "Failed to validate account link (<status>)", or "(network error)" without one.
QString failedWithStatus(const QString& status);
}  // namespace portal_text

// Readers of the portal's answers. They walk the document in its own key order:
// which of two subscription-like objects wins depends on it.

// Every non-null value of the tree once, depth first: a node before its children,
// the last child of each object or list first.
std::vector<const Json*> _walkPayload(const Json& root);
// The first entry, in document order, whose key matches ignoring letter case.
const Json* _mapValue(const Json& object, const QString& key);
// The value's text form trimmed; none for null, absent or empty.
std::optional<QString> _stringValue(const Json* value);
bool _looksLikeSubscriptionMap(const Json& object);
std::optional<QString> _extractSubscriptionUrl(const Json& payload);
std::optional<QString> _extractSubscriptionId(const Json& payload);

// Exchanges a portal token for the subscription address through the portal API:
// the link or magic exchange, then, when that names no address, the user's
// subscription and its configuration with the bearer token it gave. Tokens go
// to the secure store through the facade. Strictly sequential requests, each
// bounded by the request client's own limits; the client is closed on every way
// out.
class PortalExchange {
 public:
  using TokenSaver = std::function<QCoro::Task<>(QString access, std::optional<QString> refresh)>;

  // apiBase: "https://" + the portal host, or a loopback base in tests.
  PortalExchange(const ManagedLinks& links, QString apiBase, std::shared_ptr<AppHttpClientProvider> http,
                 TokenSaver saveTokens);

  QCoro::Task<QString> _resolvePortalAuthImportUrl(PortalAuthLink link);

  // Token or id as one URI component (letters, digits, "-_.!~*'()" kept).
  static QString encodeComponent(const QString& text);

 private:
  QString managedOrSelf(const QString& address) const;

  const ManagedLinks& m_links;
  QString m_apiBase;
  std::shared_ptr<AppHttpClientProvider> m_http;
  TokenSaver m_saveTokens;
};

}  // namespace tamrik::controller
