#include "base/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

void KeepLargeBuffersOffTheHeap() {
#if defined(__GLIBC__)
  // Setting the threshold also turns off its adjustment by glibc.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer));
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace base
