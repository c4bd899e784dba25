// Memory for what a run builds and keeps until the process ends: the
// messages it rebuilds and the records it files them with. It is carved
// from chunks instead of being allocated piece by piece.
#ifndef MIVRA_SUPPORT_BYTE_ARENA_H_
#define MIVRA_SUPPORT_BYTE_ARENA_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/large_pages.h"

namespace mivra {

// The chunks themselves. On a virtual machine the first touch of every
// small page is a page fault that costs tens of microseconds, so a chunk
// of a large page or more starts on a large page and asks to be backed by
// large pages (one fault for each, on whichever thread fills it first); a
// smaller chunk takes its small pages in one call when it is made, which
// is when it is about to be filled. A chunk grows with what its owner has
// used so far (the caller doubles it): a small run does not pay for a
// large page it barely fills, a large one pays one fault for each large
// page.
class RunChunks {
 public:
  // `size` bytes, uninitialised, aligned for any record, valid as long as
  // this object.
  uint8_t* Add(size_t size) {
    if (size < kLargePageSize) {
      chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
      held_ += size;
      TakePagesNow(chunks_.back().get(), size);
      return chunks_.back().get();
    }
    chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size + kLargePageSize));
    held_ += size + kLargePageSize;
    uint8_t* raw = chunks_.back().get();
    const size_t past = reinterpret_cast<uintptr_t>(raw) % kLargePageSize;
    uint8_t* start = raw + (past == 0 ? 0 : kLargePageSize - past);
    PreferLargePages(start, size & ~(kLargePageSize - 1));
    return start;
  }

  // Bytes of memory the chunks hold.
  size_t held() const { return held_; }

  // Chunk sizes: the first, and the size that doubling stops at.
  static constexpr size_t kFirstChunk = size_t{64} << 10;
  static constexpr size_t kLargestChunk = 4 * kLargePageSize;

 private:
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  size_t held_ = 0;
};

class ByteArena {
 public:
  // n bytes, uninitialised, aligned for any record of pointers and sizes,
  // valid as long as the arena.
  uint8_t* Allocate(size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (n > left_) {
      // A large block gets its own chunk so the current one keeps its room.
      if (n >= RunChunks::kLargestChunk / 4) return chunks_.Add(n);
      size_t size = nextChunk_;
      while (size < n) size *= 2;
      next_ = chunks_.Add(size);
      left_ = size;
      nextChunk_ = std::min(2 * size, RunChunks::kLargestChunk);
    }
    uint8_t* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }

  // Takes back the n bytes at p when they are the last block Allocate gave:
  // the next block gets their room. Anything else is kept as it is.
  void GiveBack(const uint8_t* p, size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if (p + n == next_) {
      next_ -= n;
      left_ += n;
    }
  }

  // Bytes of memory the arena holds.
  size_t held() const { return chunks_.held(); }

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  RunChunks chunks_;
  size_t nextChunk_ = RunChunks::kFirstChunk;
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
};

// Records of one kind that live as long as the store, at addresses that
// never change, numbered in the order they were made.
template <class T>
class RecordStore {
  static_assert(std::is_trivially_destructible_v<T>,
                "records are never destroyed one by one");
  static_assert(alignof(T) <= alignof(std::max_align_t));

 public:
  T& emplace_back() {
    if (blocks_.empty() || blocks_.back().count == blocks_.back().capacity) {
      const size_t bytes = blocks_.empty()
                               ? RunChunks::kFirstChunk
                               : std::min(2 * blocks_.back().capacity * sizeof(T),
                                          RunChunks::kLargestChunk);
      blocks_.push_back({reinterpret_cast<T*>(chunks_.Add(bytes)), 0, bytes / sizeof(T)});
    }
    Block& block = blocks_.back();
    T* record = ::new (static_cast<void*>(block.start + block.count)) T();
    ++block.count;
    ++size_;
    return *record;
  }

  size_t size() const { return size_; }

  // Calls visit(T&) for the records numbered `first` and on, in order.
  template <typename Visit>
  void ForEachFrom(size_t first, Visit visit) {
    for (Block& block : blocks_) {
      if (first >= block.count) {
        first -= block.count;
        continue;
      }
      for (size_t i = first; i < block.count; ++i) visit(block.start[i]);
      first = 0;
    }
  }

 private:
  struct Block {
    T* start;
    size_t count;
    size_t capacity;
  };
  RunChunks chunks_;
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

}  // namespace mivra

#endif  // MIVRA_SUPPORT_BYTE_ARENA_H_
