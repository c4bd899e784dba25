// Asking the system for large pages, and for pages at once, under memory
// the program fills once.
#ifndef MIVRA_PLATFORM_LARGE_PAGES_H_
#define MIVRA_PLATFORM_LARGE_PAGES_H_

#include <cstddef>

namespace mivra {

// Size of a large page where the system has them (2 MiB on x86-64 Linux).
inline constexpr size_t kLargePageSize = size_t{2} << 20;

// A hint that the `size` bytes at `start` (both multiples of
// kLargePageSize) are better backed by large pages: a run fills such memory
// once, and on a virtual machine the first touch of each small page is a
// page fault that costs microseconds. Nothing changes where the system
// cannot do it.
void PreferLargePages(void* start, size_t size);

// Backs the whole pages within the `size` bytes at `start` with memory now,
// ready for writing, in one call. On a virtual machine a page fault on the
// first touch of a small page costs some 10 microseconds, ten times what
// the system takes for each page of such a call; memory the program is
// about to fill is cheaper taken this way. Nothing changes where the system
// cannot do it, or has no memory to give now (the faults then come later).
void TakePagesNow(void* start, size_t size);

}  // namespace mivra

#endif  // MIVRA_PLATFORM_LARGE_PAGES_H_
