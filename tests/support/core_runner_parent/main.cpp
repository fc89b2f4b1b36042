// Starts one long-running child through the application's process runner, the
// way the runtime starts its core, says its id on the output once the child has
// written its first line, and then only waits, so a test can kill this parent
// and look for the child.
//
//   core-runner-parent PROGRAM [ARGUMENT...]
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "common/async.h"
#include "platform/qprocess_command_runner.h"

namespace {

std::unique_ptr<tamrik::ChildProcess> g_child;

QCoro::Task<> startChild(QStringList command) {
  tamrik::QProcessCommandRunner runner;
  tamrik::CommandSpec spec;
  spec.program = command.takeFirst();
  spec.arguments = command;
  QString error;
  g_child = co_await runner.start(spec, &error);
  if (!g_child) {
    std::fprintf(stderr, "not started: %s\n", qPrintable(error));
    QCoreApplication::exit(1);
    co_return;
  }
  // Only once the child has spoken: it is past its start-up, and no write of its
  // own to a pipe nobody reads any more can end it once this parent is gone.
  const auto ready = [] {
    static bool said = false;
    if (said) return;
    said = true;
    std::printf("child %lld\n", static_cast<long long>(g_child->pid()));
    std::fflush(stdout);
  };
  QObject::connect(g_child.get(), &tamrik::ChildProcess::stdoutLine, g_child.get(), ready);
  QObject::connect(g_child.get(), &tamrik::ChildProcess::stderrLine, g_child.get(), ready);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList command = app.arguments().mid(1);
  if (command.isEmpty()) {
    std::fprintf(stderr, "usage: core-runner-parent PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  QTimer::singleShot(0, &app, [command] { tamrik::fireAndForget(startChild(command)); });
  // Bounded, so a parent nobody kills still ends (and takes its child along).
  QTimer::singleShot(std::chrono::minutes(5), &app, [] { QCoreApplication::exit(3); });
  const int code = app.exec();
  g_child.reset();
  return code;
}
