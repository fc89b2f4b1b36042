// Seals one log record on the application's value pool, as the diagnostics log
// does, and lets that worker thread's own exit (which comes after Qt has
// reported the thread finished) run only once this process has begun to end and
// the crypto library has run its end. Whatever the worker left for its exit to
// free is then lost, and the leak checker of the sanitizer build reports it.
//
//   sealing-worker        prints "sealed" and ends with 0 once the seal worked
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include "app/diagnostics/aes_gcm.h"
#include "common/off_thread.h"

namespace {

// One-byte hand-offs between the main thread's end and the worker's exit.
int libraryEnded[2] = {-1, -1};  // main → worker: the library has run its end
int exitPassed[2] = {-1, -1};    // worker → main: the worker's exit freed its keys' values

void handOff(int fd) {
  const char byte = 1;
  while (write(fd, &byte, 1) < 0) {
  }
}

void waitFor(int fd) {
  char byte = 0;
  while (read(fd, &byte, 1) < 0) {
  }
}

// First in the worker's exit (before the values of its thread keys are dropped):
// waits for the library's end.
struct HeldExit {
  HeldExit() = default;
  HeldExit(const HeldExit&) = delete;
  HeldExit& operator=(const HeldExit&) = delete;
  ~HeldExit() { waitFor(libraryEnded[0]); }
};

// A key made after the library's own: its value is dropped after theirs.
pthread_key_t lastKey;

// Registered before the library's own end, so it runs after it, and before the
// leak check.
void letTheWorkerExit() {
  handOff(libraryEnded[1]);
  waitFor(exitPassed[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (pipe(libraryEnded) != 0 || pipe(exitPassed) != 0) return 1;
  std::atexit(letTheWorkerExit);
  QCoreApplication app(argc, argv);
  QThreadPool* pool = tamrik::valueWorkers();
  bool sealed = false;
  pool->start([&sealed] {
    [[maybe_unused]] thread_local HeldExit held;
    const auto key = tamrik::aesgcm::randomBytes(tamrik::aesgcm::kKeyBytes);
    sealed = key && tamrik::aesgcm::seal(*key, QByteArrayLiteral("a line of the log")).has_value();
    if (pthread_key_create(&lastKey, [](void*) { handOff(exitPassed[1]); }) == 0) {
      pthread_setspecific(lastKey, &lastKey);
    }
  });
  pool->waitForDone();
  std::puts(sealed ? "sealed" : "not sealed");
  std::fflush(stdout);
  // The application object's end ends its pool, waiting for the worker as far
  // as Qt tells.
  return sealed ? 0 : 1;
}
