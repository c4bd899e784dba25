// The message pass: what the run does with every message of a taken
// packet. Which pass runs is chosen once per run from the settings.
#ifndef MIVRA_SORTING_MESSAGE_PASS_H_
#define MIVRA_SORTING_MESSAGE_PASS_H_

#include <cstdint>
#include <span>

#include "sorting/message_walk.h"
#include "sorting/split.h"
#include "sorting/packets.h"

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
// areas of `out` and counts it in state.messageCount.
using MessagePass = void (*)(PassContext& context, PacketBody& packet,
                             OutboundPacket& out);

MessagePass ChooseMessagePass(bool delRe, bool makeAno, bool split);

}  // namespace mivra

#endif  // MIVRA_SORTING_MESSAGE_PASS_H_
