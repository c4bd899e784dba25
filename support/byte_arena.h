// Memory for the messages a run rebuilds. They all live until the process
// ends, so they are carved from large chunks instead of being allocated
// one by one.
#ifndef MIVRA_SUPPORT_BYTE_ARENA_H_
#define MIVRA_SUPPORT_BYTE_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/large_pages.h"

namespace mivra {

class ByteArena {
 public:
  // n bytes, uninitialised, aligned for any record of pointers and sizes,
  // valid as long as the arena.
  uint8_t* Allocate(size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (n > left_) {
      if (n >= kChunk / 4) {
        // A large block gets its own chunk so the current one keeps its room.
        chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(n));
        held_ += n;
        return chunks_.back().get();
      }
      chunks_.push_back(
          std::make_unique_for_overwrite<uint8_t[]>(kChunk + kLargePageSize));
      held_ += kChunk + kLargePageSize;
      uint8_t* raw = chunks_.back().get();
      const size_t past = reinterpret_cast<uintptr_t>(raw) % kLargePageSize;
      next_ = raw + (past == 0 ? 0 : kLargePageSize - past);
      left_ = kChunk;
      PreferLargePages(next_, kChunk);
    }
    uint8_t* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }

  // Bytes of memory the arena holds.
  size_t held() const { return held_; }

 private:
  // Chunks start on a large page and span a few, so that filling one
  // costs a few page faults rather than one for every small page.
  static constexpr size_t kChunk = 4 * kLargePageSize;
  static constexpr size_t kAlign = alignof(std::max_align_t);
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
  size_t held_ = 0;
};

}  // namespace mivra

#endif  // MIVRA_SUPPORT_BYTE_ARENA_H_
