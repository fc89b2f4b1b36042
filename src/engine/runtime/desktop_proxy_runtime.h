#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/key_locks.h"
#include "common/log.h"
#include "engine/proxy/windows_system_proxy.h"
#include "engine/runtime/core_process_cleanup.h"
#include "engine/runtime/core_runtime_folder.h"
#include "engine/runtime/core_start_diagnostics.h"
#include "engine/runtime/post_start_checks.h"
#include "engine/runtime/runtime_stats.h"
#include "engine/vpn/desktop_runtime_mode.h"
#include "engine/vpn/vpn_config.h"
#include "platform/app_paths.h"
#include "platform/command_runner.h"

namespace tamrik {

// Limits and targets of the runtime. The defaults are the product's; tests shorten
// the waits and point every probe at loopback.
struct DesktopRuntimeSettings {
  ConnectivityTargets targets = ConnectivityTargets::publicDefaults();

  int proxyPortFirst = 10808;
  int apiPortFirst = 19090;
  int apiPortFallbackFirst = 18080;
  int portRangeSize = 41;

  std::chrono::milliseconds startDeadline{60'000};
  std::chrono::milliseconds proxyReadyLimit{10'000};
  std::chrono::milliseconds tunReadyLimit{18'000};
  std::chrono::milliseconds proxyOutboundLimit{8'000};
  std::chrono::milliseconds tunOutboundLimit{14'000};
  std::chrono::milliseconds portProbeLimit{250};
  std::chrono::milliseconds portConnectLimit{350};
  std::chrono::milliseconds portRetryDelay{220};
  std::chrono::milliseconds exitCodeWait{200};
  std::chrono::milliseconds exitExtraWait{120};
  std::chrono::milliseconds probeRetryDelay{650};
  std::chrono::milliseconds postConnectPause{600};
  std::chrono::milliseconds statsInterval{1'000};
  std::chrono::milliseconds tunNeutralizeSpacing{5'000};
  // The core's own test of the proxy outbound (through the server).
  std::chrono::milliseconds outboundDelayLimit{5'000};

  CoreTerminationLimits termination;
  // Replaces the Windows administrator check (tests).
  std::function<QCoro::Task<std::optional<bool>>()> elevationProbe;
  // Where the best-effort steps of a stop or clean-up say what went wrong; none
  // keeps them silent.
  std::shared_ptr<Logger> logger;
};

// The fixed texts of the runtime's failures.
namespace runtime_text {
inline const QString kElevationRequired = QStringLiteral(
    "TUN mode requires administrator rights on Windows. Run Tamrik as Administrator and try again.");
inline const QString kNoFreeProxyPort =
    QStringLiteral("No free local port found for desktop core. Close other proxy apps and try again.");
inline const QString kNoFreeApiPort =
    QStringLiteral("No free local API port found for desktop core. Close conflicting apps and try again.");
inline const QString kStartupTimedOut = QStringLiteral("sing-box startup timed out");
inline const QString kStartFailedPrefix = QStringLiteral("Failed to start sing-box core: ");
inline const QString kExitedPrefix = QStringLiteral("sing-box exited unexpectedly: ");
// Followed by the wait ("10 s") and, when the core printed one, ": " and its last error line.
inline const QString kNotListeningPrefix = QStringLiteral("sing-box core did not open its ports within ");
inline const QString kProxyConfigPrefix = QStringLiteral("Core started, but failed to configure Windows proxy: ");
inline const QString kViaProxyFailed =
    QStringLiteral("via get proxy check failed. Core is running, but outbound traffic is blocked.");
inline const QString kTunOutboundFailed =
    QStringLiteral("TUN outbound check failed. Core is running, but outbound traffic is blocked.");
inline const QString kPostConnectFailed = QStringLiteral("Post-connect proxy verification failed");
// The server itself did not answer the core's test through the proxy outbound.
// "via get proxy" lets the top notice show it as the server path failing.
inline const QString kServerCheckFailed = QStringLiteral(
    "Server check via get proxy failed. Core is running, but the server does not answer through it.");
inline const QString kStartCancelled = QStringLiteral("sing-box start was cancelled");
}  // namespace runtime_text

// Owns the sing-box core: starts it in proxy or TUN mode, makes sure traffic
// leaves through it, streams the byte totals and stops it whatever happens.
//
// Operations never overlap: start and stop run one at a time, in call order. A
// stop (or the end of start's caller limit) cancels a start in flight at its next
// step, and the cancelled start undoes all it did before it ends, so no core comes
// up after its caller was told it failed.
//
// A core that ends by itself is noticed as it ends: during a start its attempt
// gives up at once (the next stack or name gets its turn), and once started the
// runtime emits coreStopped at once, then stops as a stop() would.
class DesktopProxyRuntime : public QObject {
  Q_OBJECT
 public:
  static constexpr auto kConfigFileName = u"sing-box-config.json";
  static constexpr auto kStartErrorFileName = u"last_start_error.txt";
  static constexpr auto kProxyOutboundTag = u"proxy";
  // The user's system-proxy values while ours are applied, in the application folder.
  static constexpr auto kProxySnapshotFileName = u"system_proxy_snapshot.json";

  // The runner must outlive the runtime. Creating it clears what a crashed earlier
  // run left behind (stray cores, our system proxy, with the user's own values put
  // back from their snapshot file) before the first operation.
  DesktopProxyRuntime(CommandRunner& runner, AppPaths paths, DesktopRuntimeSettings settings = {},
                      Clock& clock = SystemClock::instance(), QObject* parent = nullptr);
  ~DesktopProxyRuntime() override;

  // Completes when the core runs and is verified. Past callerLimit the start is
  // cancelled, everything is undone, and it fails with TimeoutError.
  QCoro::Task<> start(VpnConfig config, DesktopRuntimeMode mode,
                      std::chrono::milliseconds callerLimit = std::chrono::seconds(60));
  QCoro::Task<> stop();
  QCoro::Task<> dispose();
  // The last resort of quitting when stop() did not end in time: ends the core at
  // once and puts the user's proxy settings back without waiting for the
  // operation in flight (a start in flight is cancelled). Returns at once when
  // nothing runs and nothing is applied. Never throws.
  QCoro::Task<> forceCleanup();

  bool isRunning() const { return m_process != nullptr; }
  // Whether the traffic totals are being polled (from a completed start until stop).
  bool isPollingStats() const { return m_statsTimer != nullptr; }
  bool isDisposed() const { return m_disposed; }
  DesktopRuntimeMode mode() const { return m_mode; }
  QString lastError() const { return m_lastError; }
  int apiPort() const { return m_apiPort; }
  qint64 corePid() const;
  DesktopRuntimeStats currentStats() const { return {m_downloadTotal, m_uploadTotal}; }
  // The running core's own delay test of its server (through the proxy outbound,
  // to the outbound test address), in milliseconds; none when no core runs or
  // the test failed.
  QCoro::Task<std::optional<int>> outboundDelay(std::chrono::milliseconds limit);
  QString runtimeDirPath() const;

 signals:
  // statsStream: one event at every start, then the totals while the core runs.
  void statsChanged(const DesktopRuntimeStats& stats);
  // The core ended by itself while it served a started connection. Emitted as
  // soon as that is known; ending the statistics, putting the system proxy back
  // and the rest of the stop follow (isRunning() turns false when they are done).
  // The line is the core's last error line of the run, empty without one.
  void coreStopped(const QString& lastErrorLine);

 private:
  struct Attempt {
    int interfaceIndex = 0;
    int stackIndex = 0;
    QString interfaceName;
    QString stack;
  };

  QCoro::Task<> acquire();
  void release();
  void throwIfCancelled(quint64 generation) const;

  QCoro::Task<> startupCleanup();
  QCoro::Task<> startLocked(VpnConfig config, DesktopRuntimeMode mode, quint64 generation);
  QCoro::Task<> runAttempt(const VpnConfig& config, DesktopRuntimeMode mode, const Attempt& attempt, int proxyPort,
                           int apiPort, qint64 seed, const QString& executable, const QString& runtimeDir,
                           quint64 generation);
  QCoro::Task<> stopLocked();
  // Puts the user's proxy back as it was before the connect or, when that
  // fails, switches the managed proxy off. False when this runtime went while
  // it waited.
  QCoro::Task<bool> putProxyBack();
  // A best-effort step failed (called from its catch): the log says which and
  // why, and the caller goes on.
  void logSkippedStep(const QString& step) const;

  QCoro::Task<std::optional<int>> resolveAvailablePort(int first, quint64 generation);
  QCoro::Task<bool> isPortOpen(int port);
  QCoro::Task<bool> waitForPort(int port, std::chrono::milliseconds limit, quint64 generation);
  QCoro::Task<bool> hasExited();
  bool coreAlive() const { return m_process && m_process->isRunning(); }
  // Waits for the delay, or less when the core ends meanwhile.
  QCoro::Task<> pauseUnlessCoreEnds(std::chrono::milliseconds delay);
  [[noreturn]] void throwCoreExited() const;
  QCoro::Task<> handleCoreLoss(quint64 run);
  std::chrono::milliseconds limitByDeadline(std::chrono::milliseconds wanted) const;
  void rememberCoreStartupLine(const QString& line);
  QString resolveReason(const QString& fallback) const;
  void persistLastStartError(const QString& errorMessage, DesktopRuntimeMode mode, const QStringList& lines,
                             const QString& interfaceName, const QString& stack);

  QCoro::Task<bool> waitForOutboundReady(std::chrono::milliseconds limit, bool viaProxy, quint64 generation);
  QCoro::Task<bool> runPostConnectChecks(DesktopRuntimeMode mode, QString interfaceName, QString stack,
                                         quint64 generation);
  QCoro::Task<> enforceTunProxyNeutralization();
  void startStatsLoop();
  QCoro::Task<> pollTrafficStats();
  void emitStats();

  CommandRunner& m_runner;
  AppPaths m_paths;
  DesktopRuntimeSettings m_settings;
  Clock& m_clock;
  WindowsSystemProxy m_systemProxy;
  CoreRuntimeFolder m_folder;
  CoreProcessCleanup m_cleanup;

  std::unique_ptr<ChildProcess> m_process;
  QList<QMetaObject::Connection> m_outputConnections;
  std::unique_ptr<QTimer> m_statsTimer;
  QString m_lastError;
  // The current attempt's (and then run's) last error line from the core itself.
  QString m_coreErrorLine;
  // A start has completed and its core has not been stopped since.
  bool m_coreServing = false;
  DesktopRuntimeMode m_mode = DesktopRuntimeMode::proxy;
  std::optional<qint64> m_startedAt;
  std::optional<qint64> m_lastSpeedSampleAt;
  std::optional<qint64> m_lastTunNeutralizeAt;
  bool m_tunNeutralizeInFlight = false;
  int m_apiPort = 0;
  QString m_apiSecret;
  qint64 m_downloadTotal = 0;
  qint64 m_uploadTotal = 0;
  bool m_disposed = false;

  // The current attempt's output lines.
  std::shared_ptr<CoreStartupLines> m_attemptLines;
  std::chrono::steady_clock::time_point m_deadline;

  // One operation (start, stop, the clean-up of a lost core) at a time; the
  // next in line is handed the turn by the one that ends.
  KeyLocks m_flight;
  bool busy() const;
  quint64 m_generation = 0;           // bumped to cancel a start in flight
  quint64 m_timedOutGeneration = 0;   // the start whose caller limit ran out
  quint64 m_runId = 0;                // bumped at every stop; late poll results of an older run are dropped
  bool m_pollInFlight = false;
};

}  // namespace tamrik
