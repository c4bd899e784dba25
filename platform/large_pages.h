// Asking the system for large pages under memory the program fills once.
#ifndef MIVRA_PLATFORM_LARGE_PAGES_H_
#define MIVRA_PLATFORM_LARGE_PAGES_H_

#include <cstddef>
#include <memory>

namespace mivra {

// Size of a large page where the system has them (2 MiB on x86-64 Linux).
inline constexpr size_t kLargePageSize = size_t{2} << 20;

// A hint that the `size` bytes at `start` (both multiples of
// kLargePageSize) are better backed by large pages: a run fills such memory
// once, and on a virtual machine the first touch of each small page is a
// page fault that costs microseconds. Nothing changes where the system
// cannot do it.
void PreferLargePages(void* start, size_t size);

// Pages being put under memory ahead of its use (see ReadyPagesAhead).
class ReadyingPages {
 public:
  // Returns once the pages are there (or the system gave up on them).
  virtual ~ReadyingPages() = default;
};

// Starts putting pages under the `size` bytes at `start` (both multiples of
// kLargePageSize, readied with PreferLargePages), as the first writes to
// them would, on a thread of its own where the system can: clearing fresh
// large pages is CPU work that the thread filling the memory then need not
// wait for. The memory must not be used before the result is destroyed.
// Nothing (a null result) where the system cannot.
std::unique_ptr<ReadyingPages> ReadyPagesAhead(void* start, size_t size);

}  // namespace mivra

#endif  // MIVRA_PLATFORM_LARGE_PAGES_H_
