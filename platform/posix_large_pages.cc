#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cerrno>

#include <system_error>
#include <thread>

namespace mivra {

void PreferLargePages(void* start, size_t size) {
#ifdef MADV_HUGEPAGE
  ::madvise(start, size, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

class PopulatingThread final : public ReadyingPages {
 public:
  PopulatingThread(void* start, size_t size)
      : thread_([start, size] {
          if (::madvise(start, size, MADV_POPULATE_WRITE) == 0 || errno != EINVAL) return;
          // A kernel before 5.14: one write to each small page does the same.
          auto* bytes = static_cast<volatile unsigned char*>(start);
          for (size_t at = 0; at < size; at += 4096) bytes[at] = 0;
        }) {}
  ~PopulatingThread() override { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ReadyingPages> ReadyPagesAhead(void* start, size_t size) {
  try {
    return std::make_unique<PopulatingThread>(start, size);
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had: the first writes do it
  }
}

}  // namespace mivra
