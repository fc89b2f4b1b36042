#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <chrono>
#include <memory>

#include "servers/network/doh_dns_resolver.h"
#include "servers/network/http_clients.h"

namespace tamrik {

// Adds "x-tamrik-doh-resolved-ip" with the first address the resolver finds for
// the request's host. The lookup is bounded as a whole, and skipped for requests
// through the core proxy: resolving their hosts outside the tunnel would tell the
// local and public resolvers where the user goes.
class TamrikNetworkingInterceptor : public HttpRequestInterceptor {
 public:
  static constexpr std::chrono::milliseconds kLookupLimit{3000};

  TamrikNetworkingInterceptor(std::shared_ptr<DohDnsResolver> resolver, bool useVpnProxy);
  QCoro::Task<> onRequest(HttpRequestDraft& draft) override;

 private:
  std::shared_ptr<DohDnsResolver> m_resolver;
  bool m_useVpnProxy;
};

// Makes the application's configured HTTP clients.
class AppHttpClientProvider {
 public:
  static inline const QByteArray kUserAgent = QByteArrayLiteral("Tamrik/1.0");

  struct RequestClientArgs {
    std::chrono::milliseconds connectTimeout{15000};
    HeaderList defaultHeaders;
    std::chrono::milliseconds readTimeout{30000};
    bool useVpnProxy = false;
    qsizetype maxBodyBytes = 16 * 1024 * 1024;
    std::shared_ptr<const InternalAddressGuard> addressGuard;  // see HttpLimits
  };

  AppHttpClientProvider(std::shared_ptr<CoreProxyLink> coreProxy, std::shared_ptr<DohDnsResolver> resolver,
                        CertificatePins pins = fixedPins());

  std::unique_ptr<HttpRequestClient> createRequestClient(RequestClientArgs args) const;
  std::unique_ptr<HttpRequestClient> createRequestClient() const { return createRequestClient(RequestClientArgs{}); }
  std::unique_ptr<LowLevelHttpClient> createHttpClient(std::chrono::milliseconds connectTimeout,
                                                       bool useVpnProxy) const;

  // "sha256/" + base64 of the SHA-256 of the DER bytes.
  static QString toSha256Pin(const QByteArray& der);
  // No entry or an empty set: yes. A null certificate: no. Else the pin must match.
  static bool validateCertificatePin(const CertificatePins& pins, const QSslCertificate& certificate,
                                     const QString& host);
  bool validateCertificatePin(const QSslCertificate& certificate, const QString& host) const {
    return validateCertificatePin(m_pins, certificate, host);
  }
  // The built-in table: empty, no host is pinned. Hosts lower-cased, pins trimmed.
  static CertificatePins fixedPins();
  static CertificatePins normalizePins(const CertificatePins& table);

  const std::shared_ptr<DohDnsResolver>& resolver() const { return m_resolver; }
  const std::shared_ptr<CoreProxyLink>& coreProxy() const { return m_coreProxy; }

 private:
  std::shared_ptr<CoreProxyLink> m_coreProxy;
  std::shared_ptr<DohDnsResolver> m_resolver;
  CertificatePins m_pins;
};

}  // namespace tamrik
