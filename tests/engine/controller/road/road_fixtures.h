#pragma once

#include <QHostAddress>
#include <memory>
#include <ostream>

#include "common/clock.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/network/service_hosts.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tamrik::test {

// The service's hosts in tests: reserved names only.
inline ServiceHosts roadTestHosts() {
  ServiceHosts hosts;
  hosts.subscriptionBaseDomains = {QStringLiteral("brand.example"), QStringLiteral("brand2.example"),
                                   QStringLiteral("brand.test"), QStringLiteral("brandvpn.example"),
                                   QStringLiteral("brand.invalid")};
  hosts.primaryManagedHost = QStringLiteral("sub.brand.example");
  hosts.portalHost = QStringLiteral("brand.example");
  return hosts;
}

class NoCoreProxy final : public CoreProxyLink {
 public:
  quint16 currentPort() const override { return 10808; }
  QCoro::Task<Login> login() override { co_return Login{QStringLiteral("u"), QStringLiteral("p")}; }
};

// An HTTP client provider whose every name resolves to loopback and whose
// public resolvers are none.
inline std::shared_ptr<AppHttpClientProvider> loopbackHttpProvider() {
  auto resolver = std::make_shared<DohDnsResolver>(
      QList<DohEndpoint>{}, &SystemClock::instance(), [](const QString&) -> QCoro::Task<QList<QHostAddress>> {
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
      });
  return std::make_shared<AppHttpClientProvider>(std::make_shared<NoCoreProxy>(), resolver);
}

}  // namespace tamrik::test
