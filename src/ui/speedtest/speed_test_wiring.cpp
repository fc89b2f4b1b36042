/*
 * Builds the application's SpeedTestService on a RuntimeSpeedTestCore. The core gets the desktop
 * proxy runtime and the core proxy login from the provider container through async reads made when
 * they are needed. The lambda and the link hold only pointers to the container, so it must outlive
 * the returned service.
 */
#include "ui/speedtest/speed_test_wiring.h"

#include "app/providers/app_providers.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "engine/speedtest/runtime_speed_test_core.h"
#include "servers/network/core_proxy_auth.h"
#include "servers/network/http_clients.h"

namespace tamrik::ui {

namespace {

// The core proxy's port and the login the application's own requests carry,
// with the login's store read on first use.
class ProvidedCoreProxyLink final : public CoreProxyLink {
 public:
  explicit ProvidedCoreProxyLink(ProviderContainer& providers) : m_providers(&providers) {}
  // Read on each call from CoreProxyAuth, not cached by the link.
  quint16 currentPort() const override { return quint16(CoreProxyAuth::coreSocksPort()); }
  // Each call reads the auth provider and then awaits fresh credentials before returning them as a
  // Login.
  QCoro::Task<Login> login() override {
    std::shared_ptr<CoreProxyAuth> auth = co_await m_providers->readAsync(coreProxyAuthProvider);
    const ProxyCredentials credentials = co_await auth->proxyCredentials();
    co_return Login{credentials.username, credentials.password};
  }

 private:
  ProviderContainer* m_providers;
};

}  // namespace

std::unique_ptr<SpeedTestService> makeSpeedTestService(ProviderContainer& providers, SpeedTestSettings settings) {
  // Only this pointer is captured, so the lambda stays valid only while the container lives.
  ProviderContainer* container = &providers;
  auto runtime = [container]() -> QCoro::Task<std::shared_ptr<DesktopProxyRuntime>> {
    std::shared_ptr<DesktopProxyRuntime> found = co_await container->readAsync(desktopProxyRuntimeProvider);
    co_return found;
  };
  auto core = std::make_shared<RuntimeSpeedTestCore>(std::move(runtime),
                                                     std::make_shared<ProvidedCoreProxyLink>(providers));
  return std::make_unique<SpeedTestService>(std::move(settings), std::move(core));
}

}  // namespace tamrik::ui
