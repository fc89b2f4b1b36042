#include "servers/network/core_proxy_auth.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QHostInfo>

#include "common/text.h"

namespace tamrik {

namespace {

int g_coreSocksPort = CoreProxyAuth::kDefaultCoreSocksPort;  // one thread: no atomics needed

constexpr std::chrono::milliseconds kResolveLimit{3000};

class LookupLatch : public QObject {
  Q_OBJECT
 signals:
  void done();
};

// Resolves through the system resolver; none when it fails or takes too long.
QCoro::Task<std::optional<QList<QHostAddress>>> resolve(const QString& host) {
  // An address is its own answer: the system's look-up would still ask the name
  // servers for its name.
  if (QHostAddress literal; literal.setAddress(host)) co_return QList<QHostAddress>{literal};
  // Shared pointers keep the latch and the result alive for the callback even if this coroutine
  // has already finished.
  auto latch = std::make_shared<LookupLatch>();
  auto result = std::make_shared<std::optional<QList<QHostAddress>>>();
  QHostInfo::lookupHost(host, latch.get(), [latch, result](const QHostInfo& info) {
    if (info.error() == QHostInfo::NoError) *result = info.addresses();
    emit latch->done();
  });
  // A time-out leaves result empty, so the caller gets none.
  if (!result->has_value()) co_await qCoro(latch.get(), &LookupLatch::done, kResolveLimit);
  std::optional<QList<QHostAddress>> addresses = *result;
  co_return addresses;
}

}  // namespace

CoreProxyAuth::CoreProxyAuth(std::shared_ptr<UserPreferences> preferences) : m_preferences(std::move(preferences)) {}

int CoreProxyAuth::coreSocksPort() { return g_coreSocksPort; }

void CoreProxyAuth::setCoreSocksPort(int port) {
  if (port >= 1 && port <= 65535) g_coreSocksPort = port;
}

void CoreProxyAuth::resetCoreSocksPort() { g_coreSocksPort = kDefaultCoreSocksPort; }

QString CoreProxyAuth::basicAuthorizationValue(const ProxyCredentials& c) {
  // For example, user "a" with password "b" gives "Basic YTpi".
  return QStringLiteral("Basic ") +
         QString::fromLatin1((c.username + QStringLiteral(":") + c.password).toUtf8().toBase64());
}

QCoro::Task<ProxyCredentials> CoreProxyAuth::proxyCredentials() {
  co_return co_await m_preferences->getCoreProxyCredentials();
}

QCoro::Task<QString> CoreProxyAuth::buildBasicAuthorizationHeader() {
  const ProxyCredentials credentials = co_await m_preferences->getCoreProxyCredentials();
  co_return basicAuthorizationValue(credentials);
}

QCoro::Task<bool> CoreProxyAuth::isLocalCoreProxyEndpoint(QString host, int port) {
  if (port != coreSocksPort()) co_return false;
  const QString name = trimText(host).toLower();
  if (name == QStringLiteral("127.0.0.1") || name == QStringLiteral("localhost")) co_return true;
  if (name.isEmpty()) co_return false;
  const auto addresses = co_await resolve(name);
  if (!addresses) co_return false;
  const QHostAddress loopback(QStringLiteral("127.0.0.1"));
  for (const auto& a : *addresses) {
    if (a == loopback) co_return true;
  }
  co_return false;
}

QCoro::Task<QMap<QString, QString>> CoreProxyAuth::buildProxyHeaders(QString host, int port) {
  QMap<QString, QString> headers;
  // For an endpoint that is not the local core the map stays empty, and the stored credentials are
  // never read.
  const bool local = co_await isLocalCoreProxyEndpoint(host, port);
  if (local) {
    const QString authorization = co_await buildBasicAuthorizationHeader();
    headers.insert(QStringLiteral("proxy-authorization"), authorization);
  }
  co_return headers;
}

}  // namespace tamrik

#include "core_proxy_auth.moc"
