#include "sorting/message_pass.h"

namespace mivra {
namespace {

// Every message is filed where it lies in the packet body.
void PlainPass(PassContext& context, PacketBody& packet, OutboundPacket& out) {
  SortState& state = context.state;
  for (const MessageSpan& m : packet.messages) {
    const uint8_t* start = packet.data + m.start;
    AreaKey area = AreaKeyOf(packet.data + m.textStart, packet.data + m.textEnd);
    MessageNode* node = state.NewNode();
    node->data = start;
    node->length = static_cast<int32_t>(m.textEnd - m.start + 1);
    FileMessage(state, out.areas, area.key, node);
    ++state.messageCount;
  }
}

}  // namespace

MessagePass ChooseMessagePass(bool delRe, bool makeAno, bool split) {
  (void)delRe;
  (void)makeAno;
  (void)split;
  return &PlainPass;
}

}  // namespace mivra
