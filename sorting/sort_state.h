// What a run builds in memory, from the intake to the deletion.
#ifndef MIVRA_SORTING_SORT_STATE_H_
#define MIVRA_SORTING_SORT_STATE_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "sorting/message_model.h"
#include "sorting/packets.h"
#include "sorting/treatments.h"
#include "support/byte_arena.h"

namespace mivra {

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
  // The run's journal (see journal.h): none yet; in the inbound, to stay
  // for the next run; or in the inbound with every name it lists flushed,
  // to go once the inputs are deleted.
  enum class Journal { kNone, kPending, kSettled } journal = Journal::kNone;

  // Storage for the records the trees point to; lives for the run.
  std::deque<OutboundPacket> outboundStore;
  std::deque<AreaBucket> bucketStore;
  RecordStore<MessageNode> nodeStore;
  ByteArena rebuilt;  // bytes of rebuilt and split messages

  MessageNode* NewNode() { return &nodeStore.emplace_back(); }
};

}  // namespace mivra

#endif  // MIVRA_SORTING_SORT_STATE_H_
