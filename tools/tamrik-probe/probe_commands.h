#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

namespace tamrik::probe {

struct Command {
  QString help;
  std::function<int(const QStringList&)> run;
};

// Every sub-command registers itself here from its own file.
QMap<QString, Command>& commands();

struct Registration {
  Registration(const QString& name, const QString& help, std::function<int(const QStringList&)> run) {
    commands().insert(name, Command{help, std::move(run)});
  }
};

}  // namespace tamrik::probe
