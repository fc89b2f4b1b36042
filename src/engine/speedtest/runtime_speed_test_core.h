#pragma once

#include <functional>
#include <memory>

#include "engine/speedtest/speed_test_service.h"

namespace tamrik {

class CoreProxyLink;
class DesktopProxyRuntime;

// The speed test's view of the desktop runtime: its local proxy (proxy mode
// only) with the login the application's own requests carry, and the core's
// delay test of the connected server.
class RuntimeSpeedTestCore final : public SpeedTestCore {
 public:
  using RuntimeGetter = std::function<QCoro::Task<std::shared_ptr<DesktopProxyRuntime>>()>;

  RuntimeSpeedTestCore(RuntimeGetter runtime, std::shared_ptr<CoreProxyLink> proxy);

  QCoro::Task<std::optional<Proxy>> localProxy() override;
  QCoro::Task<int> delayTest(std::chrono::milliseconds limit) override;

 private:
  RuntimeGetter m_runtime;
  std::shared_ptr<CoreProxyLink> m_proxy;
};

}  // namespace tamrik
