/*
 * Holds the command registry and the helpers the commands share: usage printing, running a
 * coroutine to an exit code and printing latencies.
 */
#include "probe_commands.h"

#include <QEventLoop>
#include <QTextStream>

#include "common/async.h"

namespace tamrik::probe {

QMap<QString, Command>& commands() {
  // A function-local static is built on its first call, so Registration objects in other files can
  // insert during static initialization in any order.
  static QMap<QString, Command> all;
  return all;
}

QString usageLine(const QString& name) {
  const QString usage = commands().value(name).usage;
  return QStringLiteral("usage: tamrik-probe ") + name + (usage.isEmpty() ? QString() : u' ' + usage);
}

int usageError(const QString& name) {
  QTextStream(stderr) << usageLine(name) << "\n";
  return 2;
}

int runToExit(QCoro::Task<int> task) {
  auto state = std::make_shared<detail::RaceState<int>>();
  auto runner = detail::runInto<int>(std::move(task), state);
  // A task that finished synchronously has already set done; otherwise the loop runs until the
  // latch fires.
  if (!state->done) {
    QEventLoop loop;
    QObject::connect(&state->latch, &detail::Latch::fired, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (state->error) {
    QTextStream(stderr) << errorTextForm(state->error) << "\n";
    return 1;
  }
  return state->value.value_or(1);
}

void printLatencies(QTextStream& out, const QList<Server>& servers) {
  for (const Server& server : servers) {
    out << server.name << "  ";
    if (server.ping > 0) {
      out << server.ping << " ms\n";
    } else {
      out << "failed (no TCP connection)\n";
    }
  }
}

}  // namespace tamrik::probe
