// Writes bursts of secrets into a file secure store and says on its output when
// each burst's writes have answered, so a test can kill it right after one.
//
//   secure-store-writer FILE BURST_SIZE
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "common/async.h"
#include "platform/file_secure_store.h"

namespace {

QCoro::Task<> writeBursts(tamrik::FileSecureStore& store, int size) {
  // Bounded so a writer nobody kills still ends.
  for (int burst = 0; burst < 100'000; ++burst) {
    std::vector<QCoro::Task<bool>> writes;
    for (int i = 0; i < size; ++i) {
      writes.push_back(store.write(QStringLiteral("k%1-%2").arg(burst).arg(i), QStringLiteral("v%1-%2").arg(burst).arg(i)));
    }
    bool all = true;
    for (auto& write : writes) {
      const bool written = co_await std::move(write);
      all = written && all;
    }
    if (!all) {
      std::printf("failed %d\n", burst);
      std::fflush(stdout);
      QCoreApplication::exit(1);
      co_return;
    }
    std::printf("written %d\n", burst);
    std::fflush(stdout);
  }
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: secure-store-writer FILE BURST_SIZE\n");
    return 2;
  }
  tamrik::FileSecureStore store(args.at(1));
  const int size = args.at(2).toInt();
  QTimer::singleShot(0, &app, [&store, size] { tamrik::fireAndForget(writeBursts(store, size)); });
  return app.exec();
}
