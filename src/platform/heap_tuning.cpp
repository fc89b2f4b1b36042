#include "platform/heap_tuning.h"

#include <atomic>

#include "common/off_thread.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tamrik {

namespace {
// Below this a buffer comes from the heap; the allocator's own bound for it.
constexpr int kHeapBufferBytes = 32 * 1024 * 1024;
}  // namespace

void keepLargeBuffersInTheHeap() {
#if defined(__GLIBC__)
  // Setting either bound also stops the allocator from moving them itself.
  mallopt(M_MMAP_THRESHOLD, kHeapBufferBytes);
  mallopt(M_TRIM_THRESHOLD, kHeapBufferBytes);
#endif
}

void giveFreeHeapBackSoon() {
#if defined(__GLIBC__)
  static std::atomic<bool> waiting{false};
  QThreadPool* pool = releaseWorker();
  if (!pool || waiting.exchange(true)) return;
  pool->start([] {
    waiting = false;
    malloc_trim(0);
  });
#endif
}

}  // namespace tamrik
