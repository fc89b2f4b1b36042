#include <QCoreApplication>
#include <QTextStream>

#include "probe_commands.h"

// Developer utility: looks at one behaviour of the app from outside.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Tamrik"));
  QCoreApplication::setApplicationName(QStringLiteral("Tamrik"));
  QStringList args = QCoreApplication::arguments().mid(1);
  const auto& commands = tamrik::probe::commands();
  if (args.isEmpty() || !commands.contains(args.first())) {
    QTextStream err(stderr);
    err << "usage: tamrik-probe COMMAND [ARGS]\ncommands:\n";
    for (auto it = commands.cbegin(); it != commands.cend(); ++it) err << "  " << it.key() << "  " << it->help << "\n";
    return 2;
  }
  const auto command = commands.value(args.takeFirst());
  return command.run(args);
}
