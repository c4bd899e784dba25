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
#include "sorting/packet_header.h"
#include "support/byte_arena.h"
#include "support/int_tree.h"
#include "support/text_tree.h"

namespace mivra {

// One message held for output, from its type word through the zero byte of
// its text: `length` bytes at `data` when it lies in one place (in an
// inbound body, unchanged), or else the `pieceCount` runs of bytes at
// `pieces`, one after another. A message that a treatment changes keeps
// most of its bytes where they lie; only what is new is held elsewhere.
struct MessageNode {
  MessageNode* next = nullptr;
  int32_t length = 0;      // bytes of the whole message
  int32_t pieceCount = 0;  // 0: the message lies whole at data
  const uint8_t* data = nullptr;
  const ConstBuffer* pieces = nullptr;
};

// Calls visit(const uint8_t* bytes, size_t size) for each run of bytes of
// the message, in order.
template <typename Visit>
void ForEachPiece(const MessageNode& node, Visit visit) {
  if (node.pieceCount == 0) {
    visit(node.data, static_cast<size_t>(node.length));
    return;
  }
  for (int32_t i = 0; i < node.pieceCount; ++i) {
    visit(node.pieces[i].data, node.pieces[i].size);
  }
}

// The bytes of the message, copied into one string (for checks).
inline std::string MessageBytes(const MessageNode& node) {
  std::string bytes;
  ForEachPiece(node, [&bytes](const uint8_t* data, size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
  });
  return bytes;
}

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
  // A stop was asked for and seen at a safe point: what was not taken or
  // written by then is left for the next run.
  bool stopped = false;

  // Storage for the records the trees point to; lives for the run.
  std::deque<OutboundPacket> outboundStore;
  std::deque<AreaBucket> bucketStore;
  std::deque<MessageNode> nodeStore;
  ByteArena rebuilt;  // bytes of rebuilt and split messages

  MessageNode* NewNode() { return &nodeStore.emplace_back(); }
};

}  // namespace mivra

#endif  // MIVRA_SORTING_PACKETS_H_
