#include "sorting/read_ahead.h"

#include <algorithm>
#include <utility>

namespace mivra {
namespace {

// The first batch is small, so that the intake starts soon; each next one
// twice as large, up to these.
constexpr size_t kFirstBatch = 16;
constexpr size_t kLargestBatch = 1024;
constexpr int64_t kBatchBytes = int64_t{8} << 20;

}  // namespace

struct ReadAhead::Batch {
  size_t first = 0;
  size_t end = 0;
  std::vector<size_t> ahead;          // packets read ahead, as offsets from `first`
  std::vector<uint8_t*> room;         // for each packet of `ahead`
  std::vector<OpenedPacket> opened;   // for each packet of the batch
  std::vector<bool> isAhead;          // for each packet of the batch
  std::unique_ptr<BackgroundWork> work;
};

ReadAhead::ReadAhead(Platform& platform, const std::vector<std::string>& names,
                     const std::vector<int64_t>& sizes, ByteArena& arena)
    : platform_(platform), names_(names), sizes_(sizes), arena_(arena),
      nextBatchSize_(kFirstBatch) {}

ReadAhead::~ReadAhead() = default;

std::unique_ptr<ReadAhead::Batch> ReadAhead::Begin(size_t first) {
  auto batch = std::make_unique<Batch>();
  batch->first = first;
  const size_t most = std::min(names_.size() - first, nextBatchSize_);
  nextBatchSize_ = std::min(2 * nextBatchSize_, kLargestBatch);
  int64_t bytes = 0;
  size_t n = 0;
  for (; n < most && bytes < kBatchBytes; ++n) {
    // What is read ahead: a file the listing shows small enough to be read whole.
    if (!ReadsWhole(sizes_[first + n])) continue;
    batch->ahead.push_back(n);
    bytes += sizes_[first + n];
  }
  batch->end = first + n;
  batch->opened.resize(n);
  batch->isAhead.assign(n, false);
  // One block for the batch, carved in the order of the packets.
  uint8_t* block = bytes > 0 ? arena_.Allocate(static_cast<size_t>(bytes)) : nullptr;
  for (size_t k : batch->ahead) {
    batch->isAhead[k] = true;
    batch->room.push_back(block);
    block += sizes_[first + k];
  }
  if (batch->ahead.empty()) return batch;
  Batch& b = *batch;
  b.work = platform_.StartBackground([this, &b] {
    platform_.RunConcurrently(b.ahead.size(), [this, &b](size_t j) {
      const size_t k = b.ahead[j];
      uint8_t* room = b.room[j];
      const size_t roomSize = static_cast<size_t>(sizes_[b.first + k]);
      b.opened[k] = OpenInboundPacket(platform_, names_[b.first + k], [room, roomSize](size_t size) {
        return size <= roomSize ? room : nullptr;
      });
      ScanAhead(b.opened[k]);
    });
  });
  return batch;
}

OpenedPacket ReadAhead::Take(size_t i) {
  if (!current_ || i >= current_->end) {
    current_ = next_ ? std::move(next_) : Begin(i);
    if (current_->work) current_->work->Wait();
    if (current_->end < names_.size()) next_ = Begin(current_->end);
  }
  const size_t k = i - current_->first;
  if (current_->isAhead[k]) return std::move(current_->opened[k]);
  return OpenInboundPacket(platform_, names_[i], RoomIn(arena_));
}

}  // namespace mivra
