#include <QCoreApplication>
#include <QTextStream>

#include "common/async.h"
#include "controller_harness.h"
#include "probe_commands.h"

namespace {

using namespace std::chrono_literals;

QCoro::Task<int> connectOnce(tamrik::probe::ControllerHarness& harness, QString url, QString corePath) {
  QTextStream out(stdout);
  const bool started = co_await harness.start(corePath);
  if (!started) co_return 1;
  tamrik::ProfileNotifier& c = harness.controller();
  const tamrik::ImportResult imported = co_await c.importVlessSourceDetailed(url);
  out << imported.message << "\n";
  out.flush();
  if (!imported.success) co_return 1;

  // Each published state word, as it is published.
  QString last = tamrik::toString(c.state().connectionState);
  out << last << "\n";
  out.flush();
  QObject::connect(&c, &tamrik::ProfileNotifier::stateChanged, &c, [&c, &last] {
    const QString word = tamrik::toString(c.state().connectionState);
    if (word == last) return;
    last = word;
    QTextStream(stdout) << word << "\n";
  });

  const std::optional<QString> error = co_await c.toggleConnection();
  if (error) {
    out << "connect failed: " << *error << "\n";
    co_return 1;
  }
  if (const auto server = c.state().connectedServer()) out << "server: " << server->displayName() << "\n";
  for (int i = 0; i < 3; ++i) {
    co_await tamrik::sleepFor(1s);
    const tamrik::SessionUsage u = c.state().sessionUsage;
    out << "usage: rx=" << u.rxBytes << " tx=" << u.txBytes << " started=" << tamrik::isoUtc(u.startedAtMs) << "\n";
    out.flush();
  }
  co_await c.disconnect();
  out << "final: " << tamrik::toString(c.state().connectionState) << "\n";
  co_return 0;
}

int runConnect(const QStringList& args) {
  QStringList rest = args;
  QString coreOption;
  const qsizetype at = rest.indexOf(QStringLiteral("--core"));
  if (at >= 0 && at + 1 < rest.size()) {
    coreOption = rest.at(at + 1);
    rest.remove(at, 2);
  }
  if (rest.size() != 1) return tamrik::probe::usageError(QStringLiteral("connect"));
  const auto core = tamrik::probe::ControllerHarness::findStandInCore(coreOption);
  if (!core) {
    QTextStream(stderr) << "no stand-in core found: pass --core PATH or set TAMRIK_PROBE_CORE\n";
    return 2;
  }
  tamrik::probe::ControllerHarness harness;
  return tamrik::probe::runToExit(connectOnce(harness, rest.first(), *core));
}

const tamrik::probe::Registration connectCommand(
    QStringLiteral("connect"), QStringLiteral("URL [--core PATH]"),
    QStringLiteral("imports, connects through the stand-in core, prints states and usage, disconnects"),
    runConnect);

}  // namespace
