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

// One message held for output: data[0 .. length) followed by
// tail[0 .. tailLength) is a complete packed message, from its type word
// through the zero byte of its text. Both point into an inbound body or
// into rebuilt bytes; a message that changes only near its top keeps the
// rest of its text where it lies, so the writer gathers it from there.
struct MessageNode {
  MessageNode* next = nullptr;
  int32_t length = 0;
  int32_t tailLength = 0;
  const uint8_t* data = nullptr;
  const uint8_t* tail = nullptr;
};

// The bytes of the message, copied into one string (for checks).
inline std::string MessageBytes(const MessageNode& node) {
  std::string bytes(reinterpret_cast<const char*>(node.data),
                    static_cast<size_t>(node.length));
  if (node.tailLength > 0) {
    bytes.append(reinterpret_cast<const char*>(node.tail),
                 static_cast<size_t>(node.tailLength));
  }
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
  bool written = false;  // set once the new packet is safely on disk
};

using OutboundTable = IntTree<OutboundPacket>;

// One taken inbound packet. Its body stays until the new packets are
// written, since unchanged messages point into it.
struct InboundPacket {
  int32_t bodySize = 0;
  std::unique_ptr<FileBytes> body;
  std::string fileName;
  const OutboundPacket* outbound = nullptr;  // the new packet its messages go to
};

// Everything the intake and the message passes build for one run.
struct SortState {
  OutboundTable outboundTable;
  std::vector<InboundPacket> inbound;  // in intake order
  int32_t messageCount = 0;
  uint32_t splitSerial = 0;

  // Storage for the records the trees point to; lives for the run.
  std::deque<OutboundPacket> outboundStore;
  std::deque<AreaBucket> bucketStore;
  std::deque<MessageNode> nodeStore;
  ByteArena rebuilt;  // bytes of rebuilt and split messages

  MessageNode* NewNode() { return &nodeStore.emplace_back(); }
};

}  // namespace mivra

#endif  // MIVRA_SORTING_PACKETS_H_
