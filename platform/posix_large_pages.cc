/*
 * Gives the kernel hints about a range of memory: back it with large pages, and fault its pages in
 * for writing at once. Where the system lacks the flag, the matching call does nothing.
 */
#include "platform/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace mivra {

void PreferLargePages(void* start, size_t size) {
#ifdef MADV_HUGEPAGE
  ::madvise(start, size, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

void TakePagesNow(void* start, size_t size) {
#ifdef MADV_POPULATE_WRITE
  // The call takes whole pages only, of the system's own size.
  static const auto kPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down to page boundaries. With 4096-byte pages, start 0x1010
  // and size 0x3000 give from 0x2000 and to 0x4000, so only the whole pages inside the range are
  // touched.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace mivra
