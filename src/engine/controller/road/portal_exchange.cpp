/*
 * Turns a one-time account-portal token into a subscription address by asking the portal's API.
 * _resolvePortalAuthImportUrl first exchanges the token at the link or magic endpoint. If that
 * answer holds no address, it saves any returned tokens and asks /api/subscriptions/me with the
 * access token. If that also has no address, it fetches the config for the subscription id found
 * there. The free helpers search loosely shaped JSON answers, matching address and id keys without
 * letter case. HTTP failures become AppError texts from portal_text, and each address found is
 * normalised as a managed address when it is one.
 */
#include "engine/controller/road/portal_exchange.h"

#include "common/errors.h"
#include "common/text.h"
#include "engine/controller/road/import_text.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/network/http_errors.h"

namespace tamrik::controller {

QString portal_text::failedWithStatus(const QString& status) {
  return QStringLiteral("Failed to validate account link (") + status + u')';
}

namespace {

// Tried in this order on each object, before the generic url and link keys.
const char* const kAddressKeys[] = {"subscription_url",        "subscriptionUrl",       "subscription_link",
                                    "subscriptionLink",        "config_url",            "configUrl",
                                    "subscription_config_url", "subscriptionConfigUrl", "vless_url",
                                    "vlessUrl"};
// Any of these keys holding a non-null value marks an object as subscription data, which lets a
// plain id or url key count on it.
const char* const kSubscriptionMarkers[] = {"subscription_url", "subscriptionUrl", "plan_name",  "planName",
                                            "used_traffic",     "total_traffic",   "expires_at", "expiry_date"};

// Non-string values are serialised, so a numeric id reads as its JSON text.
QString textForm(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  return dumpJson(value);
}

// The portal answered with a status outside 200..299, or not at all.
[[noreturn]] void rethrowAsPortalError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    // 401 and 403 mean the token expired and 404 that it is invalid. Any other status is shown as
    // its number, e.g. "Failed to validate account link (500)".
    if (e.status() == 401 || e.status() == 403) throw AppError(portal_text::kExpired);
    if (e.status() == 404) throw AppError(portal_text::kInvalid);
    throw AppError(portal_text::failedWithStatus(QString::number(e.status())));
  } catch (...) {
    // Anything but an HTTP answer is a network failure to the user.
    throw AppError(portal_text::failedWithStatus(QStringLiteral("network error")));
  }
}

}  // namespace

std::vector<const Json*> _walkPayload(const Json& root) {
  std::vector<const Json*> out;
  // Depth-first with an explicit stack instead of recursion. Children are pushed in order and
  // popped last-first, so later siblings are visited before earlier ones, and with it the first
  // match found by the searches below.
  std::vector<const Json*> stack{&root};
  while (!stack.empty()) {
    const Json* node = stack.back();
    stack.pop_back();
    // Null nodes are left out of the list; the root itself always comes first unless it is null.
    if (node->is_null()) continue;
    out.push_back(node);
    if (node->is_object() || node->is_array()) {
      for (const auto& child : *node) stack.push_back(&child);
    }
  }
  return out;
}

const Json* _mapValue(const Json& object, const QString& key) {
  if (!object.is_object()) return nullptr;
  const QString wanted = key.toLower();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // The first key that matches without letter case wins, in the object's iteration order.
    if (QString::fromStdString(it.key()).toLower() == wanted) return &it.value();
  }
  return nullptr;
}

std::optional<QString> _stringValue(const Json* value) {
  // Missing, null and blank values all read as absent; strings come back trimmed.
  if (!value || value->is_null()) return std::nullopt;
  const QString text = trimText(textForm(*value));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

bool _looksLikeSubscriptionMap(const Json& object) {
  for (const char* key : kSubscriptionMarkers) {
    const Json* v = _mapValue(object, QString::fromLatin1(key));
    if (v && !v->is_null()) return true;
  }
  return false;
}

std::optional<QString> _extractSubscriptionUrl(const Json& payload) {
  // A bare JSON string answer is taken when it is an http(s) address.
  if (payload.is_string()) {
    const QString cleaned = _cleanUrlCandidate(jsonToQString(payload));
    if (_isHttpUrl(cleaned)) return cleaned;
  }
  for (const Json* node : _walkPayload(payload)) {
    if (!node->is_object()) continue;
    for (const char* key : kAddressKeys) {
      const auto value = _stringValue(_mapValue(*node, QString::fromLatin1(key)));
      // An address key with a non-http value is passed over for the next key rather than ending
      // the search.
      if (!value || !_isHttpUrl(*value)) continue;
      const QString cleaned = _cleanUrlCandidate(*value);
      if (!cleaned.isEmpty()) return cleaned;
    }
    // url is tried before link. Either counts only on an object that looks like subscription data
    // or carries a non-null id, so other links elsewhere in the answer are not taken.
    auto u = _stringValue(_mapValue(*node, QStringLiteral("url")));
    if (!u) u = _stringValue(_mapValue(*node, QStringLiteral("link")));
    if (u && _isHttpUrl(*u)) {
      const Json* id = _mapValue(*node, QStringLiteral("id"));
      if (_looksLikeSubscriptionMap(*node) || (id && !id->is_null())) return _cleanUrlCandidate(*u);
    }
  }
  return std::nullopt;
}

std::optional<QString> _extractSubscriptionId(const Json& payload) {
  for (const Json* node : _walkPayload(payload)) {
    if (!node->is_object()) continue;
    // An explicit subscription id wins on each object; a plain id counts only on an object that
    // looks like subscription data.
    auto id = _stringValue(_mapValue(*node, QStringLiteral("subscription_id")));
    if (!id) id = _stringValue(_mapValue(*node, QStringLiteral("subscriptionId")));
    if (id) return id;
    if (_looksLikeSubscriptionMap(*node)) {
      if (auto plain = _stringValue(_mapValue(*node, QStringLiteral("id")))) return plain;
    }
  }
  return std::nullopt;
}

PortalExchange::PortalExchange(const ManagedLinks& links, QString apiBase, std::shared_ptr<AppHttpClientProvider> http,
                               TokenSaver saveTokens)
    : m_links(links), m_apiBase(std::move(apiBase)), m_http(std::move(http)), m_saveTokens(std::move(saveTokens)) {
  while (m_apiBase.endsWith(u'/')) m_apiBase.chop(1);
}

QString PortalExchange::encodeComponent(const QString& text) {
  // Everything except unreserved characters and !*'() is escaped, so a token containing "/" or "?"
  // stays one path segment.
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QString PortalExchange::managedOrSelf(const QString& address) const {
  // Addresses that are not managed come back unchanged.
  return m_links._normalizeManagedSubscriptionUrl(address).value_or(address);
}

QCoro::Task<QString> PortalExchange::_resolvePortalAuthImportUrl(PortalAuthLink link) {
  // Without an HTTP provider the call fails as a network error before any request is made.
  if (!m_http) throw AppError(portal_text::failedWithStatus(QStringLiteral("network error")));
  std::unique_ptr<HttpRequestClient> client = m_http->createRequestClient();
  HttpRequestClient* c = client.get();

  // One GET; its body as a JSON value (an empty body reads as an empty object).
  // A body that is no JSON object counts as an answer we could not use.
  auto getJson = [this, c](QString path, HeaderList headers) -> QCoro::Task<Json> {
    HttpResponse response;
    std::exception_ptr failure;
    try {
      const QUrl url(m_apiBase + path);
      response = co_await c->get(url, headers);
    } catch (...) {
      failure = std::current_exception();
    }
    // HTTP statuses are mapped to portal texts; any other failure of the request reads as a
    // network error.
    if (failure) rethrowAsPortalError(failure);
    // A blank body reads as an empty object, so the searches below find nothing in it.
    if (trimText(QString::fromUtf8(response.body)).isEmpty()) co_return Json::object();
    auto parsed = parseJson(response.body);
    if (!parsed || !parsed->is_object()) throw AppError(portal_text::failedWithStatus(QStringLiteral("network error")));
    Json value = std::move(*parsed);
    co_return value;
  };

  std::exception_ptr failure;
  QString result;
  try {
    // The token is escaped into the path: link mode with token "a/b" requests
    // "/api/auth/link/a%2Fb".
    const QString exchangePath = (link.mode == PortalAuthMode::link ? QStringLiteral("/api/auth/link/")
                                                                    : QStringLiteral("/api/auth/magic/")) +
                                 encodeComponent(link.token);
    const HeaderList noHeaders;
    const Json exchange = co_await getJson(exchangePath, noHeaders);
    // An address in the exchange answer ends the flow without using any token.
    if (const auto direct = _extractSubscriptionUrl(exchange)) {
      result = managedOrSelf(*direct);
    } else {
      // The token keys are matched exactly, unlike every other key.
      std::optional<QString> access = _stringValue(exchange.contains("access_token") ? &exchange["access_token"] : nullptr);
      if (!access) access = _stringValue(exchange.contains("token") ? &exchange["token"] : nullptr);
      const std::optional<QString> refresh =
          _stringValue(exchange.contains("refresh_token") ? &exchange["refresh_token"] : nullptr);
      // Tokens are saved before the next request, and only when an access token came back; the
      // refresh token may be absent.
      if (access && m_saveTokens) co_await m_saveTokens(*access, refresh);

      HeaderList headers;
      // Without an access token, /me is still asked, just with no Authorization header.
      if (access) headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + access->toUtf8()});
      const QString mePath = QStringLiteral("/api/subscriptions/me");
      const Json me = co_await getJson(mePath, headers);
      if (const auto fromMe = _extractSubscriptionUrl(me)) {
        result = managedOrSelf(*fromMe);
      } else {
        const auto id = _extractSubscriptionId(me);
        // An answer with neither an address nor an id means there is no active subscription.
        if (!id) throw AppError(portal_text::kNoActiveSubscription);
        const QString configPath = QStringLiteral("/api/subscriptions/me/config/") + encodeComponent(*id);
        const Json config = co_await getJson(configPath, headers);
        const auto address = _extractSubscriptionUrl(config);
        if (!address) throw AppError(portal_text::kNoConfigUrl);
        result = managedOrSelf(*address);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The client is closed on success and failure alike. The failure was held back so the close runs
  // before it is rethrown.
  client->close();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace tamrik::controller
