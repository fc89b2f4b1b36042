/*
 * Runs GET requests in two layers. HttpRequestClient merges its default headers with per-call
 * ones, lets each interceptor edit the draft in turn, maps its options onto HttpLimits, and throws
 * HttpError for any response that is not a success. LowLevelHttpClient chooses the proxy and
 * creates a new QNetworkAccessManager for each request. It tracks those managers in m_active so
 * that close can delete every one still in flight and make later calls fail.
 */
#include "servers/network/http_clients.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <algorithm>
#include <utility>

#include "common/async.h"
#include "common/log.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/network/http_errors.h"

namespace tamrik {

namespace {
constexpr std::chrono::milliseconds kLoginLimit{5000};
}

LowLevelHttpClient::LowLevelHttpClient(std::chrono::milliseconds connectTimeout, ProxyChoice proxy,
                                       std::shared_ptr<CoreProxyLink> coreProxy, CertificatePins pins,
                                       QByteArray userAgent)
    : m_connectTimeout(connectTimeout),
      m_proxy(proxy),
      m_coreProxy(std::move(coreProxy)),
      m_pins(std::move(pins)),
      m_userAgent(userAgent.isEmpty() ? AppHttpClientProvider::kUserAgent : std::move(userAgent)) {}

LowLevelHttpClient::~LowLevelHttpClient() { close(); }

void LowLevelHttpClient::close() {
  // Deleting a manager aborts its replies; waiting exchanges end with an error.
  m_closed = true;
  const auto active = std::exchange(m_active, {});
  for (QNetworkAccessManager* manager : active) delete manager;
}

QCoro::Task<HttpResponse> LowLevelHttpClient::get(QUrl url, HeaderList headers, HttpLimits limits,
                                                  bool followRedirects) {
  // Built up front with the URL redacted, because it is thrown both before and after the login
  // wait.
  const QString closedText = QStringLiteral("Client closed (") + redactUrl(url.toString()) + u')';
  if (m_closed) throw NetworkError(closedText);
  std::optional<QNetworkProxy> proxy;
  if (m_proxy == ProxyChoice::direct) proxy = QNetworkProxy(QNetworkProxy::NoProxy);
  if (m_proxy == ProxyChoice::coreProxy) {
    if (!m_coreProxy) throw NetworkError(QStringLiteral("No core proxy configured"));
    auto asked = m_coreProxy->login();
    // The login wait is bounded by kLoginLimit, and the check that follows catches a close that
    // happened during the wait.
    const auto login = co_await withTimeout(std::move(asked), kLoginLimit);
    if (m_closed) throw NetworkError(closedText);
    // The port is read now, at request time: the core may have moved since the
    // client was made.
    proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_coreProxy->currentPort(),
                          login.user, login.password);
  }
  // Each request has its own manager, so its proxy is set on its own and deleting the manager ends
  // only this request.
  auto* manager = new QNetworkAccessManager();
  manager->setAutoDeleteReplies(false);
  if (proxy) manager->setProxy(*proxy);
  m_active.push_back(manager);
  QNetworkRequest request(url);
  // A user-agent header from the caller takes precedence; otherwise the client's default is added.
  if (!findHeader(headers, "user-agent")) request.setRawHeader("User-Agent", m_userAgent);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  // NoLessSafeRedirectPolicy refuses redirects from https to http, and at most five redirects are
  // followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  // The connect phase never exceeds the client's own timeout: 30 s requested on a 15 s client
  // gives 15 s.
  limits.connect = std::min(limits.connect, m_connectTimeout);
  // Through the core the names are resolved inside the tunnel; a look-up here
  // would tell the local resolver where the user goes.
  if (m_proxy == ProxyChoice::coreProxy) limits.guardMayLookUp = false;
  TransferHooks hooks;
  if (!m_pins.isEmpty()) {
    const CertificatePins pins = m_pins;
    // The pin table is captured by value, so the hook does not depend on this client outliving the
    // transfer.
    hooks.acceptCertificate = [pins](const QSslCertificate& certificate, const QString& host) {
      return pins.value(host).isEmpty() ? false : AppHttpClientProvider::validateCertificatePin(pins, certificate, host);
    };
  }
  // The error is held rather than rethrown at once, so the manager is removed from m_active and
  // released on every path.
  std::exception_ptr failure;
  HttpResponse response;
  try {
    response = co_await performGet(manager, request, limits, hooks);
  } catch (...) {
    failure = std::current_exception();
  }
  // If close has already taken and deleted the manager, it is no longer in m_active and is left
  // alone here.
  if (const auto it = std::find(m_active.begin(), m_active.end(), manager); it != m_active.end()) {
    m_active.erase(it);
    manager->deleteLater();
  }
  if (failure) std::rethrow_exception(failure);
  co_return response;
}

HttpRequestClient::HttpRequestClient(Options options, std::unique_ptr<LowLevelHttpClient> transport,
                                     std::vector<std::shared_ptr<HttpRequestInterceptor>> interceptors)
    : m_options(std::move(options)), m_transport(std::move(transport)), m_interceptors(std::move(interceptors)) {}

void HttpRequestClient::close() {
  if (m_transport) m_transport->close();
}

QCoro::Task<HttpResponse> HttpRequestClient::get(QUrl url, HeaderList extraHeaders) {
  HttpRequestDraft draft{url, m_options.headers};
  for (const auto& [name, value] : extraHeaders) setHeader(draft.headers, name, value);
  // Interceptors run in order and may change both the URL and the headers before the request goes
  // out.
  for (const auto& interceptor : m_interceptors) co_await interceptor->onRequest(draft);
  HttpLimits limits;
  limits.connect = m_options.connectTimeout;
  limits.head = m_options.receiveTimeout;
  limits.inactivity = m_options.receiveTimeout;
  limits.overall = m_options.overallTimeout;
  limits.maxBodyBytes = m_options.maxBodyBytes;
  limits.addressGuard = m_options.addressGuard;
  // Redirects are always followed at this level.
  HttpResponse response = co_await m_transport->get(draft.url, draft.headers, limits, true);
  // Only the status and the redacted URL go into the error; the response body is not included.
  if (!response.isSuccess()) throw HttpError(response.status, redactUrl(draft.url.toString()));
  co_return response;
}

}  // namespace tamrik
