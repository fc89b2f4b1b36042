#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <memory>

#include "servers/preferences/user_preferences.h"

namespace tamrik {

// The local core proxy's port for the whole process, and the credentials the
// application's own requests through it carry.
//
// The credentials belong to the proxy only: the HTTP layer puts them on the
// proxy object (user and password), or sends the Proxy-Authorization value only
// to the proxy itself. They never go out as an ordinary request header, which
// through a tunnel would reach the far server.
class CoreProxyAuth {
 public:
  static constexpr int kDefaultCoreSocksPort = 10808;

  explicit CoreProxyAuth(std::shared_ptr<UserPreferences> preferences);

  static int coreSocksPort();
  // Taken only from 1 to 65535; anything else leaves the port as it is.
  static void setCoreSocksPort(int port);
  static void resetCoreSocksPort();

  // {"proxy-authorization": "Basic ..."} for the local core proxy, else empty.
  QCoro::Task<QMap<QString, QString>> buildProxyHeaders(QString host, int port);
  // "Basic " + standard Base64 (with "=") of the UTF-8 of "user:password".
  QCoro::Task<QString> buildBasicAuthorizationHeader();
  QCoro::Task<bool> isLocalCoreProxyEndpoint(QString host, int port);
  // The credentials themselves, for the proxy object of an HTTP client.
  QCoro::Task<ProxyCredentials> proxyCredentials();

  static QString basicAuthorizationValue(const ProxyCredentials& credentials);

 private:
  std::shared_ptr<UserPreferences> m_preferences;
};

}  // namespace tamrik
