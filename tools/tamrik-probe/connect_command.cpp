#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include "common/async.h"
#include "controller_harness.h"
#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "probe_commands.h"

namespace {

using namespace std::chrono_literals;

struct ConnectOptions {
  QString url;
  QString corePath;
  std::optional<int> watchSeconds;  // none: the short run with usage lines
  tamrik::ConnectionRunMode mode = tamrik::ConnectionRunMode::proxy;
};

// Seconds since the connect was asked for, for every line of a watched run.
QString stamp(const QElapsedTimer& since) {
  // Elapsed milliseconds shown as seconds with three decimals: 1234 ms gives "[+1.234s]".
  return QStringLiteral("[+%1s]").arg(double(since.elapsed()) / 1000.0, 0, 'f', 3);
}

// The stand-in's system proxy values, as reg would show them.
QString systemProxyLine(tamrik::probe::ControllerHarness& harness) {
  const tamrik::WindowsToolsStandIn* tools = harness.toolsStandIn();
  if (!tools) return QStringLiteral("(the host's own settings)");
  QStringList parts;
  for (const char* name : {"ProxyEnable", "ProxyServer", "ProxyOverride", "AutoDetect", "AutoConfigURL"}) {
    const auto value = tools->value(QString::fromLatin1(name));
    parts << QString::fromLatin1(name) + u'=' + (value ? value->data : QStringLiteral("(absent)"));
  }
  return parts.join(u' ');
}

// Unbuffered: the lines of the handlers below and of this flow keep their order.
struct Say {
  QTextStream stream{stdout};
  template <typename T>
  Say& operator<<(const T& value) {
    stream << value;
    stream.flush();
    return *this;
  }
};

QCoro::Task<int> connectOnce(tamrik::probe::ControllerHarness& harness, ConnectOptions options) {
  Say out;
  // Every failed start of the harness has already printed its reason on stderr, so only the exit
  // code is returned here.
  const bool started = co_await harness.start(options.corePath);
  if (!started) co_return 1;
  tamrik::ProfileNotifier& c = harness.controller();
  const tamrik::ImportResult imported = co_await c.importVlessSourceDetailed(options.url);
  out << imported.message << "\n";
  if (!imported.success) co_return 1;
  // The mode is switched only when the imported profile's mode differs from the requested one.
  if (c.state().profile->connectionRunMode != options.mode) co_await c.setConnectionRunMode(options.mode);

  const bool watch = options.watchSeconds.has_value();
  QElapsedTimer since;
  since.start();
  // A short run prints no stamps. The lambda reads since at each call, so every line carries its
  // own time.
  const auto prefix = [&] { return watch ? stamp(since) + u' ' : QString(); };
  if (watch) {
    out << prefix() << "mode: " << tamrik::toString(options.mode) << "\n";
    out << prefix() << "system proxy: " << systemProxyLine(harness) << "\n";
  }

  // The handlers below end with this run (the controller outlives it).
  QObject scope;
  // Each published state word, as it is published.
  QString last = tamrik::toString(c.state().connectionState);
  out << prefix() << last << "\n";
  // The handlers capture locals by reference. Using scope as their context disconnects them when
  // this coroutine frame ends.
  QObject::connect(&c, &tamrik::ProfileNotifier::stateChanged, &scope, [&] {
    const QString word = tamrik::toString(c.state().connectionState);
    if (word == last) return;
    last = word;
    out << prefix() << word << "\n";
  });
  QObject::connect(&c, &tamrik::ProfileNotifier::coreStopped, &scope, [&](const std::optional<QString>& line) {
    out << prefix() << "notice: core stopped" << (line ? QStringLiteral(": ") + *line : QString()) << "\n";
  });

  // Gives an error text on failure and none on success.
  const std::optional<QString> error = co_await c.toggleConnection();
  if (error) {
    out << prefix() << "connect failed: " << *error << "\n";
    if (watch) out << prefix() << "system proxy: " << systemProxyLine(harness) << "\n";
    co_return 1;
  }
  if (const auto server = c.state().connectedServer()) out << prefix() << "server: " << server->displayName() << "\n";

  if (watch) {
    const auto runtime = harness.runtime();
    // The pid is 0 when there is no runtime, and that also keeps the exit watch below from ever
    // polling.
    const qint64 pid = runtime ? runtime->corePid() : 0;
    out << prefix() << "core pid " << pid << "; system proxy: " << systemProxyLine(harness) << "\n";
      // The core's end, seen from outside, so the time to "disconnected" can be read off.
    QTimer exitWatch;
    bool exitSeen = false;
    QObject::connect(&exitWatch, &QTimer::timeout, &exitWatch, [&] {
      // Polled every 10 ms, and the end is printed once at most.
      if (exitSeen || pid <= 0 || !tamrik::processHasEnded(pid)) return;
      exitSeen = true;
      out << prefix() << "core process " << pid << " ended\n";
    });
    exitWatch.start(10);
    // With --watch 0 the watch ends at once.
    co_await tamrik::sleepFor(std::chrono::seconds(*options.watchSeconds));
    exitWatch.stop();
    out << prefix() << "system proxy: " << systemProxyLine(harness) << "\n";
  } else {
    for (int i = 0; i < 3; ++i) {
      co_await tamrik::sleepFor(1s);
      const tamrik::SessionUsage u = c.state().sessionUsage;
      out << "usage: rx=" << u.rxBytes << " tx=" << u.txBytes << " started=" << tamrik::isoUtc(u.startedAtMs) << "\n";
        }
  }
  // Disconnects only from the connected state. Any other state is reported as it stands.
  if (c.state().connectionState == tamrik::VpnConnectionState::connected) co_await c.disconnect();
  out << prefix() << "final: " << tamrik::toString(c.state().connectionState) << "\n";
  if (watch) out << prefix() << "system proxy: " << systemProxyLine(harness) << "\n";
  co_return 0;
}

int runConnect(const QStringList& args) {
  QStringList rest = args;
  ConnectOptions options;
  bool core = false;
  // --core takes a path when the next word is not another option.
  if (const qsizetype at = rest.indexOf(QStringLiteral("--core")); at >= 0) {
    core = true;
    // In "--core --mode tun" the next word starts with "--", so --core takes no path.
    const bool withPath = at + 1 < rest.size() && !rest.at(at + 1).startsWith(QStringLiteral("--"));
    if (withPath) options.corePath = rest.at(at + 1);
    rest.remove(at, withPath ? 2 : 1);
  }
  if (const qsizetype at = rest.indexOf(QStringLiteral("--watch")); at >= 0) {
    bool ok = false;
    // --watch needs a non-negative integer. A missing or non-numeric value is a usage error.
    const int seconds = at + 1 < rest.size() ? rest.at(at + 1).toInt(&ok) : 0;
    if (!ok || seconds < 0) return tamrik::probe::usageError(QStringLiteral("connect"));
    options.watchSeconds = seconds;
    rest.remove(at, 2);
  }
  if (const qsizetype at = rest.indexOf(QStringLiteral("--mode")); at >= 0) {
    // A missing value becomes an empty string and fails the check below.
    const QString mode = at + 1 < rest.size() ? rest.at(at + 1) : QString();
    if (mode != QStringLiteral("proxy") && mode != QStringLiteral("tun")) {
      return tamrik::probe::usageError(QStringLiteral("connect"));
    }
    options.mode = mode == QStringLiteral("tun") ? tamrik::ConnectionRunMode::tun : tamrik::ConnectionRunMode::proxy;
    rest.remove(at, 2);
  }
  Q_UNUSED(core);  // the stand-in core is the only core the probe connects through
  if (rest.size() != 1) return tamrik::probe::usageError(QStringLiteral("connect"));
  options.url = rest.first();
  // An empty corePath lets the search fall through to TAMRIK_PROBE_CORE and the default places.
  const auto corePath = tamrik::probe::ControllerHarness::findStandInCore(options.corePath);
  if (!corePath) {
    QTextStream(stderr) << "no stand-in core found: pass --core PATH or set TAMRIK_PROBE_CORE\n";
    return 2;
  }
  options.corePath = *corePath;
  tamrik::probe::ControllerHarness harness;
  return tamrik::probe::runToExit(connectOnce(harness, options));
}

const tamrik::probe::Registration connectCommand(
    QStringLiteral("connect"), QStringLiteral("URL [--core [PATH]] [--mode proxy|tun] [--watch SECONDS]"),
    QStringLiteral("imports, connects through the stand-in core, prints states and usage, disconnects; "
                   "--watch prints every connection state with its time (and the core's end, the notice and the "
                   "system proxy) for that long. The stand-in reads its FAKE_SING_BOX_* switches from the environment"),
    runConnect);

}  // namespace
