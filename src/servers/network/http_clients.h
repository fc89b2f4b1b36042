#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <vector>

#include "servers/network/http_transport.h"

class QNetworkAccessManager;

namespace tamrik {

// The local core proxy as the application's own clients see it: the port at the
// moment of a request and the login that goes on the proxy object (never into a
// request header, where a tunnelled request would hand it to the destination).
class CoreProxyLink {
 public:
  struct Login {
    QString user;
    QString password;
  };
  virtual ~CoreProxyLink() = default;
  virtual quint16 currentPort() const = 0;
  virtual QCoro::Task<Login> login() = 0;
};

enum class ProxyChoice {
  platformDefault,  // Qt's application proxy settings
  direct,           // no proxy, whatever the environment says
  coreProxy,        // the local core at 127.0.0.1 and the port at request time
};

// Host → pin texts ("sha256/<base64>"); an empty table pins nothing.
using CertificatePins = QHash<QString, QSet<QString>>;

// A plain HTTP client: fresh network managers, a proxy choice and a certificate
// check; every answer comes back with its status. close() aborts whatever runs.
class LowLevelHttpClient {
 public:
  LowLevelHttpClient(std::chrono::milliseconds connectTimeout, ProxyChoice proxy,
                     std::shared_ptr<CoreProxyLink> coreProxy = {}, CertificatePins pins = {},
                     QByteArray userAgent = {});
  ~LowLevelHttpClient();
  LowLevelHttpClient(const LowLevelHttpClient&) = delete;
  LowLevelHttpClient& operator=(const LowLevelHttpClient&) = delete;

  QCoro::Task<HttpResponse> get(QUrl url, HeaderList headers, HttpLimits limits, bool followRedirects = true);
  void close();

  std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }

 private:
  std::chrono::milliseconds m_connectTimeout;
  ProxyChoice m_proxy;
  std::shared_ptr<CoreProxyLink> m_coreProxy;
  CertificatePins m_pins;
  QByteArray m_userAgent;
  bool m_closed = false;
  // One manager per request: a manager remembers proxy logins it has used and will
  // not offer them again after the next challenge, so a second request through the
  // core would fail with "authentication required".
  std::vector<QNetworkAccessManager*> m_active;
};

// May change a request before it is sent.
struct HttpRequestDraft {
  QUrl url;
  HeaderList headers;
};

class HttpRequestInterceptor {
 public:
  virtual ~HttpRequestInterceptor() = default;
  virtual QCoro::Task<> onRequest(HttpRequestDraft& draft) = 0;
};

// The configured client: base headers and limits, interceptors in order, redirects
// followed, and any status outside 200 to 299 thrown as HttpError.
class HttpRequestClient {
 public:
  struct Options {
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds receiveTimeout{30000};
    std::chrono::milliseconds sendTimeout{30000};
    std::chrono::milliseconds overallTimeout{120000};
    qsizetype maxBodyBytes = 16 * 1024 * 1024;
    std::shared_ptr<const InternalAddressGuard> addressGuard;  // see HttpLimits
    HeaderList headers;
  };

  HttpRequestClient(Options options, std::unique_ptr<LowLevelHttpClient> transport,
                    std::vector<std::shared_ptr<HttpRequestInterceptor>> interceptors);

  QCoro::Task<HttpResponse> get(QUrl url, HeaderList extraHeaders = {});
  void close();
  const Options& options() const { return m_options; }

 private:
  Options m_options;
  std::unique_ptr<LowLevelHttpClient> m_transport;
  std::vector<std::shared_ptr<HttpRequestInterceptor>> m_interceptors;
};

}  // namespace tamrik
