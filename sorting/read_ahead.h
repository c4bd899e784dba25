// Small packets opened and read a batch ahead of the intake. A poll brings
// thousands of packets of a few KiB, and each costs an open, a read and a
// close that wait on the system, besides copying its bytes into fresh
// memory: done one at a time beside the intake's own work, that is most of
// a run. So while the intake files the messages of one batch, the next is
// read on the platform's threads.
#ifndef MIVRA_SORTING_READ_AHEAD_H_
#define MIVRA_SORTING_READ_AHEAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorting/intake.h"
#include "support/byte_arena.h"

namespace mivra {

class ReadAhead {
 public:
  // `names` and `sizes` (from the listing, below 0 where unknown) are
  // those of the inbound's packets, in the order the intake takes them;
  // both must outlive this object, and so must `arena`. Memory for the
  // packets read ahead is taken from the arena when their batch begins,
  // as large as the listing said; a file that has grown since is read by
  // the intake itself.
  ReadAhead(Platform& platform, const std::vector<std::string>& names,
            const std::vector<int64_t>& sizes, ByteArena& arena);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Waits for the batch being read.
  ~ReadAhead();

  // Packet i opened (and read whole where it is small), as
  // OpenInboundPacket would give it. Called once for each packet, in order.
  OpenedPacket Take(size_t i);

 private:
  struct Batch;
  std::unique_ptr<Batch> Begin(size_t first);

  Platform& platform_;
  const std::vector<std::string>& names_;
  const std::vector<int64_t>& sizes_;
  ByteArena& arena_;
  size_t nextBatchSize_;
  std::unique_ptr<Batch> current_;  // being taken by the intake
  std::unique_ptr<Batch> next_;     // being read
};

}  // namespace mivra

#endif  // MIVRA_SORTING_READ_AHEAD_H_
