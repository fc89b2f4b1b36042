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
// How much more than it needs the heap takes from the system each time it grows.
constexpr int kHeapGrowthBytes = 16 * 1024 * 1024;
}  // namespace

void keepLargeBuffersInTheHeap() {
#if defined(__GLIBC__)
  // Setting either bound also stops the allocator from moving them itself.
  mallopt(M_MMAP_THRESHOLD, kHeapBufferBytes);
  mallopt(M_TRIM_THRESHOLD, kHeapBufferBytes);
  // One heap for every thread. A worker's heap of its own grows a page at a
  // time, one system call each (a start over 100 000 servers made 28 000 of
  // them), and holds on to what the worker freed where no other thread reuses
  // it: the parse's servers are freed on other threads, the workers' buffers
  // are taken again on the next one. Threads still keep a small cache of freed
  // blocks each, so most allocations take no lock.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, kHeapGrowthBytes);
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
