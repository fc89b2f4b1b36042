#include "platform/heap_tuning.h"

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

}  // namespace tamrik
