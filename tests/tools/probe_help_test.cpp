// Every command of the developer probe answers "--help" (or "-h") with its usage
// and does nothing else: the flag is never taken for an address, a link or a
// task name, wherever it stands among the arguments.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "tools/probe_runner.h"

namespace {

using tamrik::test::ProbeRun;
using tamrik::test::runProbe;

// The command names the probe lists when started without one.
QStringList listedCommands() {
  const ProbeRun listing = runProbe({});
  EXPECT_EQ(listing.exitCode, 2);
  QStringList names;
  static const QRegularExpression entry(QStringLiteral("^  (\\S+)"));
  for (const QString& line : listing.output.split(u'\n')) {
    const auto match = entry.match(line);
    if (match.hasMatch()) names << match.captured(1);
  }
  return names;
}

TEST(ProbeHelp, EveryCommandPrintsItsUsageForHelp) {
  const QStringList names = listedCommands();
  // The listing is the table; these must be in it, so an empty listing cannot pass.
  for (const char* known : {"config", "connect", "fetch", "import", "importlink", "link", "meta", "parse", "ping",
                            "prefs", "task", "version"}) {
    EXPECT_TRUE(names.contains(QLatin1String(known))) << known;
  }
  // The same answer wherever the flag stands, also after arguments the command
  // would otherwise act on (an address, a link): nothing is fetched, imported
  // or connected.
  const QList<QStringList> placements{{QStringLiteral("--help")},
                                      {QStringLiteral("http://127.0.0.1:9/sub"), QStringLiteral("-h")}};
  for (const QString& name : names) {
    QString first;
    for (const QStringList& after : placements) {
      SCOPED_TRACE((name + u' ' + after.join(u' ')).toStdString());
      const ProbeRun run = runProbe(QStringList{name} + after);
      EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
      EXPECT_TRUE(run.output.startsWith(QStringLiteral("usage: tamrik-probe ") + name)) << run.output.toStdString();
      if (first.isNull()) first = run.output;
      EXPECT_EQ(run.output, first);
    }
  }
}

}  // namespace
