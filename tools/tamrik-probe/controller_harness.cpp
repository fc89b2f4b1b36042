#include "controller_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTextStream>

#include "common/async.h"
#include "engine/latency/batched_ping_manager.h"
#include "engine/vpn_channel/method_channel.h"
#include "engine/vpn_channel/vpn_platform.h"
#include "platform/json_file_key_value_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/network/core_proxy_auth.h"
#include "servers/preferences/subscription_repository.h"
#include "servers/preferences/user_preferences.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace tamrik::probe {

namespace {

// The application's own requests through the local core use its stored login.
class StoredCoreProxy final : public CoreProxyLink {
 public:
  explicit StoredCoreProxy(std::shared_ptr<UserPreferences> prefs) : m_auth(std::move(prefs)) {}
  // The port comes from CoreProxyAuth. The login is read from stored credentials on each call
  // rather than cached.
  quint16 currentPort() const override { return static_cast<quint16>(CoreProxyAuth::coreSocksPort()); }
  QCoro::Task<Login> login() override {
    const ProxyCredentials c = co_await m_auth.proxyCredentials();
    co_return Login{c.username, c.password};
  }

 private:
  CoreProxyAuth m_auth;
};

// Diagnostics lines on stderr when TAMRIK_PROBE_VERBOSE is set (never secrets:
// the controller reduces addresses before it logs them).
class StderrLogger final : public Logger {
 public:
  // The last optional argument is ignored. An error, when present, is appended in parentheses.
  void log(DiagnosticsLogLevel level, const QString& message, const QString& source, const std::optional<QString>& error,
           const std::optional<QString>&) override {
    QTextStream(stderr) << toString(level) << " " << source << ": " << message
                        << (error ? QStringLiteral(" (") + *error + u')' : QString()) << "\n";
  }
};

// Tells the harness's watcher each time the runtime asks for the core to start.
class WatchedCoreStarts final : public CommandRunner {
 public:
  WatchedCoreStarts(std::shared_ptr<CommandRunner> inner, std::function<void()> onCoreStart)
      : m_inner(std::move(inner)), m_onCoreStart(std::move(onCoreStart)) {}
  QCoro::Task<CommandResult> run(CommandSpec spec) override { return m_inner->run(std::move(spec)); }
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText) override {
    // Only a program whose file name is sing-box.exe triggers the callback, and the callback runs
    // before the start is passed on. run calls never trigger it.
    if (QFileInfo(spec.program).fileName() == QStringLiteral("sing-box.exe")) m_onCoreStart();
    return m_inner->start(std::move(spec), errorText);
  }

 private:
  std::shared_ptr<CommandRunner> m_inner;
  std::function<void()> m_onCoreStart;
};

// Set once the controller's warm-up reaches its last step.
struct WarmUpMark : detail::Latch {
  // A plain flag beside the signal, because warm-up can finish before anyone waits, and then only
  // this flag shows it.
  bool reached = false;
};

template <typename T>
AsyncServiceGetter<T> ready(std::shared_ptr<T> value) {
  // Wraps an existing object as an async getter that completes at once with the same shared
  // pointer on every call.
  return [value]() -> QCoro::Task<std::shared_ptr<T>> {
    std::shared_ptr<T> v = value;
    co_return v;
  };
}

}  // namespace

ControllerHarness::~ControllerHarness() {
  // The controller goes first, so the runtime is disposed with no controller left holding it.
  m_controller.reset();
  if (m_runtime) {
    bool done = false;
    // The dispose coroutine is started, and the destructor pumps events in 50 ms slices until it
    // sets done. The flag's address stays valid because this frame waits for it.
    fireAndForget([](std::shared_ptr<DesktopProxyRuntime> rt, bool* flag) -> QCoro::Task<> {
      co_await rt->dispose();
      *flag = true;
    }(m_runtime, &done));
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

const WindowsToolsStandIn* ControllerHarness::toolsStandIn() const {
  return dynamic_cast<const WindowsToolsStandIn*>(m_runner.get());
}

std::optional<QString> ControllerHarness::findStandInCore(const QString& option) {
  QStringList candidates;
  if (!option.isEmpty()) candidates.append(option);
  const QString fromEnv = qEnvironmentVariable("TAMRIK_PROBE_CORE");
  if (!fromEnv.isEmpty()) candidates.append(fromEnv);
  const QDir here(QCoreApplication::applicationDirPath());
  candidates.append(here.filePath(QStringLiteral("sing-box")));
  candidates.append(here.filePath(QStringLiteral("../singbox-standin/sing-box")));
  for (const QString& c : candidates) {
    const QFileInfo info(c);
    if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
  }
  return std::nullopt;
}

QCoro::Task<bool> ControllerHarness::start(std::optional<QString> corePath) {
  m_paths = AppPaths::fromSystem();
  QDir().mkpath(m_paths.appSupportDir);
  auto plain = JsonFileKeyValueStore::open(m_paths);
  std::shared_ptr<SecureStore> secure = co_await makeSecureStore(m_paths);
  auto prefs = std::make_shared<UserPreferences>(plain, secure);
  auto repository = std::make_shared<SubscriptionRepository>(plain);
  repository->refresh();
  auto http = std::make_shared<AppHttpClientProvider>(std::make_shared<StoredCoreProxy>(prefs),
                                                      std::make_shared<DohDnsResolver>());
  auto fetcher = std::make_shared<HttpVlessSubscriptionFetcher>(http);
  // m_coreRunner wraps m_runner only when a core-start callback is set; otherwise both name the
  // same runner.
  m_runner = withWindowsToolsForHost(std::make_unique<QProcessCommandRunner>(), m_paths);
  m_coreRunner = m_onCoreStart ? std::make_shared<WatchedCoreStarts>(m_runner, m_onCoreStart) : m_runner;

  ControllerServices s;
  s.preferenceStore = ready<KeyValueStore>(plain);
  // Unlike the other services, this getter returns the pointer directly, not a task.
  s.secureStore = [secure] { return secure; };
  s.userPreferences = ready(prefs);
  s.createUserPreferences = ready(prefs);
  s.subscriptionRepository = ready(repository);
  s.subscriptionFetcher = ready<VlessSubscriptionFetcher>(fetcher);
  s.httpClient = ready(http);
  auto vpn = std::make_shared<MethodChannelVpnPlatform>(
      std::make_shared<NullMethodChannel>(QStringLiteral("io.tamrik.tamrik/vpn")));
  s.vpnService = [vpn] { return std::static_pointer_cast<VpnPlatformInterface>(vpn); };
  // Uses the harness's connector when one is set, and the manager's default otherwise.
  auto prober = m_connector ? std::make_shared<BatchedPingManager>(m_connector) : std::make_shared<BatchedPingManager>();
  s.pingManager = [prober] { return prober; };
  // The warm-up hands the fetcher over before its last step, the region health
  // reporter (the probe has none of its own): reaching that step is the moment an
  // import can run, as it is in the app, with no fixed wait.
  auto warmedUp = std::make_shared<WarmUpMark>();
  // The flag is set before the signal is emitted, so a waiter that wakes always sees it as
  // reached.
  s.regionHealthReporter = [warmedUp]() -> QCoro::Task<> {
    warmedUp->reached = true;
    emit warmedUp->fired();
    co_return;
  };
  // The logger is added only when TAMRIK_PROBE_VERBOSE is non-empty.
  if (!qEnvironmentVariableIsEmpty("TAMRIK_PROBE_VERBOSE")) s.logger = ready<Logger>(std::make_shared<StderrLogger>());
  std::shared_ptr<CommandRunner> runner = m_coreRunner;
  s.commandRunner = [runner] { return runner; };

  // Without a core path no desktopRuntime service is set at all.
  if (corePath) {
    // The runtime installs its core only from folders beside the executable: give
    // it a bundle folder of its own holding the stand-in.
    AppPaths runtimePaths = m_paths;
    runtimePaths.executableDir = QDir(m_paths.appSupportDir).filePath(QStringLiteral("probe_bundle"));
    const QString coreDir = QDir(runtimePaths.executableDir).filePath(QStringLiteral("core"));
    QDir().mkpath(coreDir);
    const QString target = QDir(coreDir).filePath(QStringLiteral("sing-box.exe"));
    // The old copy is removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(target);
    if (!QFile::copy(*corePath, target)) {
      QTextStream(stderr) << "cannot install the stand-in core from " << *corePath << "\n";
      co_return false;
    }
    // The bundle's core carries its own file's time, as an installed application's does.
    {
      QFile copy(target);
      if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(QFileInfo(*corePath).fileTime(QFileDevice::FileModificationTime),
                         QFileDevice::FileModificationTime);
      }
    }
    QFile wintun(QDir(coreDir).filePath(QStringLiteral("wintun.dll")));
    // A failure to write this file is ignored.
    if (wintun.open(QIODevice::WriteOnly)) wintun.write("stand-in driver");
    wintun.close();

    // A loopback responder for the connectivity checks.
    m_checks.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_checks, &QTcpServer::newConnection, &m_checks, [this] {
      // Drains every pending connection. Each socket answers 204 once data arrives, closes, and is
      // deleted when it disconnects.
      while (QTcpSocket* socket = m_checks.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          socket->readAll();
          socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    const QString check = QStringLiteral("http://127.0.0.1:%1/generate_204").arg(m_checks.serverPort());
    DesktopRuntimeSettings settings;
    settings.targets.urls = {check};
    settings.targets.rawTargets = {{QStringLiteral("127.0.0.1"), m_checks.serverPort()}};
    settings.targets.outboundTestUrl = check;
    // Targets set on the harness replace all three loopback defaults.
    if (m_targets) settings.targets = *m_targets;
    // The runtime takes the runner by reference, so m_coreRunner must stay alive as long as
    // m_runtime.
    m_runtime = std::make_shared<DesktopProxyRuntime>(*m_coreRunner, runtimePaths, settings);
    s.desktopRuntime = ready(m_runtime);
  }

  m_controller = std::make_unique<ProfileNotifier>(std::move(s));
  bool built = true;
  // Any exception from build counts as failure, and the reason is then read from buildError.
  try {
    co_await m_controller->build();
  } catch (...) {
    built = false;
  }
  if (!built) {
    QTextStream(stderr) << "the controller did not start: " << m_controller->buildError().value_or(QString()) << "\n";
    co_return false;
  }
  // Waits up to 10 s only when warm-up has not yet been reached, then checks the flag again,
  // because the wait can also end by timeout.
  if (!warmedUp->reached) co_await waitForSignal(warmedUp.get(), &WarmUpMark::fired, std::chrono::seconds(10));
  if (!warmedUp->reached) {
    QTextStream(stderr) << "the controller's warm-up did not end\n";
    co_return false;
  }
  co_return true;
}

}  // namespace tamrik::probe
