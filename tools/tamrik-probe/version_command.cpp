/*
 * Registers the version command, which prints a fixed version string and returns 0, ignoring any
 * arguments it is given.
 */
#include <QTextStream>

#include "probe_commands.h"

namespace {
const tamrik::probe::Registration versionCommand(QStringLiteral("version"), QString(), QStringLiteral("prints the probe's version"),
                                                 [](const QStringList&) {
                                                   QTextStream(stdout) << "tamrik-probe 0.1.0\n";
                                                   return 0;
                                                 });
}
