#include "bench_support.h"

#include <QGuiApplication>

namespace tamrik::bench {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "tamrik-bench";
  static char* argv[] = {name, nullptr};
  // The page benchmarks hold items of the window's scene (the map); without a
  // display they run on the offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication instance(argc, argv);
  return instance;
}

}  // namespace tamrik::bench
