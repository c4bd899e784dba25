#include "support/byte_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace mivra {
namespace {

struct Record {
  uint64_t number;
  uint64_t filler[3];
};

TEST(RecordStore, RecordsKeepTheirPlaceAndOrderAcrossChunks) {
  RecordStore<Record> store;
  std::vector<Record*> made;
  // Enough records to fill chunks of every size the store steps through.
  constexpr size_t kCount = 3 * RunChunks::kLargestChunk / sizeof(Record);
  for (size_t i = 0; i < kCount; ++i) {
    Record& r = store.emplace_back();
    EXPECT_EQ(r.number, 0u);  // made as a value, not left uninitialised
    r.number = i;
    made.push_back(&r);
  }
  ASSERT_EQ(store.size(), kCount);
  for (size_t first : {size_t{0}, size_t{1}, RunChunks::kFirstChunk / sizeof(Record),
                       kCount / 2, kCount - 1, kCount}) {
    size_t next = first;
    store.ForEachFrom(first, [&](Record& r) {
      ASSERT_LT(next, kCount);
      EXPECT_EQ(&r, made[next]);
      EXPECT_EQ(r.number, next);
      ++next;
    });
    EXPECT_EQ(next, kCount) << "from " << first;
  }
}

TEST(ByteArena, OnlyTheLastBlockIsGivenBack) {
  ByteArena arena;
  uint8_t* kept = arena.Allocate(100);
  uint8_t* last = arena.Allocate(300);
  arena.GiveBack(kept, 100);  // not the last: stays
  uint8_t* next = arena.Allocate(50);
  EXPECT_GE(next, last + 300);
  arena.GiveBack(next, 50);  // the last: its room serves the next block
  EXPECT_EQ(arena.Allocate(40), next);
  // A block of its own chunk is never the arena's current room.
  uint8_t* large = arena.Allocate(RunChunks::kLargestChunk);
  arena.GiveBack(large, RunChunks::kLargestChunk);
  EXPECT_GE(arena.Allocate(16), next + 40);
}

TEST(ByteArena, BlocksNeverOverlapAndStayAligned) {
  ByteArena arena;
  struct Block {
    uint8_t* at;
    size_t size;
  };
  std::vector<Block> blocks;
  // Small blocks through several chunks, one that needs a chunk larger
  // than the next one, and one large enough for a chunk of its own.
  std::vector<size_t> sizes(20000, 300);
  sizes.push_back(RunChunks::kFirstChunk + 1);
  sizes.push_back(RunChunks::kLargestChunk);
  sizes.push_back(7);
  for (size_t i = 0; i < sizes.size(); ++i) {
    uint8_t* at = arena.Allocate(sizes[i]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % alignof(std::max_align_t), 0u);
    std::memset(at, static_cast<int>(i & 0xFF), sizes[i]);
    blocks.push_back({at, sizes[i]});
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    for (size_t k : {size_t{0}, b.size - 1}) {
      ASSERT_EQ(b.at[k], static_cast<uint8_t>(i & 0xFF)) << "block " << i;
    }
  }
  EXPECT_GE(arena.held(), 20000u * 300 + RunChunks::kLargestChunk);
}

}  // namespace
}  // namespace mivra
