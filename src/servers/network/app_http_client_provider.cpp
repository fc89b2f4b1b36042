/*
 * Builds the application's HTTP clients and holds its certificate-pin helpers. createRequestClient
 * turns the caller's arguments into request options, adds the resolved-address interceptor, and
 * wraps a low-level client that goes either direct or through the core proxy. The pin table given
 * to the constructor is normalised once and handed to every low-level client made here.
 */
#include "servers/network/app_http_client_provider.h"

#include <QCryptographicHash>

#include "common/async.h"
#include "common/text.h"

namespace tamrik {

TamrikNetworkingInterceptor::TamrikNetworkingInterceptor(std::shared_ptr<DohDnsResolver> resolver, bool useVpnProxy)
    : m_resolver(std::move(resolver)), m_useVpnProxy(useVpnProxy) {}

QCoro::Task<> TamrikNetworkingInterceptor::onRequest(HttpRequestDraft& draft) {
  const QString host = draft.url.host();
  // Nothing is added when the request goes through the core proxy, when no resolver is set, or
  // when the URL has no host.
  if (m_useVpnProxy || !m_resolver || host.isEmpty()) co_return;
  QList<QHostAddress> addresses;
  try {
    auto lookup = m_resolver->lookup(host);
    addresses = co_await withTimeout(std::move(lookup), kLookupLimit);
  } catch (...) {
    addresses.clear();  // the header is a hint; a slow lookup must not hold the request
  }
  // Only the first address is sent, in Qt's text form; an empty result adds no header.
  if (!addresses.isEmpty()) setHeader(draft.headers, "x-tamrik-doh-resolved-ip", addresses.first().toString().toLatin1());
}

AppHttpClientProvider::AppHttpClientProvider(std::shared_ptr<CoreProxyLink> coreProxy,
                                             std::shared_ptr<DohDnsResolver> resolver, CertificatePins pins)
    : m_coreProxy(std::move(coreProxy)), m_resolver(std::move(resolver)), m_pins(normalizePins(pins)) {}

std::unique_ptr<HttpRequestClient> AppHttpClientProvider::createRequestClient(RequestClientArgs args) const {
  HttpRequestClient::Options options;
  options.connectTimeout = args.connectTimeout;
  options.receiveTimeout = args.readTimeout;
  // The send timeout reuses the read timeout, since the arguments have no separate value for it.
  options.sendTimeout = args.readTimeout;
  options.maxBodyBytes = args.maxBodyBytes;
  options.addressGuard = std::move(args.addressGuard);
  // The user agent is set first, then each default header with its name lower-cased.
  options.headers = {{"user-agent", kUserAgent}};
  for (const auto& [name, value] : args.defaultHeaders) setHeader(options.headers, name.toLower(), value);
  std::vector<std::shared_ptr<HttpRequestInterceptor>> interceptors{
      std::make_shared<TamrikNetworkingInterceptor>(m_resolver, args.useVpnProxy)};
  return std::make_unique<HttpRequestClient>(std::move(options), createHttpClient(args.connectTimeout, args.useVpnProxy),
                                             std::move(interceptors));
}

std::unique_ptr<LowLevelHttpClient> AppHttpClientProvider::createHttpClient(std::chrono::milliseconds connectTimeout,
                                                                            bool useVpnProxy) const {
  // useVpnProxy selects the core proxy; otherwise the client is forced to connect directly.
  return std::make_unique<LowLevelHttpClient>(connectTimeout, useVpnProxy ? ProxyChoice::coreProxy : ProxyChoice::direct,
                                              m_coreProxy, m_pins, kUserAgent);
}

QString AppHttpClientProvider::toSha256Pin(const QByteArray& der) {
  return QStringLiteral("sha256/") +
         QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64());
}

bool AppHttpClientProvider::validateCertificatePin(const CertificatePins& pins, const QSslCertificate& certificate,
                                                   const QString& host) {
  // The host is lower-cased to match the keys that normalizePins produced.
  const auto it = pins.constFind(host.toLower());
  if (it == pins.constEnd() || it->isEmpty()) return true;
  if (certificate.isNull()) return false;
  // The hash covers the certificate's whole DER encoding, so any change to the certificate changes
  // the pin.
  return it->contains(toSha256Pin(certificate.toDer()));
}

CertificatePins AppHttpClientProvider::fixedPins() { return {}; }

CertificatePins AppHttpClientProvider::normalizePins(const CertificatePins& table) {
  CertificatePins out;
  for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
    // Hosts that differ only in case or surrounding blanks merge into one set. A host whose pins
    // are all blank still gets an entry with an empty set, which validateCertificatePin treats as
    // unpinned.
    QSet<QString>& set = out[trimText(it.key()).toLower()];
    for (const QString& pin : *it)
      if (!trimText(pin).isEmpty()) set.insert(trimText(pin));
  }
  return out;
}

}  // namespace tamrik
