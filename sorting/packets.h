// What a run builds in memory: the consumed inbound packets, the new
// packets under construction, and the messages filed under their areas.
#ifndef MIVRA_SORTING_PACKETS_H_
#define MIVRA_SORTING_PACKETS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorting/message_model.h"
#include "sorting/packet_header.h"
#include "sorting/treatments.h"
#include "support/byte_arena.h"
#include "support/int_tree.h"
#include "support/text_tree.h"

namespace mivra {

// The messages of one area of one new packet, in filing order; never empty.
struct AreaBucket {
  MessageNode* head = nullptr;
  MessageNode* tail = nullptr;
};

using AreaList = TextTree<AreaBucket>;

struct OutboundPacket {
  PacketHeader header;  // of the first packet taken for this key
  AreaList areas;
  std::vector<size_t> inputs;  // its inbound packets, as indexes of SortState::inbound
  bool written = false;        // set once the new packet is safely on disk
};

using OutboundTable = IntTree<OutboundPacket>;

// One taken inbound packet. Its body stays until the new packets are
// written, since unchanged messages point into it.
struct InboundPacket {
  int32_t bodySize = 0;
  std::unique_ptr<FileBytes> body;
  std::string fileName;
  FileStat seen;  // the file as it was when it was opened
  // Further names of the same file in the inbound (hard or symbolic links),
  // passed over by the intake and removed with it.
  std::vector<std::string> otherNames;
  const OutboundPacket* outbound = nullptr;  // the new packet its messages go to
};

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

#endif  // MIVRA_SORTING_PACKETS_H_
