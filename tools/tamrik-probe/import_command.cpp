#include <QCoreApplication>
#include <QTextStream>

#include "common/async.h"
#include "controller_harness.h"
#include "probe_commands.h"

namespace {

int runImport(const QStringList& args) {
  if (args.size() != 1) {
    QTextStream(stderr) << "usage: tamrik-probe import URL\n";
    return 2;
  }
  int code = 1;
  bool finished = false;
  tamrik::probe::ControllerHarness harness;
  tamrik::fireAndForget([&]() -> QCoro::Task<> {
    const bool started = co_await harness.start(std::nullopt);
    if (started) {
      const tamrik::ImportResult result = co_await harness.controller().importVlessSourceDetailed(args.first());
      QTextStream(stdout) << result.message << "\n";
      code = result.success ? 0 : 1;
    }
    finished = true;
    QCoreApplication::quit();
  }());
  if (!finished) QCoreApplication::exec();
  return code;
}

const tamrik::probe::Registration importCommand(
    QStringLiteral("import"),
    QStringLiteral("URL: imports a subscription through the controller in the application folders, prints the result"),
    runImport);

}  // namespace
