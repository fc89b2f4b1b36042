#include "engine/runtime/desktop_proxy_runtime.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "common/async.h"
#include "common/errors.h"
#include "common/off_thread.h"
#include "common/reporting.h"
#include "common/text.h"
#include "engine/core_config/sing_box_config_builder.h"
#include "engine/speedtest/speed_test_service.h"
#include "platform/atomic_file.h"
#include "servers/network/core_proxy_auth.h"

namespace tamrik {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A start overtaken by a stop or by its caller's limit.
class StartCancelled : public AppError {
 public:
  StartCancelled() : AppError(runtime_text::kStartCancelled) {}
};

// A failure that no other stack or interface can mend: it ends the start at once.
class FinalStartFailure : public AppError {
 public:
  using AppError::AppError;
};

const QStringList kTunStacks{QStringLiteral("system"), QStringLiteral("gvisor"), QStringLiteral("mixed")};

QString messageOf(const std::exception_ptr& error) { return stripExceptionPrefix(errorTextForm(error)); }

// "sing-box core did not open its ports within 10 s"; a wait cut short by the
// start's deadline is given to a tenth of a second.
const QString kLogSource = QStringLiteral("DesktopProxyRuntime");

QString notListeningText(std::chrono::milliseconds wait) {
  QString seconds = QString::number(double(wait.count()) / 1000.0, 'f', 1);
  if (seconds.endsWith(QStringLiteral(".0"))) seconds.chop(2);
  return runtime_text::kNotListeningPrefix + seconds + QStringLiteral(" s");
}

}  // namespace

DesktopProxyRuntime::DesktopProxyRuntime(CommandRunner& runner, AppPaths paths, DesktopRuntimeSettings settings,
                                         Clock& clock, QObject* parent)
    : QObject(parent),
      m_runner(runner),
      m_paths(std::move(paths)),
      m_settings(std::move(settings)),
      m_clock(clock),
      m_systemProxy(runner, WindowsToolset::forHost(),
                    CoreRuntimeFolder::join(m_paths.appSupportDir, QString::fromUtf16(kProxySnapshotFileName))),
      m_folder(m_paths),
      m_cleanup(runner, &m_systemProxy, WindowsToolset::forHost(), m_settings.termination) {
  // A crash of an earlier run may have left the user's proxy pointing at a dead
  // port: clear it now rather than at the next connect.
  fireAndForget(startupCleanup());
}

DesktopProxyRuntime::~DesktopProxyRuntime() {
  ++m_generation;
  if (m_process) m_process->kill();
}

qint64 DesktopProxyRuntime::corePid() const { return m_process ? m_process->pid() : 0; }

QString DesktopProxyRuntime::runtimeDirPath() const {
  return CoreRuntimeFolder::join(m_paths.appSupportDir, QString::fromUtf16(CoreRuntimeFolder::kRuntimeFolderName));
}

// ---- single flight -------------------------------------------------------------

namespace {
const QString kFlightKey = QStringLiteral("core");
}  // namespace

bool DesktopProxyRuntime::busy() const { return m_flight.isLocked(kFlightKey); }

QCoro::Task<> DesktopProxyRuntime::acquire() { co_await m_flight.lock(kFlightKey); }

void DesktopProxyRuntime::release() { m_flight.unlock(kFlightKey); }

void DesktopProxyRuntime::throwIfCancelled(quint64 generation) const {
  if (generation != m_generation) throw StartCancelled();
}

QCoro::Task<> DesktopProxyRuntime::startupCleanup() {
  co_await acquire();
  // The user's own proxy values first, from the file a killed run left.
  try {
    co_await m_systemProxy.recoverFromEarlierRun();
  } catch (...) {
    logSkippedStep(QStringLiteral("Recovering the proxy values an earlier run left"));
  }
  try {
    const QString dir = m_folder.ensureRuntimeDir();
    co_await m_cleanup.killManagedSingBoxProcesses(dir);
  } catch (...) {
    logSkippedStep(QStringLiteral("Ending cores an earlier run left"));
  }
  release();
}

// ---- start ---------------------------------------------------------------------

QCoro::Task<> DesktopProxyRuntime::start(VpnConfig config, DesktopRuntimeMode mode,
                                         std::chrono::milliseconds callerLimit) {
  const quint64 generation = ++m_generation;
  QTimer limitTimer;
  limitTimer.setSingleShot(true);
  connect(&limitTimer, &QTimer::timeout, this, [this, generation] {
    if (m_generation != generation) return;
    m_timedOutGeneration = generation;
    ++m_generation;
  });
  limitTimer.start(callerLimit);

  co_await acquire();
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    throwIfCancelled(generation);
    co_await startLocked(std::move(config), mode, generation);
    throwIfCancelled(generation);
  } catch (const StartCancelled&) {
    cancelled = true;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  limitTimer.stop();
  if (cancelled) {
    // Undo all of it before the caller hears of the failure.
    try {
      co_await stopLocked();
    } catch (...) {
      logSkippedStep(QStringLiteral("Undoing a cancelled start"));
    }
  }
  release();
  if (cancelled && m_timedOutGeneration == generation) throw TimeoutError(callerLimit);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> DesktopProxyRuntime::startLocked(VpnConfig config, DesktopRuntimeMode mode, quint64 generation) {
  const bool tun = mode == DesktopRuntimeMode::tun;
  if (tun) {
    std::optional<bool> elevated;
    if (m_settings.elevationProbe) {
      elevated = co_await m_settings.elevationProbe();
    } else {
      elevated = co_await m_cleanup.isWindowsElevated();
    }
    throwIfCancelled(generation);
    if (elevated != true) throw AppError(runtime_text::kElevationRequired);
  }

  // A stop with no core to end has just done what the clean-up below does (the
  // stray cores of this folder, our system proxy): once is enough.
  const bool hadCore = m_process != nullptr;
  co_await stopLocked();
  throwIfCancelled(generation);

  m_mode = mode;
  m_lastError.clear();
  m_startedAt = m_clock.nowMs();
  m_lastSpeedSampleAt = m_startedAt;
  m_lastTunNeutralizeAt.reset();
  m_tunNeutralizeInFlight = false;
  m_downloadTotal = 0;
  m_uploadTotal = 0;
  emitStats();

  const QString runtimeDir = m_folder.ensureRuntimeDir();
  if (hadCore) {
    co_await m_cleanup.cleanupManagedState(runtimeDir);
    throwIfCancelled(generation);
  }

  if (tun) {
    try {
      co_await m_systemProxy.prepareForTunMode();
    } catch (...) {
      logSkippedStep(QStringLiteral("Clearing the system proxy for TUN mode"));
    }
    throwIfCancelled(generation);
  }

  int proxyPort = 0;
  if (!tun) {
    const auto port = co_await resolveAvailablePort(m_settings.proxyPortFirst, generation);
    if (!port) throw AppError(runtime_text::kNoFreeProxyPort);
    proxyPort = *port;
    CoreProxyAuth::setCoreSocksPort(proxyPort);
  } else {
    CoreProxyAuth::resetCoreSocksPort();
  }

  auto api = co_await resolveAvailablePort(m_settings.apiPortFirst, generation);
  if (!api) api = co_await resolveAvailablePort(m_settings.apiPortFallbackFirst, generation);
  const int apiPort = api.value_or(0);
  m_apiPort = apiPort;
  if (apiPort < 1) throw AppError(runtime_text::kNoFreeApiPort);

  const QString executable = m_folder.ensureSingBoxBinary();
  const qint64 seed = m_clock.nowMs() % 100000;
  m_deadline = steady::now() + m_settings.startDeadline;

  // From here on every failure first undoes what the attempts did.
  std::exception_ptr failure;
  try {
    QList<Attempt> plan;
    if (!tun) {
      plan.append({0, 0, QStringLiteral("tamrik-tun"), QStringLiteral("system")});
    } else {
      const QStringList names = tunInterfaceNames(apiPort, seed, hostCorePlatform());
      for (int i = 0; i < names.size(); ++i) {
        for (int j = 0; j < kTunStacks.size(); ++j) plan.append({i, j, names[i], kTunStacks[j]});
      }
    }

    std::exception_ptr lastFailure;
    QString lastMessage;
    QString lastE;
    bool done = false;
    for (const Attempt& attempt : plan) {
      if (steady::now() > m_deadline) throw FinalStartFailure(runtime_text::kStartupTimedOut);
      std::exception_ptr attemptFailure;
      try {
        co_await runAttempt(config, mode, attempt, proxyPort, apiPort, seed, executable, runtimeDir, generation);
        done = true;
      } catch (const StartCancelled&) {
        throw;
      } catch (...) {
        attemptFailure = std::current_exception();
      }
      if (done) {
        m_coreServing = true;
        break;
      }

      const QString e = m_lastError;
      const QString message = messageOf(attemptFailure);
      const QStringList lines = m_attemptLines ? m_attemptLines->lines() : QStringList();
      const QString reason = resolveCoreStartFailureReason(m_lastError, lines, errorTextForm(attemptFailure));
      persistLastStartError(message, mode, lines, attempt.interfaceName, attempt.stack);
      co_await stopLocked();
      throwIfCancelled(generation);
      lastFailure = attemptFailure;
      lastMessage = message;
      lastE = e;

      bool final = false;
      try {
        std::rethrow_exception(attemptFailure);
      } catch (const FinalStartFailure&) {
        final = true;
      } catch (...) {
        // Not final: the failure goes on below.
      }
      if (final) std::rethrow_exception(attemptFailure);
      // One "Exception: " at most in what the caller sees.
      const QString bareReason = stripExceptionPrefix(reason);
      if ((tun && isTunFatalStartError(reason)) || isStartupTimeoutError(reason)) {
        throw AppError(runtime_text::kStartFailedPrefix + bareReason);
      }
    }
    if (!done) {
      // The core's line once: the attempt's own text usually names it already.
      const QString e = trimText(lastE);
      if (!e.isEmpty() && !lastMessage.contains(e)) throw AppError(lastMessage + QStringLiteral(": ") + e);
      if (!e.isEmpty()) throw AppError(lastMessage);
      if (lastFailure) std::rethrow_exception(lastFailure);
      throw AppError(runtime_text::kStartupTimedOut);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    bool cancelled = false;
    try {
      std::rethrow_exception(failure);
    } catch (const StartCancelled&) {
      cancelled = true;
    } catch (...) {
      // Not a cancel: the failure is rethrown below.
    }
    // A cancelled start is undone by its caller; every other failure here.
    if (!cancelled) co_await stopLocked();
    std::rethrow_exception(failure);
  }
}

QCoro::Task<> DesktopProxyRuntime::runAttempt(const VpnConfig& config, DesktopRuntimeMode mode, const Attempt& attempt,
                                              int proxyPort, int apiPort, qint64 seed, const QString& executable,
                                              const QString& runtimeDir, quint64 generation) {
  const bool tun = mode == DesktopRuntimeMode::tun;
  m_attemptLines = std::make_shared<CoreStartupLines>();
  m_mode = mode;
  m_apiPort = apiPort;
  m_lastError.clear();
  m_coreErrorLine.clear();
  m_apiSecret = SingBoxConfigBuilder::generateControllerSecret();

  // A server the core cannot talk to fails the same way on every stack and name.
  if (const auto refusal = SingBoxConfigBuilder::refusalReason(config)) throw FinalStartFailure(*refusal);

  SingBoxAttempt values;
  values.apiPort = apiPort;
  values.apiSecret = m_apiSecret;
  if (!tun) values.socksPort = proxyPort;
  values.mode = mode;
  if (tun) values.tunAddresses = resolveTunAddresses(attempt.interfaceIndex, attempt.stackIndex, apiPort, seed);
  values.interfaceName = attempt.interfaceName;
  values.stack = attempt.stack;
  if (tun) values.speedTestHost = QUrl(SpeedTestEndpoints::defaults().base).host();
  const QString configPath = CoreRuntimeFolder::join(runtimeDir, QString::fromUtf16(kConfigFileName));
  // The configuration carries the server's credentials: a new owner-only file from
  // the first byte on, renamed over the old one. Writing into the old file would
  // keep its permissions until a chmod, and anyone who had it open would read on.
  // Written (and flushed to the disk) on a worker: how long a flush takes is up
  // to the machine and its disk, and the window waits on this thread.
  std::function<bool()> writing = [path = configPath,
                                   bytes = SingBoxConfigBuilder::serialize(SingBoxConfigBuilder::build(config, values))] {
    return bool(writeFileAtomically(path, bytes));
  };
  auto written = runOffThread(std::move(writing));
  const bool wrote = co_await std::move(written);
  if (generation != m_generation) throw StartCancelled();
  if (!wrote) throw AppError(QStringLiteral("Failed to write the core configuration."));

  CommandSpec spec;
  spec.program = executable;
  spec.arguments = {QStringLiteral("run"), QStringLiteral("-c"), configPath};
  spec.workingDirectory = runtimeDir;
  spec.environment.insert(QStringLiteral("ENABLE_DEPRECATED_LEGACY_DNS_SERVERS"), QStringLiteral("true"));
  spec.environment.insert(QStringLiteral("ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER"), QStringLiteral("true"));
  QString startError;
  std::unique_ptr<ChildProcess> process = co_await m_runner.start(spec, &startError);
  if (generation != m_generation) {
    if (process) m_process = std::move(process);  // taken and ended by the cancelling stop
    throw StartCancelled();
  }
  m_process = std::move(process);
  if (m_process) {
    auto lines = m_attemptLines;
    const auto onLine = [this](const QString& line) { rememberCoreStartupLine(line); };
    m_outputConnections.append(connect(m_process.get(), &ChildProcess::stdoutLine, this, onLine));
    m_outputConnections.append(connect(m_process.get(), &ChildProcess::stderrLine, this, onLine));
    // A core that ends while it runs for the user is noticed here; during the
    // start the waits below see it end and give up at once.
    m_outputConnections.append(connect(m_process.get(), &ChildProcess::finished, this, [this](int, bool) {
      if (m_coreServing) fireAndForget(handleCoreLoss(m_runId));
    }));
  } else if (!trimText(startError).isEmpty()) {
    rememberCoreStartupLine(startError);
  }

  const int port = tun ? apiPort : proxyPort;
  const auto limit = limitByDeadline(tun ? m_settings.tunReadyLimit : m_settings.proxyReadyLimit);
  if (limit.count() <= 0) throw AppError(runtime_text::kStartupTimedOut);
  const bool listening = co_await waitForPort(port, limit, generation);
  throwIfCancelled(generation);

  if (!listening) {
    int code = -1;
    if (m_process) {
      co_await CoreProcessCleanup::waitForProcessExit(*m_process, m_settings.exitCodeWait);
      if (m_process) code = m_process->exitCode().value_or(-1);
    }
    // A core that has ended has handed over all of its output with its end; only
    // one still running may have lines on the way.
    if (coreAlive()) co_await sleepFor(m_settings.exitExtraWait);
    throwIfCancelled(generation);
    if (coreAlive()) {
      // It still runs: it never exited, it just never listened. The stop that
      // follows is what ends it.
      const QString line = trimText(m_coreErrorLine);
      throw AppError(notListeningText(limit) + (line.isEmpty() ? QString() : QStringLiteral(": ") + line));
    }
    throw AppError(runtime_text::kStartFailedPrefix + stripExceptionPrefix(resolveReason(
                                                          QStringLiteral("core exited with code %1").arg(code))));
  }
  if (co_await hasExited()) throwCoreExited();
  throwIfCancelled(generation);

  if (!tun) {
    std::exception_ptr proxyFailure;
    try {
      co_await m_systemProxy.enable(proxyPort);
    } catch (...) {
      proxyFailure = std::current_exception();
    }
    throwIfCancelled(generation);
    if (proxyFailure) throw AppError(runtime_text::kProxyConfigPrefix + errorTextForm(proxyFailure));
  }

  const bool ready = co_await waitForOutboundReady(
      limitByDeadline(tun ? m_settings.tunOutboundLimit : m_settings.proxyOutboundLimit), !tun, generation);
  throwIfCancelled(generation);
  if (!coreAlive()) throwCoreExited();
  if (!ready) {
    if (!tun) throw AppError(runtime_text::kViaProxyFailed);
    // A blocked TUN path is this attempt's failure: the next stack or name may work.
    m_lastError = runtime_text::kTunOutboundFailed;
    throw AppError(runtime_text::kTunOutboundFailed);
  }

  // The probes above go through the local proxy, and in TUN mode the core sends
  // this application's own traffic direct; the core's own test of the proxy
  // outbound names the server itself.
  const QString outboundTag = QString::fromUtf16(kProxyOutboundTag);
  const bool serverAnswers = co_await testOutboundDelay(apiPort, m_apiSecret, outboundTag,
                                                        m_settings.targets.outboundTestUrl,
                                                        m_settings.outboundDelayLimit);
  throwIfCancelled(generation);
  if (!coreAlive()) throwCoreExited();
  if (!serverAnswers) {
    m_lastError = runtime_text::kServerCheckFailed;
    throw FinalStartFailure(runtime_text::kServerCheckFailed);
  }

  startStatsLoop();
  const bool checked = co_await runPostConnectChecks(mode, attempt.interfaceName, attempt.stack, generation);
  throwIfCancelled(generation);
  if (!coreAlive()) throwCoreExited();
  if (!checked) throw AppError(runtime_text::kPostConnectFailed);
}

void DesktopProxyRuntime::throwCoreExited() const {
  const int code = m_process ? m_process->exitCode().value_or(-1) : -1;
  throw AppError(runtime_text::kExitedPrefix +
                 stripExceptionPrefix(resolveReason(QStringLiteral("core exited with code %1").arg(code))));
}

QCoro::Task<> DesktopProxyRuntime::handleCoreLoss(quint64 run) {
  // A stop or a start in flight (or one that came first) deals with this core
  // itself and says what it has to say.
  if (run != m_runId || !m_coreServing || busy()) co_return;
  QPointer<DesktopProxyRuntime> self(this);
  // Held from here on: a stop or start that the word below sets off runs after
  // this clean-up, not inside it.
  m_flight.tryLock(kFlightKey);
  m_coreServing = false;
  // The word goes out first: the user is told at once that the connection is
  // gone, although putting their proxy back can take seconds on Windows. The
  // polling of the dead core, the proxy and the rest of the stop follow.
  emit coreStopped(m_coreErrorLine);
  if (!self) co_return;
  m_statsTimer.reset();
  const bool stillHere = co_await putProxyBack();
  if (!stillHere) co_return;
  try {
    co_await stopLocked();
  } catch (...) {
    if (self) logSkippedStep(QStringLiteral("Stopping after the core was lost"));
  }
  if (self) release();
}

// ---- stop ----------------------------------------------------------------------

QCoro::Task<> DesktopProxyRuntime::stop() {
  ++m_generation;  // a start in flight gives up at its next step
  co_await acquire();
  std::exception_ptr failure;
  try {
    co_await stopLocked();
  } catch (...) {
    failure = std::current_exception();
  }
  release();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> DesktopProxyRuntime::putProxyBack() {
  QPointer<DesktopProxyRuntime> self(this);
  try {
    co_await m_systemProxy.restore();
    co_return bool(self);
  } catch (...) {
    if (self) logSkippedStep(QStringLiteral("Restoring the system proxy"));
  }
  if (!self) co_return false;
  try {
    co_await m_systemProxy.forceDisableManagedProxy();
  } catch (...) {
    if (self) logSkippedStep(QStringLiteral("Switching the managed proxy off"));
  }
  co_return bool(self);
}

void DesktopProxyRuntime::logSkippedStep(const QString& step) const {
  if (!m_settings.logger) return;
  m_settings.logger->warn(step + QStringLiteral(" failed"), kLogSource,
                          ErrorInfo::fromException(std::current_exception()).describe());
}

QCoro::Task<> DesktopProxyRuntime::stopLocked() {
  ++m_runId;
  m_coreServing = false;
  // Every step below is best effort; without the folder only the stray-core search
  // (which needs it) is left out, and the failure is reported at the end.
  std::optional<QString> runtimeDir;
  std::exception_ptr folderFailure;
  try {
    runtimeDir = m_folder.ensureRuntimeDir();
  } catch (...) {
    folderFailure = std::current_exception();
  }

  m_statsTimer.reset();
  m_startedAt.reset();
  m_lastSpeedSampleAt.reset();
  m_lastTunNeutralizeAt.reset();
  m_tunNeutralizeInFlight = false;
  m_pollInFlight = false;
  m_apiPort = 0;
  m_downloadTotal = 0;
  m_uploadTotal = 0;

  co_await putProxyBack();

  std::unique_ptr<ChildProcess> process = std::move(m_process);
  const std::optional<qint64> pid = process ? std::optional<qint64>(process->pid()) : std::nullopt;
  for (const auto& connection : std::exchange(m_outputConnections, {})) disconnect(connection);
  if (process) {
    try {
      co_await m_cleanup.terminateProcessTree(*process);
    } catch (...) {
      logSkippedStep(QStringLiteral("Ending the core's process tree"));
    }
    // Released from the event loop, never here: this stop may run inside the
    // core's own end signal (a core that ended while connected), and the object
    // must outlive the delivery of that signal.
    process.release()->deleteLater();
  }
  if (runtimeDir) {
    try {
      co_await m_cleanup.killManagedSingBoxProcesses(*runtimeDir, pid);
    } catch (...) {
      logSkippedStep(QStringLiteral("Ending stray cores"));
    }
  }
  try {
    co_await m_systemProxy.forceDisableManagedProxy();
  } catch (...) {
    logSkippedStep(QStringLiteral("Switching the managed proxy off"));
  }
  CoreProxyAuth::resetCoreSocksPort();
  m_mode = DesktopRuntimeMode::proxy;
  if (folderFailure) std::rethrow_exception(folderFailure);
}

QCoro::Task<> DesktopProxyRuntime::dispose() {
  try {
    co_await stop();
  } catch (...) {
    logSkippedStep(QStringLiteral("Stopping at disposal"));
  }
  m_disposed = true;
}

QCoro::Task<> DesktopProxyRuntime::forceCleanup() {
  if (!busy() && !m_process && !m_systemProxy.hasSnapshot()) co_return;
  QPointer<DesktopProxyRuntime> self(this);
  ++m_generation;
  ++m_runId;
  m_coreServing = false;  // its end below is ours, not a loss to report
  m_statsTimer.reset();
  // The process object stays with whichever operation holds it; only the core ends.
  if (m_process) m_process->kill();
  // The user's network first: it matters more than a stray core, and the caller's
  // limit may end this before the last step.
  const bool stillHere = co_await putProxyBack();
  if (!stillHere) co_return;
  // A stop in flight has already taken its core out of m_process: find it by its folder.
  try {
    const QString runtimeDir = m_folder.ensureRuntimeDir();
    co_await m_cleanup.killManagedSingBoxProcesses(runtimeDir);
  } catch (...) {
    if (self) logSkippedStep(QStringLiteral("Ending stray cores"));
  }
}

// ---- helpers of the attempts ---------------------------------------------------

QCoro::Task<bool> DesktopProxyRuntime::isPortOpen(int port) {
  const QString loopback = QStringLiteral("127.0.0.1");
  co_return co_await tcpConnects(loopback, static_cast<quint16>(port), m_settings.portProbeLimit);
}

QCoro::Task<std::optional<int>> DesktopProxyRuntime::resolveAvailablePort(int first, quint64 generation) {
  for (int port = first; port < first + m_settings.portRangeSize && port <= 65535; ++port) {
    const bool open = co_await isPortOpen(port);
    throwIfCancelled(generation);
    if (!open) co_return port;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> DesktopProxyRuntime::waitForPort(int port, std::chrono::milliseconds limit, quint64 generation) {
  const auto until = steady::now() + limit;
  while (coreAlive() && steady::now() < until) {
    const QString loopback = QStringLiteral("127.0.0.1");
    if (co_await tcpConnects(loopback, static_cast<quint16>(port), m_settings.portConnectLimit)) {
      co_return true;
    }
    throwIfCancelled(generation);
    co_await pauseUnlessCoreEnds(m_settings.portRetryDelay);
    throwIfCancelled(generation);
  }
  co_return false;
}

QCoro::Task<> DesktopProxyRuntime::pauseUnlessCoreEnds(std::chrono::milliseconds delay) {
  if (!coreAlive()) co_return;
  co_await waitForSignal(m_process.get(), &ChildProcess::finished, delay);
}

QCoro::Task<bool> DesktopProxyRuntime::hasExited() {
  if (!m_process) co_return true;
  if (!m_process->isRunning()) co_return true;
  co_return co_await CoreProcessCleanup::waitForProcessExit(*m_process, 1ms);
}

std::chrono::milliseconds DesktopProxyRuntime::limitByDeadline(std::chrono::milliseconds wanted) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - steady::now());
  if (left.count() <= 0) return 0ms;
  return std::min(left, wanted);
}

void DesktopProxyRuntime::rememberCoreStartupLine(const QString& line) {
  if (!m_attemptLines) m_attemptLines = std::make_shared<CoreStartupLines>();
  if (const auto error = m_attemptLines->remember(line)) {
    m_lastError = *error;
    m_coreErrorLine = *error;
  }
}

QString DesktopProxyRuntime::resolveReason(const QString& fallback) const {
  return resolveCoreStartFailureReason(m_lastError, m_attemptLines ? m_attemptLines->lines() : QStringList(), fallback);
}

void DesktopProxyRuntime::persistLastStartError(const QString& errorMessage, DesktopRuntimeMode mode,
                                                const QStringList& lines, const QString& interfaceName,
                                                const QString& stack) {
  try {
    const QString textForm = AppError(errorMessage).textForm();
    StartErrorRecord record;
    record.timestamp = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs());
    record.mode = mode;
    record.stack = stack;
    record.interfaceName = interfaceName;
    record.errorTextForm = textForm;
    record.lastError = m_lastError;
    record.reason = resolveCoreStartFailureReason(m_lastError, lines, textForm);
    record.lines = lines;
    const QString dir = m_folder.ensureRuntimeDir();
    QFile file(CoreRuntimeFolder::join(dir, QString::fromUtf16(kStartErrorFileName)));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      file.write(formatStartErrorFile(record).toUtf8());
      file.flush();
    }
  } catch (...) {
    logSkippedStep(QStringLiteral("Writing the last start error"));
  }
}

QCoro::Task<std::optional<int>> DesktopProxyRuntime::outboundDelay(std::chrono::milliseconds limit) {
  if (!coreAlive() || m_apiPort <= 0) co_return std::nullopt;
  // Copies: the core may stop (and these change) while the test runs.
  const int apiPort = m_apiPort;
  const QString secret = m_apiSecret;
  const QString url = m_settings.targets.outboundTestUrl;
  const QString tag = QString::fromUtf16(kProxyOutboundTag);
  co_return co_await tamrik::outboundDelay(apiPort, secret, tag, url, limit);
}

// ---- post-start checks ---------------------------------------------------------

QCoro::Task<bool> DesktopProxyRuntime::waitForOutboundReady(std::chrono::milliseconds limit, bool viaProxy,
                                                            quint64 generation) {
  const auto until = steady::now() + limit;
  while (coreAlive() && steady::now() < until) {
    const std::optional<int> proxyPort = viaProxy ? std::optional<int>(CoreProxyAuth::coreSocksPort()) : std::nullopt;
    if (co_await probeInternet(m_settings.targets.urls, proxyPort)) co_return true;
    throwIfCancelled(generation);
    if (!viaProxy && co_await probeRawInternetSocket(m_settings.targets.rawTargets)) co_return true;
    throwIfCancelled(generation);
    co_await pauseUnlessCoreEnds(m_settings.probeRetryDelay);
    throwIfCancelled(generation);
  }
  co_return false;
}

QCoro::Task<bool> DesktopProxyRuntime::runPostConnectChecks(DesktopRuntimeMode mode, QString interfaceName,
                                                            QString stack, quint64 generation) {
  const bool tun = mode == DesktopRuntimeMode::tun;
  co_await pauseUnlessCoreEnds(m_settings.postConnectPause);
  throwIfCancelled(generation);
  if (!coreAlive()) co_return false;
  QStringList failures;
  if (!tun && !co_await probeSocks5(CoreProxyAuth::coreSocksPort())) {
    failures << QStringLiteral("Post-connect SOCKS probe failed");
  }
  throwIfCancelled(generation);
  if (!coreAlive()) co_return false;
  if (!co_await waitForOutboundReady(tun ? m_settings.tunOutboundLimit : m_settings.proxyOutboundLimit, !tun,
                                     generation)) {
    failures << (tun ? QStringLiteral("Post-connect TUN outbound check failed")
                     : QStringLiteral("Post-connect via get proxy check failed"));
  }
  throwIfCancelled(generation);
  if (failures.isEmpty()) co_return true;
  m_lastError = failures.join(QStringLiteral("; "));
  persistLastStartError(m_lastError, mode, failures, interfaceName, stack);
  co_return false;
}

QCoro::Task<> DesktopProxyRuntime::enforceTunProxyNeutralization() {
  if (m_mode != DesktopRuntimeMode::tun || !m_process || m_tunNeutralizeInFlight) co_return;
  const qint64 now = m_clock.nowMs();
  if (m_lastTunNeutralizeAt && now - *m_lastTunNeutralizeAt < m_settings.tunNeutralizeSpacing.count()) co_return;
  QPointer<DesktopProxyRuntime> self(this);
  const quint64 run = m_runId;
  m_tunNeutralizeInFlight = true;
  m_lastTunNeutralizeAt = now;
  try {
    co_await m_systemProxy.prepareForTunMode();
  } catch (...) {
    if (self) logSkippedStep(QStringLiteral("Clearing the system proxy for TUN mode"));
  }
  if (self && run == m_runId) m_tunNeutralizeInFlight = false;
}

void DesktopProxyRuntime::startStatsLoop() {
  m_statsTimer = std::make_unique<QTimer>();
  connect(m_statsTimer.get(), &QTimer::timeout, this, [this] { fireAndForget(pollTrafficStats()); });
  m_statsTimer->start(m_settings.statsInterval);
  fireAndForget(pollTrafficStats());
}

QCoro::Task<> DesktopProxyRuntime::pollTrafficStats() {
  // One poll at a time: a slow answer must not let an older reading land last.
  if (!m_process || m_apiPort <= 0 || m_disposed || m_pollInFlight) co_return;
  QPointer<DesktopProxyRuntime> self(this);
  const quint64 run = m_runId;
  const int apiPort = m_apiPort;
  const QString secret = m_apiSecret;
  m_pollInFlight = true;
  if (m_mode == DesktopRuntimeMode::tun) fireAndForget(enforceTunProxyNeutralization());

  const auto stillCurrent = [&] { return self && run == m_runId && !m_disposed; };
  const QString totalsPath = QStringLiteral("/connections");
  const auto totalsObject = co_await controllerJson(apiPort, totalsPath, secret, false);
  if (!stillCurrent()) co_return;
  if (const auto totals = totalsObject ? readTrafficTotals(*totalsObject) : std::nullopt) {
    // Totals only grow within a run.
    m_downloadTotal = std::max(m_downloadTotal, totals->first);
    m_uploadTotal = std::max(m_uploadTotal, totals->second);
    m_pollInFlight = false;
    emitStats();
    co_return;
  }
  // The streaming endpoint: its first object is enough, then the request is closed.
  const QString speedPath = QStringLiteral("/traffic");
  const auto speedObject = co_await controllerJson(apiPort, speedPath, secret, true);
  if (!stillCurrent()) co_return;
  m_pollInFlight = false;
  if (const auto speed = speedObject ? readTrafficSpeed(*speedObject) : std::nullopt) {
    const qint64 now = m_clock.nowMs();
    const qint64 interval = speedSampleIntervalMs(m_lastSpeedSampleAt, now);
    m_lastSpeedSampleAt = now;
    m_downloadTotal = addClamped(m_downloadTotal, bytesForInterval(speed->second, interval));
    m_uploadTotal = addClamped(m_uploadTotal, bytesForInterval(speed->first, interval));
    emitStats();
  }
}

void DesktopProxyRuntime::emitStats() {
  if (m_disposed) return;
  emit statsChanged(DesktopRuntimeStats{m_downloadTotal, m_uploadTotal});
}

}  // namespace tamrik
