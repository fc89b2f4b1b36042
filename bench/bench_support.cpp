#include "bench_support.h"

namespace tamrik::bench {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "tamrik-bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

}  // namespace tamrik::bench
