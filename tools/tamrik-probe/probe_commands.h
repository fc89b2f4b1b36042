#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

#include "servers/models/server.h"

namespace tamrik::probe {

struct Command {
  QString usage;  // the arguments, as after "tamrik-probe NAME"
  QString help;   // what it does
  std::function<int(const QStringList&)> run;
};

// Every sub-command registers itself here from its own file.
QMap<QString, Command>& commands();

struct Registration {
  Registration(const QString& name, const QString& usage, const QString& help,
               std::function<int(const QStringList&)> run) {
    commands().insert(name, Command{usage, help, std::move(run)});
  }
  // The older form: "ARGS: what it does" (or only what it does) in one text.
  Registration(const QString& name, const QString& help, std::function<int(const QStringList&)> run) {
    const qsizetype colon = help.indexOf(QStringLiteral(": "));
    if (colon > 0) {
      commands().insert(name, Command{help.left(colon), help.mid(colon + 2), std::move(run)});
    } else {
      commands().insert(name, Command{QString(), help, std::move(run)});
    }
  }
};

// "usage: tamrik-probe NAME ARGS" of a registered command.
QString usageLine(const QString& name);
// Prints the usage line on stderr; returns the exit code of a usage error (2).
int usageError(const QString& name);

// Runs a command's coroutine on the event loop until it ends and returns its exit
// code (1 when it throws, with the reason on stderr). The coroutine's state lives
// in its own frame for the whole run: pass what it needs as its parameters, never
// as the captures of a lambda that ends before the coroutine does.
int runToExit(QCoro::Task<int> task);

// "NAME  N ms" per server, or "NAME  failed (no TCP connection)" when it has no
// latency, in the order given.
void printLatencies(QTextStream& out, const QList<Server>& servers);

}  // namespace tamrik::probe
