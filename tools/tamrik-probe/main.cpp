#include <QCoreApplication>
#include <QTextStream>

#include "platform/heap_tuning.h"
#include "platform/owner_only_files.h"
#include "probe_commands.h"

namespace {

bool asksForHelp(const QStringList& args) {
  return args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
}

}  // namespace

// Developer utility: looks at one behaviour of the app from outside.
int main(int argc, char** argv) {
  // The app's own allocator settings, so its figures are the app's.
  tamrik::keepLargeBuffersInTheHeap();
  tamrik::createFilesOwnerOnly();
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Tamrik"));
  QCoreApplication::setApplicationName(QStringLiteral("Tamrik"));
  QStringList args = QCoreApplication::arguments().mid(1);
  const auto& commands = tamrik::probe::commands();
  if (args.isEmpty() || !commands.contains(args.first())) {
    QTextStream err(stderr);
    err << "usage: tamrik-probe COMMAND [ARGS]   (tamrik-probe COMMAND --help for one command)\ncommands:\n";
    for (auto it = commands.cbegin(); it != commands.cend(); ++it) {
      // The first line of a long usage; the rest is in the command's --help.
      const QString usage = it->usage.section(u'\n', 0, 0);
      err << "  " << it.key() << (usage.isEmpty() ? QString() : u' ' + usage) << "  " << it->help << "\n";
    }
    return 2;
  }
  const QString name = args.takeFirst();
  // A command asked for its help prints it and does nothing else, whatever else
  // stands on the line: "--help" is never taken as an address or a link.
  if (asksForHelp(args)) {
    QTextStream out(stdout);
    out << tamrik::probe::usageLine(name) << "\n  " << commands.value(name).help << "\n";
    return 0;
  }
  return commands.value(name).run(args);
}
