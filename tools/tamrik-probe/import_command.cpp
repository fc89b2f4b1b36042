/*
 * Imports one subscription through the controller of a ControllerHarness and prints the
 * controller's message, exiting 0 only when the import succeeded. The harness is started with no
 * core path first, and a start that fails ends the run with 1.
 */
#include <QTextStream>

#include "controller_harness.h"
#include "probe_commands.h"

namespace {

QCoro::Task<int> importOnce(tamrik::probe::ControllerHarness& harness, QString url) {
  if (!co_await harness.start(std::nullopt)) co_return 1;
  const tamrik::ImportResult result = co_await harness.controller().importVlessSourceDetailed(url);
  QTextStream(stdout) << result.message << "\n";
  co_return result.success ? 0 : 1;
}

int runImport(const QStringList& args) {
  if (args.size() != 1) return tamrik::probe::usageError(QStringLiteral("import"));
  // The harness lives in runImport's frame, so it outlives the coroutine that runToExit drives.
  tamrik::probe::ControllerHarness harness;
  return tamrik::probe::runToExit(importOnce(harness, args.first()));
}

const tamrik::probe::Registration importCommand(
    QStringLiteral("import"), QStringLiteral("URL"),
    QStringLiteral("imports a subscription through the controller in the application folders, prints the result"),
    runImport);

}  // namespace
