// A stand-in for the sing-box proxy core. It reads the configuration the runtime
// writes, opens the local inbounds and the controller API on loopback, relays
// loopback traffic, answers the connectivity probes itself, and fails on request
// in the ways the real core fails. See standin_options.h for the knobs.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "controller_api.h"
#include "proxy_inbound.h"
#include "standin_config.h"
#include "standin_log.h"
#include "standin_options.h"

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

using namespace standin;

namespace {

#ifdef Q_OS_UNIX
// _exit ends the process at once, without destructors or atexit handlers, which is what a signal
// handler may call.
extern "C" void exitOnSignal(int) { _exit(0); }
#endif

void installSignalHandling(bool ignoreTerm) {
#ifdef Q_OS_UNIX
  // With ignore-sigterm, both SIGTERM and SIGINT are ignored and only a hard kill ends the
  // process. Otherwise either signal exits with code 0.
  std::signal(SIGTERM, ignoreTerm ? SIG_IGN : exitOnSignal);
  std::signal(SIGINT, ignoreTerm ? SIG_IGN : exitOnSignal);
#else
  Q_UNUSED(ignoreTerm);
#endif
}

// main prints this and returns 1 whenever the arguments are not exactly run -c <path>.
void printUsage() {
  const char* usage =
      "Error: unknown command\n"
      "Usage:\n"
      "  sing-box run -c <config path>\n";
  std::fputs(usage, stderr);
  std::fflush(stderr);
}

// The helper process of spawn-child: it only waits, so a tree kill has something
// to find. Left behind by its parent, it still ends by itself after a while.
int runChild() {
  installSignalHandling(false);
  QTimer orphanCheck;
  // The counter is held by shared_ptr because the lambda captures by copy and is not mutable.
  // Every tick then increments the same counter.
  auto orphanedFor = std::make_shared<int>(0);
#ifdef Q_OS_UNIX
  const pid_t parent = getppid();
  QObject::connect(&orphanCheck, &QTimer::timeout, [parent, orphanedFor] {
    // This is polled every 200 ms. The counter only grows once the parent pid has changed, and
    // more than 100 such ticks, about 20 seconds, must pass before the helper exits with 0.
    if (getppid() != parent && ++*orphanedFor > 100) QCoreApplication::exit(0);
  });
#endif
  // On non-Unix the timer has no slot, so the helper waits until it is killed.
  orphanCheck.start(200);
  return QCoreApplication::exec();
}

// The last words of an exit a test asked for: its error line (or, for the later
// exit without one, the panic the real core dies with), then optionally a
// deprecation warning, which must never be taken for the reason.
void sayLastWords(const Options& options, bool panicWithoutError) {
  // An exit error that is set but empty means a silent exit. With no exit error at all, only the
  // later exit (panicWithoutError) prints the panic line; exit-immediately prints nothing.
  if (options.exitError) {
    if (!options.exitError->isEmpty()) Log::instance().fatal(*options.exitError);
  } else if (panicWithoutError) {
    std::fputs("panic: runtime error: invalid memory address or nil pointer dereference\n", stderr);
    std::fflush(stderr);
  }
  if (options.has(QStringLiteral("warn-on-exit"))) {
    Log::instance().write(Level::warn, QStringLiteral("legacy DNS servers is deprecated in sing-box 1.12.0 and will be "
                                                      "removed in sing-box 1.14.0, checkout documentation for migration"));
  }
}

// Falls back to tun-in when there is no TUN inbound or its tag is empty, so error lines always
// name a tag.
QString tunTag(const Config& config) {
  const Inbound* tun = config.tunInbound();
  return tun && !tun->tag.isEmpty() ? tun->tag : QStringLiteral("tun-in");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // mid(1) drops the program path. Anything other than exactly the three words run, -c and a path
  // gets the usage text and code 1.
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 3 || args[0] != QStringLiteral("run") || args[1] != QStringLiteral("-c")) {
    printUsage();
    return 1;
  }
  const QString configPath = args[2];
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const Options options = Options::fromEnvironment(env);
  Log::instance().setAnsi(options.has(QStringLiteral("ansi")));
  // When Options marks this process as the helper, it skips every check below and only waits in
  // runChild.
  if (options.isChild) return runChild();

  struct Required {
    const char* name;
    const char* feature;
  };
  // Both deprecated features must be set to the exact value true. The first one that is not ends
  // startup with code 1, before the config file is even opened.
  for (const Required& required :
       {Required{"ENABLE_DEPRECATED_LEGACY_DNS_SERVERS", "legacy DNS servers"},
        Required{"ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER", "missing domain resolver"}}) {
    if (env.value(QString::fromLatin1(required.name)) != QStringLiteral("true")) {
      Log::instance().fatal(QStringLiteral("create service: %1 is deprecated in sing-box 1.12.0 and will be removed in "
                                           "sing-box 1.14.0, set environment variable %2=true to continue")
                                .arg(QString::fromLatin1(required.feature), QString::fromLatin1(required.name)));
      return 1;
    }
  }

  QFile file(configPath);
  // Any open failure is reported as a missing file, whatever its actual cause.
  if (!file.open(QIODevice::ReadOnly)) {
    Log::instance().fatal(QStringLiteral("read config at %1: open %1: no such file or directory").arg(configPath));
    return 1;
  }
  QString parseError;
  const auto parsed = parseConfig(file.readAll(), &parseError);
  if (!parsed) {
    Log::instance().fatal(QStringLiteral("decode config at %1: %2").arg(configPath, parseError));
    return 1;
  }
  const Config config = *parsed;
  // Logging is configured from the parsed config only here. Earlier messages went out with Log's
  // defaults, with only the ansi option applied.
  Log::instance().configure(config.logLevel, config.logDisabled, options.has(QStringLiteral("ansi")));

  // strict rejects a config only when strictConfigError returns non-empty text. The rejection is
  // reported like a decode failure.
  if (options.has(QStringLiteral("strict"))) {
    const QString strict = strictConfigError(config);
    if (!strict.isEmpty()) {
      Log::instance().fatal(QStringLiteral("decode config at %1: %2").arg(configPath, strict));
      return 1;
    }
  }
  // The simulated failures are checked in this order, all before any port is opened.
  // exit-immediately returns the configured exit code; access-denied and file-not-found exit with
  // 1.
  if (options.has(QStringLiteral("exit-immediately"))) {
    sayLastWords(options, false);
    return options.exitCode;
  }
  if (options.has(QStringLiteral("access-denied"))) {
    Log::instance().fatal(QStringLiteral("start service: start inbound/tun[%1]: configure tun interface: Access is denied.")
                              .arg(tunTag(config)));
    return 1;
  }
  if (options.has(QStringLiteral("file-not-found"))) {
    Log::instance().fatal(QStringLiteral("start service: start inbound/tun[%1]: configure tun interface: The system "
                                         "cannot find the file specified.")
                              .arg(tunTag(config)));
    return 1;
  }
  // failStacks matches either the TUN stack or its interface name, with (none) standing for an
  // empty name. For example, a failStacks containing (none) fails any TUN inbound that has no
  // interface name.
  if (const Inbound* tun = config.tunInbound()) {
    const QString name = tun->interfaceName.isEmpty() ? QStringLiteral("(none)") : tun->interfaceName;
    if (options.failStacks.contains(tun->stack) || options.failStacks.contains(name)) {
      logError(QStringLiteral("inbound/tun[%1]: configure tun interface: device busy").arg(tunTag(config)));
      Log::instance().fatal(
          QStringLiteral("start service: start inbound/tun[%1]: configure tun interface: device busy").arg(tunTag(config)));
      return 1;
    }
    // The stand-in opens no network device: rather than "start" and carry
    // nothing, it says at once that this needs the real core.
    if (!options.pretendTun) {
      std::fputs("stand-in core: TUN needs a real sing-box core\n", stderr);
      std::fflush(stderr);
      return 1;
    }
  }

  // Signal handling is installed only after the early exits, so those all return normally from
  // main.
  installSignalHandling(options.has(QStringLiteral("ignore-sigterm")));
  if (config.legacyDnsServers) {
    logWarn(QStringLiteral("legacy DNS servers is deprecated in sing-box 1.12.0 and will be removed in sing-box "
                           "1.14.0, checkout documentation for migration"));
  }
  // Opening with ReadWrite creates cache.db in the working directory if it is absent and leaves
  // any existing content untouched.
  if (config.cacheFile) {
    QFile cache(QDir::current().filePath(QStringLiteral("cache.db")));
    if (cache.open(QIODevice::ReadWrite)) cache.close();
  }

  // These live on main's stack for the whole event loop; the lambdas below capture them by
  // reference.
  TrafficCounters counters;
  std::vector<std::unique_ptr<ProxyInbound>> inbounds;
  std::unique_ptr<ControllerApi> api;
  std::unique_ptr<QProcess> child;
  QTimer exitFileWatch;

  // Only mixed, socks and http inbounds get a listener. A tun inbound is logged as started without
  // opening anything, and other types are skipped silently. The first bind failure returns false,
  // and listeners opened before it stay open until exit.
  auto openListeners = [&]() -> bool {
    // Whatever address the configuration names, the stand-in binds loopback only.
    const QHostAddress loopback(QHostAddress::LocalHost);
    for (const Inbound& inbound : config.inbounds) {
      if (inbound.type == QStringLiteral("tun")) {
        logInfo(QStringLiteral("inbound/tun[%1]: started at %2 (stack %3, mtu %4, %5)")
                    .arg(tunTag(config), inbound.interfaceName.isEmpty() ? QStringLiteral("tun0") : inbound.interfaceName,
                         inbound.stack)
                    .arg(inbound.mtu)
                    .arg(inbound.addresses.join(QStringLiteral(", "))));
        continue;
      }
      if (!QStringList{"mixed", "socks", "http"}.contains(inbound.type)) continue;
      auto listener = std::make_unique<ProxyInbound>(inbound.type, inbound.tag, options, counters);
      QString error;
      if (!listener->listen(loopback, inbound.listenPort, &error)) {
        Log::instance().fatal(QStringLiteral("start service: start inbound/%1[%2]: listen tcp 127.0.0.1:%3: bind: "
                                             "address already in use")
                                  .arg(inbound.type, inbound.tag)
                                  .arg(inbound.listenPort));
        return false;
      }
      logInfo(QStringLiteral("inbound/%1[%2]: tcp server started at 127.0.0.1:%3")
                  .arg(inbound.type, inbound.tag)
                  .arg(inbound.listenPort));
      inbounds.push_back(std::move(listener));
    }
    // A controller port of 0 or less means no controller API is opened.
    if (config.controllerPort > 0) {
      api = std::make_unique<ControllerApi>(config, options, counters);
      QString error;
      if (!api->listen(loopback, config.controllerPort, &error)) {
        Log::instance().fatal(QStringLiteral("start service: start clash-server: listen tcp 127.0.0.1:%1: bind: address "
                                             "already in use")
                                  .arg(config.controllerPort));
        return false;
      }
      logInfo(QStringLiteral("clash-api: restful api listening at 127.0.0.1:%1").arg(config.controllerPort));
    }
    return true;
  };

  // startUp runs from the event loop after listenDelayMs, so the ports stay closed for that long
  // after launch.
  auto startUp = [&] {
    if (!openListeners()) {
      QCoreApplication::exit(1);
      return;
    }
    if (options.has(QStringLiteral("spawn-child"))) {
      child = std::make_unique<QProcess>();
      QProcessEnvironment childEnv = env;
      // The helper is this same executable with the same arguments and environment. Only the role
      // variable differs.
      childEnv.insert(QStringLiteral("FAKE_SING_BOX_ROLE"), QStringLiteral("child"));
      child->setProcessEnvironment(childEnv);
      child->setStandardOutputFile(QProcess::nullDevice());
      child->setStandardErrorFile(QProcess::nullDevice());
      child->start(QCoreApplication::applicationFilePath(), args);
      // The pid file and the log line appear only if the helper starts within 5 seconds. Otherwise
      // startup goes on without them.
      if (child->waitForStarted(5000)) {
        QFile pidFile(QDir::current().filePath(QStringLiteral("standin-child.pid")));
        if (pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) pidFile.write(QByteArray::number(child->processId()));
        logInfo(QStringLiteral("process: helper started, pid %1").arg(child->processId()));
      }
    }
    logInfo(QStringLiteral("sing-box started (0.01s)"));
    // exitAfterMs counts from the end of startup, and negative values are clamped to 0. This later
    // exit logs the panic unless an error is configured, then ends with code 2.
    if (options.exitAfterMs) {
      QTimer::singleShot(qMax(0, *options.exitAfterMs), [&options] {
        sayLastWords(options, true);
        QCoreApplication::exit(2);
      });
    }
    if (!options.exitWhenFile.isEmpty()) {
      // Polls every 20 ms for the trigger file. The timer stops at the first hit, so the last
      // words are said only once.
      QObject::connect(&exitFileWatch, &QTimer::timeout, [&options, &exitFileWatch] {
        if (!QFile::exists(options.exitWhenFile)) return;
        exitFileWatch.stop();
        sayLastWords(options, true);
        QCoreApplication::exit(2);
      });
      exitFileWatch.start(20);
    }
  };

  // never-listen keeps the process running without opening any port or logging a startup. The
  // optional wait error is logged once.
  if (options.has(QStringLiteral("never-listen"))) {
    logInfo(QStringLiteral("network: waiting for the default interface"));
    if (!options.waitError.isEmpty()) {
      logError(options.waitError);
      // Written once the line is out, so a test knows it is on its way.
      QFile said(QDir::current().filePath(QStringLiteral("standin-waiting")));
      if (said.open(QIODevice::WriteOnly | QIODevice::Truncate)) said.close();
    }
  } else {
    // A listenDelayMs of 0 still defers startup to the first turn of the event loop.
    QTimer::singleShot(options.listenDelayMs, startUp);
  }
  // The code comes from QCoreApplication::exit: 1 for a failed bind and 2 for a requested later
  // exit. Signals bypass this through _exit(0).
  const int code = QCoreApplication::exec();
  if (child) {
    // Only spawn-child leaves its helper behind; the real core has none.
    child.release();
  }
  return code;
}
