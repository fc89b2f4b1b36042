/*
 * Adapts the desktop runtime to the SpeedTestCore interface. Both methods first await the
 * RuntimeGetter for the current runtime. If the getter or runtime is missing they give no proxy or
 * -1; localProxy also gives no proxy when the CoreProxyLink is missing. localProxy returns the
 * link's current port with the login it fetches, bounded by kLoginLimit, and delayTest forwards to
 * the runtime's outboundDelay.
 */
#include "engine/speedtest/runtime_speed_test_core.h"

#include "common/async.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "servers/network/http_clients.h"

namespace tamrik {

namespace {
constexpr std::chrono::milliseconds kLoginLimit{5000};
}

RuntimeSpeedTestCore::RuntimeSpeedTestCore(RuntimeGetter runtime, std::shared_ptr<CoreProxyLink> proxy)
    : m_runtime(std::move(runtime)), m_proxy(std::move(proxy)) {}

QCoro::Task<std::optional<SpeedTestCore::Proxy>> RuntimeSpeedTestCore::localProxy() {
  if (!m_runtime || !m_proxy) co_return std::nullopt;
  auto reading = m_runtime();
  std::shared_ptr<DesktopProxyRuntime> runtime = co_await std::move(reading);
  // In TUN mode the core has no local proxy: every connection is routed already.
  if (!runtime || !runtime->isRunning() || runtime->mode() != DesktopRuntimeMode::proxy) co_return std::nullopt;
  auto asked = m_proxy->login();
  const CoreProxyLink::Login login = co_await withTimeout(std::move(asked), kLoginLimit);
  Proxy proxy{m_proxy->currentPort(), login.user, login.password};
  co_return proxy;
}

QCoro::Task<int> RuntimeSpeedTestCore::delayTest(std::chrono::milliseconds limit) {
  if (!m_runtime) co_return -1;
  auto reading = m_runtime();
  std::shared_ptr<DesktopProxyRuntime> runtime = co_await std::move(reading);
  if (!runtime) co_return -1;
  const std::optional<int> delay = co_await runtime->outboundDelay(limit);
  // -1 stands for no delay, whether the test failed or gave no answer.
  co_return delay.value_or(-1);
}

}  // namespace tamrik
