// Huge-page advice for large buffers.
#include "common/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace corvane::memory {

// Rounds the buffer inward to 2 MiB boundaries, so the advice covers no byte outside it.
void advise_huge_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // A 5 MiB buffer at 1 MiB gives first 2 MiB and last 6 MiB.
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace corvane::memory
