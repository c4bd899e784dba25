#include "platform/posix_mapped_body.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/large_pages.h"

namespace mivra {
namespace {

constexpr size_t kGuard = 4096;

// The mapping is made without populating it: the program never reads it,
// and the system's copy when the new packet is written is the only one.
class MappedBytes final : public FileBytes {
 public:
  MappedBytes(void* map, size_t mapSize, size_t offset, const uint8_t* view)
      : map_(map), mapSize_(mapSize) {
    forWriting_ = static_cast<const uint8_t*>(map) + offset;
    view_ = view;
    size_ = mapSize - offset;
  }
  ~MappedBytes() override { ::munmap(map_, mapSize_); }

 private:
  void* map_;
  size_t mapSize_;
};

// Reads all n bytes at the offset; false on an error or an early end.
bool ReadAllAt(int fd, uint8_t* buffer, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, buffer + done, n - done,
                          at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

ScanBuffer::~ScanBuffer() {
  if (memory_ != nullptr) ::munmap(memory_, mapped_);
}

uint8_t* ScanBuffer::Reserve(size_t n) {
  if (n + 2 * kGuard > usable_) {
    if (memory_ != nullptr) ::munmap(memory_, mapped_);
    memory_ = nullptr;
    mapped_ = usable_ = 0;
    // Whole large pages, the first on a large page boundary, taken at once:
    // filling the buffer then costs no page fault for each small page, and
    // a later body a little larger still fits.
    const size_t usable = (n + 2 * kGuard + kLargePageSize - 1) & ~(kLargePageSize - 1);
    const size_t size = usable + kLargePageSize;
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    memory_ = m;
    mapped_ = size;
    usable_ = usable;
    const size_t past = reinterpret_cast<uintptr_t>(m) % kLargePageSize;
    start_ = static_cast<uint8_t*>(m) + (past == 0 ? 0 : kLargePageSize - past);
    PreferLargePages(start_, usable_);
    TakePagesNow(start_, usable_);
  }
  return start_ + kGuard;
}

std::unique_ptr<FileBytes> MapBody(int fd, off_t at, size_t n, ScanBuffer& scan) {
  uint8_t* copy = scan.Reserve(n);
  if (copy == nullptr || !ReadAllAt(fd, copy, n, at)) return nullptr;
  size_t mapSize = static_cast<size_t>(at) + n;
  void* map = ::mmap(nullptr, mapSize, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return nullptr;
  ::lseek(fd, static_cast<off_t>(mapSize), SEEK_SET);
  return std::make_unique<MappedBytes>(map, mapSize, static_cast<size_t>(at), copy);
}

}  // namespace mivra
