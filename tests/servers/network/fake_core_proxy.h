#pragma once

#include "servers/network/http_clients.h"

namespace tamrik::test {

// The core proxy as the clients see it, with a port a test can move.
class FakeCoreProxy final : public CoreProxyLink {
 public:
  quint16 port = 10808;
  Login credentials{"core_tamrik_123", "Pa55wordAbcd"};
  int loginCalls = 0;
  quint16 currentPort() const override { return port; }
  QCoro::Task<Login> login() override {
    ++loginCalls;
    Login copy = credentials;  // co_return would move from the member
    co_return copy;
  }
  // "Basic " + base64("user:password")
  QByteArray basicValue() const {
    return "Basic " + (credentials.user + ":" + credentials.password).toUtf8().toBase64();
  }
};

}  // namespace tamrik::test
