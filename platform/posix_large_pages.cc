#include "platform/large_pages.h"

#include <sys/mman.h>

namespace mivra {

void PreferLargePages(void* start, size_t size) {
#ifdef MADV_HUGEPAGE
  ::madvise(start, size, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace mivra
