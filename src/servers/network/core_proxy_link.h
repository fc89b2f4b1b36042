#pragma once

#include <memory>

#include "servers/network/core_proxy_auth.h"
#include "servers/network/http_clients.h"

namespace tamrik {

// The clients' view of the core proxy backed by CoreProxyAuth: the process-wide
// port and the stored credentials.
class CoreProxyAuthLink final : public CoreProxyLink {
 public:
  explicit CoreProxyAuthLink(std::shared_ptr<CoreProxyAuth> auth) : m_auth(std::move(auth)) {}
  quint16 currentPort() const override { return quint16(CoreProxyAuth::coreSocksPort()); }
  QCoro::Task<Login> login() override {
    const ProxyCredentials credentials = co_await m_auth->proxyCredentials();
    co_return Login{credentials.username, credentials.password};
  }

 private:
  std::shared_ptr<CoreProxyAuth> m_auth;
};

}  // namespace tamrik
