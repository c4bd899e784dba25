// The message pass: what the run does with every message of a taken
// packet. Which pass runs is chosen once per run from its treatments.
#ifndef MIVRA_SORTING_MESSAGE_PASS_H_
#define MIVRA_SORTING_MESSAGE_PASS_H_

#include <cstdint>
#include <span>

#include "sorting/message_walk.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"
#include "sorting/split.h"
#include "sorting/treatments.h"

namespace mivra {

// One taken packet whose body has been checked.
struct PacketBody {
  const uint8_t* data;
  size_t size;
  std::span<const MessageSpan> messages;
  uint16_t destNet;
  uint16_t destNode;
};

struct PassContext {
  SortState& state;
  Clock clock;  // the time of a SPLIT line
  int32_t splitSize;
};

// Files every message of the packet (or what the pass makes of it) in the
// areas of `out`, counts it in state.messageCount, and counts what the
// treatments changed in state.treated.
using MessagePass = void (*)(PassContext& context, PacketBody& packet,
                             OutboundPacket& out);

// The pass of the treatments; the split size it uses is the context's.
MessagePass ChooseMessagePass(const Treatments& treatments);

}  // namespace mivra

#endif  // MIVRA_SORTING_MESSAGE_PASS_H_
