#pragma once

#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>

#include "engine/controller/profile_notifier.h"
#include "engine/latency/batched_ping_manager.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "platform/app_paths.h"

namespace tamrik {
class WindowsToolsStandIn;
}

namespace tamrik::probe {

// A controller with real services in the environment's application folders, for
// the probe's headless runs. For connecting, the core is the stand-in (installed
// from `corePath` into a bundle folder of the probe's own) and the Windows tools
// are the host's stand-in; the runtime's connectivity checks go to a loopback
// responder, because the stand-in relays loopback traffic only.
class ControllerHarness {
 public:
  // The latency sweeps connect through `connector` (the real sockets when none).
  explicit ControllerHarness(std::shared_ptr<TcpConnector> connector = nullptr) : m_connector(std::move(connector)) {}
  ~ControllerHarness();

  // Starts the controller; false with a reason on stderr when it cannot start.
  QCoro::Task<bool> start(std::optional<QString> corePath);
  ProfileNotifier& controller() { return *m_controller; }
  std::shared_ptr<DesktopProxyRuntime> runtime() const { return m_runtime; }
  // The stand-in that answers the Windows tools here; null where the real ones run.
  const WindowsToolsStandIn* toolsStandIn() const;

  // Called each time the runtime starts the core (the moment a connect's core
  // starts, for timings). Set before start().
  void setOnCoreStart(std::function<void()> onCoreStart) { m_onCoreStart = std::move(onCoreStart); }

  // The runtime's connectivity checks go to these instead of the loopback
  // responder (a real core routes loopback addresses around its server). Set
  // before start().
  void setCheckTargets(ConnectivityTargets targets) { m_targets = std::move(targets); }

  // The stand-in core next to the probe's build folder, or from TAMRIK_PROBE_CORE.
  static std::optional<QString> findStandInCore(const QString& option);

 private:
  std::shared_ptr<TcpConnector> m_connector;
  AppPaths m_paths;
  QTcpServer m_checks;
  std::shared_ptr<CommandRunner> m_runner;
  std::shared_ptr<CommandRunner> m_coreRunner;  // m_runner, watched when asked
  std::shared_ptr<DesktopProxyRuntime> m_runtime;
  std::unique_ptr<ProfileNotifier> m_controller;
  std::function<void()> m_onCoreStart;
  std::optional<ConnectivityTargets> m_targets;
};

}  // namespace tamrik::probe
