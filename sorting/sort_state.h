// What a run builds in memory, from the intake to the deletion.
#ifndef MIVRA_SORTING_SORT_STATE_H_
#define MIVRA_SORTING_SORT_STATE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "commit/deletion_batch.h"
#include "commit/private_dir.h"
#include "sorting/message_model.h"
#include "sorting/packets.h"
#include "sorting/treatments.h"
#include "support/byte_arena.h"

namespace mivra {

// Deleting large inbound packets takes long on some file systems (their
// blocks are freed, and trimmed on a disk mounted with `discard`), long
// enough to be worth a record of its own (two more flushes of small files)
// so that it goes on while the next new packets are written.
inline constexpr int64_t kEarlyCommitBytes = int64_t{32} << 20;

// Everything the intake and the message passes build for one run.
struct SortState {
  OutboundTable outboundTable;
  std::vector<InboundPacket> inbound;  // in intake order
  int32_t messageCount = 0;
  uint32_t splitSerial = 0;
  TreatmentCounts treated;
  // A stop was asked for and seen at a safe point: what was not taken or
  // written by then is left for the next run.
  bool stopped = false;
  // The run's private directory (see commit/private_dir.h); made when the
  // first new packet is written.
  std::unique_ptr<PrivateDir> privateDir;
  // The run's commit record (see commit/record.h): none yet; written, to
  // stay for the next run; or written with every name it lists flushed, to
  // go once the inputs are deleted.
  enum class Record { kNone, kPending, kSettled } record = Record::kNone;
  // Temporaries of new packets that could not be named, removed once the
  // record that names them is gone.
  std::vector<std::string> unnamed;
  // New packets written but not named yet are named, and their inputs
  // deleted beside the writer, once those inputs hold this many bytes and
  // more packets are to follow (see WriteNewPackets).
  int64_t earlyCommitBytes = kEarlyCommitBytes;
  // Deletions begun, in the order they were begun (see consumed.h).
  std::vector<std::unique_ptr<DeletionBatch>> deletions;

  // Storage for the records the trees point to; lives for the run.
  std::deque<OutboundPacket> outboundStore;
  std::deque<AreaBucket> bucketStore;
  RecordStore<MessageNode> nodeStore;
  ByteArena rebuilt;  // bytes of rebuilt and split messages
  // The small packets, each read whole (header and body) into this memory
  // rather than into a buffer of its own: no allocation and no fresh small
  // pages for each of thousands of packets.
  ByteArena smallPackets;

  MessageNode* NewNode() { return &nodeStore.emplace_back(); }
};

// The run's private directory (see commit/private_dir.h), where the new
// packets are written before they are named; made when first asked for.
inline PrivateDir& PrivateDirOf(Platform& platform, SortState& state) {
  if (!state.privateDir) state.privateDir = std::make_unique<PrivateDir>(platform);
  return *state.privateDir;
}

}  // namespace mivra

#endif  // MIVRA_SORTING_SORT_STATE_H_
