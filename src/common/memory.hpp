// Memory advice for large buffers.
#pragma once

#include <cstddef>

namespace corvane::memory {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages when they are first touched. A large buffer filled from
// scratch then costs one page fault per 2 MiB instead of one per 4 KiB, which
// matters where page faults are slow (virtual machines). Best effort: does
// nothing for small buffers or where the kernel declines.
void advise_huge_pages(void* data, size_t size);

}  // namespace corvane::memory
