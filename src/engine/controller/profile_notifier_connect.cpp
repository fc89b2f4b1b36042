// Connect and disconnect through the desktop runtime.
//
// Connecting is single-flight: while a connect or a disconnect runs, a toggle is
// ignored. Each connect has a number; disconnect and the overall time limit make
// it stale, and a stale connect publishes nothing more, so a start that succeeds
// after its caller gave up never shows "connected" (its core is stopped again).
// Every publication is built from the state current at that moment.
#include <QPointer>

#include "common/async.h"
#include "common/errors.h"
#include "common/text.h"
#include "engine/controller/profile_notifier.h"
#include "engine/controller/road/conflict_check.h"
#include "engine/controller/road/connect_text.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "engine/vpn/vpn_config_from_profile.h"

namespace tamrik {

using namespace controller;

namespace {

// A connect that was cancelled (by disconnect or its time limit) stops here.
class ConnectCancelled : public AppError {
 public:
  ConnectCancelled() : AppError(QStringLiteral("Connect was cancelled")) {}
};

struct OpCounter {
  int& count;
  explicit OpCounter(int& c) : count(c) { ++count; }
  ~OpCounter() { --count; }
};

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

DesktopRuntimeMode modeOf(const Profile& record) {
  return record.connectionRunMode == ConnectionRunMode::tun ? DesktopRuntimeMode::tun : DesktopRuntimeMode::proxy;
}

}  // namespace

QString ProfileNotifier::_crashVpnStatus(VpnConnectionState state) {
  switch (state) {
    case VpnConnectionState::connecting: return QStringLiteral("connecting");
    case VpnConnectionState::connected: return QStringLiteral("connected");
    case VpnConnectionState::disconnected: break;
  }
  return QStringLiteral("disconnected");
}

// Logging is a no-op when no logger getter is set. Otherwise the logger is resolved and written to
// later, without blocking the caller. The coroutine lambda captures nothing and takes its inputs
// by value, so the frame owns its copies after the temporary lambda is gone.
void ProfileNotifier::_logCore(DiagnosticsLogLevel level, const QString& message, const std::optional<QString>& error) {
  if (!m_services.logger) return;
  fireAndForget([](AsyncServiceGetter<Logger> getter, DiagnosticsLogLevel lvl, QString msg,
                   std::optional<QString> err) -> QCoro::Task<> {
    auto task = getter();
    std::shared_ptr<Logger> logger = co_await std::move(task);
    if (logger) logger->log(lvl, msg, connect_text::kLogSource, err);
  }(m_services.logger, level, message, error));
}

// Reads the state at call time, so callers publish their failure state first and the report then
// shows it. Server ids are shortened, and URLs in the error text are redacted before anything is
// handed to the crash reporter.
void ProfileNotifier::_reportTunnelIssue(std::exception_ptr error, QString message, QString reason) {
  if (!m_services.crashReporter) return;
  // The state after the failure was published.
  const ProfileUiState state = _state();
  const std::optional<Server> selected = state.selectedServer();
  ReportKeys keys;
  // Short ids only: the full one carries the whole digest of the credential.
  const auto shortOf = [](const std::optional<QString>& id) {
    return id ? std::optional<QString>(shortServerId(*id)) : std::nullopt;
  };
  keys.append({QStringLiteral("selected_server_id"), shortOf(selected ? std::optional<QString>(selected->id) : std::nullopt)});
  keys.append({QStringLiteral("connected_server_id"), shortOf(state.connectedServerId)});
  RuntimeContextUpdate context;
  context.vpnStatus = _crashVpnStatus(state.connectionState);
  context.connectionMode = toString(state.profile->connectionRunMode);
  ErrorInfo info = ErrorInfo::fromException(error);
  info.text = redactUrlsInText(info.text);
  // This uses the same no-capture pattern as _logCore. The runtime context is set before the
  // non-fatal report is sent, so the report goes out with the current VPN status and connection
  // mode. Nothing is reported when the getter yields no reporter.
  fireAndForget([](AsyncServiceGetter<CrashReporter> getter, RuntimeContextUpdate ctx, ReportKeys k, ErrorInfo e,
                   QString m, QString r) -> QCoro::Task<> {
    auto task = getter();
    std::shared_ptr<CrashReporter> reporter = co_await std::move(task);
    if (!reporter) co_return;
    co_await reporter->setRuntimeContext(ctx);
    co_await reporter->reportNonFatal(k, e, m, std::nullopt, r);
  }(m_services.crashReporter, context, keys, info, message, reason));
}

// Stats that arrive outside the connected state are dropped. Negative counters are clamped:
// downloadBytes -5 and uploadBytes 300 become 0 and 300. The session start time is kept from the
// current state.
void ProfileNotifier::_onRuntimeStats(const DesktopRuntimeStats& stats) {
  const ProfileUiState state = _state();
  if (state.connectionState != VpnConnectionState::connected) return;
  _set(state.copyWith({.sessionUsage = SessionUsage{std::max<qint64>(0, stats.downloadBytes),
                                                    std::max<qint64>(0, stats.uploadBytes),
                                                    state.sessionUsage.startedAtMs}}));
}

// Handles the core ending on its own while connected. A disconnect or connect in flight raises
// m_connectionOps, so this stays silent then.
void ProfileNotifier::_onCoreStopped(const QString& lastErrorLine) {
  // A connect or disconnect in flight publishes its own outcome.
  if (m_connectionOps > 0 || _state().connectionState != VpnConnectionState::connected) return;
  // A line of only whitespace, such as "  ", becomes nullopt. Otherwise the trimmed text is kept.
  const std::optional<QString> line =
      trimText(lastErrorLine).isEmpty() ? std::nullopt : std::optional<QString>(trimText(lastErrorLine));
  // Publishes the same reset that disconnect() ends with: disconnected, zero usage, a fresh random
  // IP and no connected server id.
  _set(_state().copyWith({.connectionState = VpnConnectionState::disconnected,
                          .sessionUsage = SessionUsage::zero(),
                          .currentIp = _randomIp(),
                          .clearConnectedServerId = true}));
  _logCore(DiagnosticsLogLevel::error, QStringLiteral("Core stopped while connected"),
           line ? std::optional<QString>(redactUrlsInText(*line)) : std::nullopt);
  // The signal carries the trimmed line as it is; only the logged copy has URLs redacted.
  emit coreStopped(line);
}

// Returns nullopt when the toggle is ignored or when it disconnects. When it connects, it returns
// the result of _connectLocked (nullopt or error text). It returns kNoServer when no server can be
// chosen.
QCoro::Task<std::optional<QString>> ProfileNotifier::toggleConnection() {
  // One at a time: a second tap while connecting or disconnecting is ignored.
  if (m_connectionOps > 0) co_return std::nullopt;
  // The counter stays raised until this coroutine ends by any path, including an early co_return
  // or an exception. That keeps further toggles and connects out.
  OpCounter op(m_connectionOps);
  QPointer<ProfileNotifier> self(this);
  // Waits, up to the configured limit, for the first state. The notifier may be destroyed across
  // any suspension, so self is checked after each await before touching members.
  co_await whenReady(m_services.limits.firstStateWait);
  if (!self) co_return std::nullopt;
  if (_state().connectionState == VpnConnectionState::connected) {
    // disconnect() raises the counter itself and does not check it, so it runs while this toggle
    // already holds it.
    co_await disconnect();
    co_return std::nullopt;
  }
  // May run a full foreground latency sweep first, so that the automatic choice below has figures
  // to go on.
  co_await _ensureServerPingSnapshotForAutoConnect();
  if (!self) co_return std::nullopt;
  const std::optional<Server> server = resolveAutoConnectServer();
  if (!server) co_return std::optional<QString>(connect_text::kNoServer);
  const QString id = server->id;
  std::optional<QString> result = co_await _connectLocked(id);
  co_return result;
}

// Shares toggleConnection's single-flight gate. A call made while another operation runs returns
// nullopt without connecting.
QCoro::Task<std::optional<QString>> ProfileNotifier::connect(QString serverId) {
  if (m_connectionOps > 0) co_return std::nullopt;
  OpCounter op(m_connectionOps);
  QPointer<ProfileNotifier> self(this);
  co_await whenReady(m_services.limits.firstStateWait);
  if (!self) co_return std::nullopt;
  std::optional<QString> result = co_await _connectLocked(serverId);
  co_return result;
}

// Callers must already hold m_connectionOps. The server is looked up by id in mapServers, and the
// first match wins. An unknown id returns kServerNotFound before any state changes.
QCoro::Task<std::optional<QString>> ProfileNotifier::_connectLocked(QString serverId) {
  QPointer<ProfileNotifier> self(this);
  const ProfileUiState state = _state();
  std::optional<Server> server;
  for (const Server& s : state.mapServers) {
    if (s.id == serverId) {
      server = s;
      break;
    }
  }
  if (!server) co_return std::optional<QString>(connect_text::kServerNotFound);
  // Already connected to this very server: this returns nullopt and publishes nothing.
  if (state.connectionState == VpnConnectionState::connected && state.connectedServerId == serverId)
    co_return std::nullopt;

  QStringList one{serverId};
  // A background latency refresh of just this server is started and not awaited, so the connect
  // does not wait on it.
  fireAndForget(refreshServerPingsFor(one, false, true));
  // Numbers this attempt. Any later increment, from disconnect() or the timeout branch below,
  // makes it stale, and _connectWindows then stops publishing.
  const quint64 attempt = ++m_connectAttempt;
  _set(_state().copyWith({.connectionState = VpnConnectionState::connecting}));
  _logCore(DiagnosticsLogLevel::info, QStringLiteral("Connect requested: server=") + shortServerId(serverId) +
                                          QStringLiteral(", mode=") + toString(state.profile->connectionRunMode));

  std::exception_ptr failure;
  bool timedOut = false;
  try {
    auto inner = _connectWindows(*server, attempt);
    // The overall limit bounds the whole runtime path, from the conflict check through runtime
    // start.
    auto bounded = withTimeout(std::move(inner), m_services.limits.connectOverall);
    co_await std::move(bounded);
  } catch (const TimeoutError&) {
    failure = std::current_exception();
    timedOut = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // A connect that succeeded returns nullopt here; the connected state was already published
  // inside _connectWindows.
  if (!self) co_return std::nullopt;
  if (!failure) co_return std::nullopt;

  // timedOut is set by any TimeoutError reaching here. That includes the overall limit and the
  // runtime-start timeout that _connectWindows rethrows. Only the current attempt takes this
  // branch. The increment makes the inner path's checks throw ConnectCancelled, and stopping the
  // runtime now undoes anything it brought up.
  if (timedOut && attempt == m_connectAttempt) {
    // The start-up below keeps running: cancel it, and undo whatever it brought
    // up, before the state says disconnected.
    ++m_connectAttempt;
    std::shared_ptr<DesktopProxyRuntime> runtime = _desktopRuntime;
    if (runtime) co_await _stopRuntimeQuietly(runtime);
    if (!self) co_return std::nullopt;
  } else if (attempt != m_connectAttempt) {
    // A disconnect took over; it publishes the outcome.
    co_return std::nullopt;
  }
  bool cancelled = false;
  try {
    std::rethrow_exception(failure);
  } catch (const ConnectCancelled&) {
    cancelled = true;
  } catch (...) {
    // Not a cancel: handled below as a failure.
  }
  // A cancel that was not caused by a timeout belongs to whoever cancelled it, so nothing is
  // published here.
  if (cancelled && !timedOut) co_return std::nullopt;

  // Failure path: publishes disconnected, logs the redacted error and reports it. The caller gets
  // the formatted error text for display.
  _set(_state().copyWith({.connectionState = VpnConnectionState::disconnected}));
  _logCore(DiagnosticsLogLevel::error, QStringLiteral("Connect failed: server=") + shortServerId(serverId),
           redactUrlsInText(errorTextForm(failure)));
  _reportTunnelIssue(failure, connect_text::kConnectFailed, connect_text::kReasonConnect);
  co_return std::optional<QString>(_formatConnectError(errorTextForm(failure)));
}

// Stops with its own limit. Every error, including a timeout, is only logged and never rethrown,
// so callers always go on to publish their outcome.
QCoro::Task<> ProfileNotifier::_stopRuntimeQuietly(std::shared_ptr<DesktopProxyRuntime> runtime) {
  try {
    auto stopping = runtime->stop();
    auto bounded = withTimeout(std::move(stopping), m_services.limits.runtimeStop);
    co_await std::move(bounded);
  } catch (...) {
    _logCore(DiagnosticsLogLevel::warn, QStringLiteral("Runtime stop after a cancelled connect failed"),
             errorTextForm(std::current_exception()));
  }
}

// The preferences load is bounded with its own message. A timeout or error here propagates and
// fails the whole connect.
QCoro::Task<std::shared_ptr<UserPreferences>> ProfileNotifier::_loadPreferencesForWindowsConnect() {
  _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime step: loading preferences"));
  auto loading = _requireUserPreferences();
  auto bounded = withTimeout(std::move(loading), m_services.limits.loadPreferences, connect_text::kPreferencesTimedOut);
  std::shared_ptr<UserPreferences> facade = co_await std::move(bounded);
  _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime step: preferences ready"));
  co_return facade;
}

// Only a timeout falls back to the configured pair; any other error from reading credentials
// propagates and fails the connect.
QCoro::Task<ProxyCredentials> ProfileNotifier::_loadProxyCredentialsForWindowsConnect(
    std::shared_ptr<UserPreferences> facade) {
  _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime step: loading credentials"));
  ProxyCredentials credentials;
  bool timedOut = false;
  try {
    auto reading = facade->getCoreProxyCredentials();
    auto bounded = withTimeout(std::move(reading), m_services.limits.loadCredentials);
    credentials = co_await std::move(bounded);
  } catch (const TimeoutError&) {
    timedOut = true;
  }
  if (timedOut) {
    _logCore(DiagnosticsLogLevel::warn, QStringLiteral("Windows runtime step: credentials timeout, using local fallback"));
    // The fallback pair is a setting (its default keeps the historical value), not
    // a constant in the code.
    ProxyCredentials fallback = m_services.settings.fallbackProxyCredentials;
    co_return fallback;
  }
  _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime step: credentials ready"));
  co_return credentials;
}

// Runs the ordered start steps: clear conflicting VPN apps, load preferences and credentials,
// obtain the runtime, subscribe to its signals, build the config and start. Only then does it
// publish connected. checkCurrent follows each await, so a stale attempt stops at its next step.
QCoro::Task<> ProfileNotifier::_connectWindows(Server server, quint64 attempt) {
  QPointer<ProfileNotifier> self(this);
  // Throws ConnectCancelled when the notifier is gone or m_connectAttempt has moved past this
  // attempt. The lambda captures frame locals by reference and lives in the same frame.
  auto checkCurrent = [&] {
    if (!self || attempt != m_connectAttempt) throw ConnectCancelled();
  };
  const std::shared_ptr<const Profile> record = _state().profile;
  const DesktopRuntimeMode mode = modeOf(*record);
  const QString modeName = toString(mode);
  _logCore(DiagnosticsLogLevel::info,
           QStringLiteral("Windows runtime start: mode=") + modeName + QStringLiteral(", server=") + shortServerId(server.id));

  std::exception_ptr failure;
  try {
    // Other VPN clients hold the resources our core needs, in both modes.
    std::shared_ptr<CommandRunner> runner = m_services.commandRunner ? m_services.commandRunner() : nullptr;
    if (runner) {
      ConflictingVpnApps apps(*runner, {m_services.limits.processList, m_services.limits.processKill},
                              [self](DiagnosticsLogLevel level, const QString& m) {
                                if (self) self->_logCore(level, m);
                              });
      std::optional<QString> name = co_await apps._detectConflictingWindowsVpnApp();
      checkCurrent();
      if (name) {
        _logCore(DiagnosticsLogLevel::warn, QStringLiteral("Windows runtime warning: detected conflict with ") + *name +
                                                QStringLiteral(", attempting auto-stop"));
        // After the stop, a pause gives the processes time to exit before detection runs again. An
        // app still found fails the connect with its name. The stop's own result is only logged.
        const bool stopped = co_await apps._terminateConflictingWindowsVpnApps();
        co_await sleepFor(m_services.limits.conflictPause);
        checkCurrent();
        name = co_await apps._detectConflictingWindowsVpnApp();
        checkCurrent();
        if (name) throw AppError(conflictingAppText(*name));
        _logCore(DiagnosticsLogLevel::info,
                 QStringLiteral("Windows runtime auto-stop completed for conflicting VPN app(s): success=") + flag(stopped));
      }
    }

    std::shared_ptr<UserPreferences> facade = co_await _loadPreferencesForWindowsConnect();
    checkCurrent();
    const ProxyCredentials credentials = co_await _loadProxyCredentialsForWindowsConnect(facade);
    checkCurrent();

    _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime step: resolving runtime provider"));
    if (!m_services.desktopRuntime) throw AppError(QStringLiteral("Desktop runtime not available"));
    auto obtaining = m_services.desktopRuntime();
    auto bounded = withTimeout(std::move(obtaining), m_services.limits.obtainRuntime);
    std::shared_ptr<DesktopProxyRuntime> runtime = co_await std::move(bounded);
    checkCurrent();
    if (!runtime) throw AppError(QStringLiteral("Desktop runtime not available"));
    _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime step: runtime ready"));
    // Kept so that disconnect() and the timeout branch of _connectLocked can stop this runtime
    // later.
    _desktopRuntime = runtime;

    // Old subscriptions are cut before new ones are made, so a repeated connect does not deliver
    // stats or stop events twice.
    QObject::disconnect(_statsSubscription);
    _statsSubscription = QObject::connect(runtime.get(), &DesktopProxyRuntime::statsChanged, this,
                                          [this](const DesktopRuntimeStats& stats) { _onRuntimeStats(stats); });
    QObject::disconnect(_coreStoppedSubscription);
    _coreStoppedSubscription = QObject::connect(runtime.get(), &DesktopProxyRuntime::coreStopped, this,
                                                [this](const QString& line) { _onCoreStopped(line); });

    // The credentials loaded above, or the fallback pair, go into the runtime config.
    const VpnConfig config = buildDesktopVpnConfig(*record, server, mode, credentials.username, credentials.password);
    _logCore(DiagnosticsLogLevel::info,
             QStringLiteral("Windows runtime tuning: profile=") + tuningProfileLabel(mode, record->gamingRoutingEnabled) +
                 QStringLiteral(", mtu=") + QString::number(config.mtu) + QStringLiteral(", mtu_profiles=") +
                 QString::number(config.domainMtuProfiles.size()) + QStringLiteral(", fast_track=") +
                 flag(config.fastTrackEnabled) + QStringLiteral(", ru_obfs=") + flag(config.ruAppGuardEnabled));
    _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime step: runtime.start()"));

    // The runtime cancels and undoes its own start at this limit before it fails.
    bool startTimedOut = false;
    // The runtime's own start timeout is rethrown as a TimeoutError with the start message. That
    // makes _connectLocked treat it as timed out.
    try {
      co_await runtime->start(config, mode, m_services.limits.runtimeStart);
    } catch (const TimeoutError&) {
      startTimedOut = true;
    }
    if (startTimedOut) throw TimeoutError(m_services.limits.runtimeStart, connect_text::kRuntimeStartTimedOut);
    // The start succeeded, but the attempt is stale or the notifier is gone. The core is stopped
    // again, so "connected" never appears for an abandoned connect.
    if (!self || attempt != m_connectAttempt) {
      // Up after its caller gave up: take it down again, say nothing.
      co_await _stopRuntimeQuietly(runtime);
      throw ConnectCancelled();
    }
    _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime step: runtime started"));
    // The session starts now by the injected clock, and the shown IP is the server's address.
    _set(_state().copyWith({.connectionState = VpnConnectionState::connected,
                            .connectedServerId = server.id,
                            .sessionUsage = SessionUsage{0, 0, m_services.clock->nowMs()},
                            .currentIp = server.ipAddress}));
    _logCore(DiagnosticsLogLevel::info, QStringLiteral("Windows runtime connected: mode=") + modeName);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  bool cancelled = false;
  try {
    std::rethrow_exception(failure);
  } catch (const ConnectCancelled&) {
    cancelled = true;
  } catch (...) {
    // Not a cancel: handled below as a failure.
  }
  // Only a current attempt that failed for a reason other than a cancel publishes disconnected and
  // reports. The error is always rethrown, so _connectLocked sees every outcome.
  if (!cancelled && self && attempt == m_connectAttempt) {
    _set(_state().copyWith({.connectionState = VpnConnectionState::disconnected}));
    _logCore(DiagnosticsLogLevel::error, QStringLiteral("Windows runtime failed: mode=") + modeName,
             redactUrlsInText(errorTextForm(failure)));
    _reportTunnelIssue(failure, connect_text::windowsStartFailed(mode), connect_text::kReasonWindowsConnect);
  }
  std::rethrow_exception(failure);
}

// Has no single-flight gate of its own. It holds the counter so that _onCoreStopped stays silent
// while the stop runs.
QCoro::Task<> ProfileNotifier::disconnect() {
  OpCounter op(m_connectionOps);
  QPointer<ProfileNotifier> self(this);
  co_await whenReady(m_services.limits.firstStateWait);
  if (!self) co_return;
  // A connect in flight is cancelled: it publishes nothing more, and the stop
  // below ends its start.
  ++m_connectAttempt;
  // The connecting state marks the busy phase of a disconnect as well.
  _set(_state().copyWith({.connectionState = VpnConnectionState::connecting}));
  _logCore(DiagnosticsLogLevel::info, QStringLiteral("Disconnect requested"));

  std::shared_ptr<DesktopProxyRuntime> runtime = _desktopRuntime;
  // Without a runtime from this session, one is obtained so that whatever it runs can still be
  // stopped. Failing to obtain one counts as nothing to stop.
  if (!runtime && m_services.desktopRuntime) {
    try {
      auto obtaining = m_services.desktopRuntime();
      auto bounded = withTimeout(std::move(obtaining), m_services.limits.obtainRuntime);
      runtime = co_await std::move(bounded);
    } catch (...) {
      // Without a runtime there is nothing of ours to stop.
      runtime.reset();
    }
  }
  if (!self) co_return;
  if (runtime) {
    std::exception_ptr failure;
    try {
      auto stopping = runtime->stop();
      auto bounded = withTimeout(std::move(stopping), m_services.limits.runtimeStop);
      co_await std::move(bounded);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    // The stop error is logged and reported, but the state still ends disconnected below.
    if (failure) {
      // The stop is best effort step by step (proxy restored, core ended); what
      // failed is on record, and the state still ends disconnected.
      _logCore(DiagnosticsLogLevel::error, QStringLiteral("Disconnect failed"), redactUrlsInText(errorTextForm(failure)));
      _reportTunnelIssue(failure, connect_text::kStopFailed, connect_text::kReasonDisconnect);
    }
  }
  // Always the final state, whether the stop failed or no runtime was found.
  _set(_state().copyWith({.connectionState = VpnConnectionState::disconnected,
                          .sessionUsage = SessionUsage::zero(),
                          .currentIp = _randomIp(),
                          .clearConnectedServerId = true}));
  _logCore(DiagnosticsLogLevel::info, QStringLiteral("Disconnected"));
}

}  // namespace tamrik
