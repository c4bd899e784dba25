#include "sorting/message_pass.h"

#include <string>

#include "sorting/grouping.h"
#include "sorting/kludges.h"
#include "sorting/message_model.h"
#include "sorting/reply_marker.h"
#include "sorting/split.h"

namespace mivra {
namespace {

// What the options make of one message that has been filed (as `node`, the
// tail of `bucket`) where it lies in the packet body. A message they leave
// as it is stays there; a changed one is rebuilt once (only its top is new
// bytes), or cut into parts.
template <bool kDelRe, bool kMakeAno, bool kSplit>
void TreatMessage(PassContext& context, const PacketBody& packet,
                  const MessageSpan& span, const AreaKey& area,
                  MessageNode& node, AreaBucket& bucket, std::string& cleaned) {
  const uint8_t* base = packet.data;
  const std::string_view prefix =
      ByteText(base + span.start, span.subjectStart - span.start);
  std::string_view subject = ByteText(base + span.subjectStart,
                                      span.textStart - 1 - span.subjectStart);
  const std::string_view text =
      ByteText(base + span.textStart, span.textEnd - span.textStart + 1);

  bool subjectChanged = false;
  if constexpr (kDelRe) {
    if (std::optional<std::string_view> stripped = StripRe(subject)) {
      subject = *stripped;
      subjectChanged = true;
      ++context.state.treated.replyMarkers;
    }
  }
  // The text as received decides, PID and TID lines that are about to go
  // included; the subject never does.
  bool splitCandidate = false;
  if constexpr (kSplit) {
    splitCandidate = static_cast<int64_t>(text.size()) >= context.splitSize;
  }

  size_t headEnd = 0;
  std::string_view head;
  if (kMakeAno || splitCandidate) {
    size_t keyEnd =
        area.echomail
            ? static_cast<size_t>(area.keyEnd - (base + span.textStart))
            : 0;
    headEnd = FindKludgeHead(text, area.echomail, keyEnd);
    head = text.substr(0, headEnd);
  }
  bool headChanged = false;
  if constexpr (kMakeAno) {
    if (CleanKludgeHead(head, cleaned)) {
      head = cleaned;
      headChanged = true;
      ++context.state.treated.kludgeHeads;
    }
  }

  if constexpr (kSplit) {
    if (splitCandidate) {
      SplitInput in{.prefix = prefix,
                    .subject = subject,
                    .text = text,
                    .headEnd = headEnd,
                    .firstHead = head,
                    .splitSize = context.splitSize,
                    .destNet = packet.destNet,
                    .destNode = packet.destNode};
      if (MessageNode* last =
              SplitMessage(context.state, context.clock, in, node)) {
        bucket.tail = last;
        return;
      }
    }
  }
  if (headChanged || subjectChanged) {
    ByteArena& arena = context.state.rebuilt;
    // The subject, stripped or not, is a suffix of its field and still has
    // its zero byte behind it in the packet.
    std::string_view subjectField(subject.data(), subject.size() + 1);
    RebuildMessage(arena, prefix, subjectField, head, headChanged,
                   text.substr(headEnd), node);
  }
}

// Files every message of the packet under its area, counts it once, and
// lets the options work on it. One instance for each set of options, so
// that nothing is decided again for each message.
template <bool kDelRe, bool kMakeAno, bool kSplit>
void Pass(PassContext& context, PacketBody& packet, OutboundPacket& out) {
  SortState& state = context.state;
  std::string cleaned;  // working copy of a kludge head, reused
  for (const MessageSpan& span : packet.messages) {
    const uint8_t* start = packet.data + span.start;
    AreaKey area =
        AreaKeyOf(packet.data + span.textStart, packet.data + span.textEnd);
    MessageNode* node = state.NewNode();
    node->data = start;
    node->length = static_cast<int32_t>(span.textEnd - span.start + 1);
    AreaBucket& bucket = FileMessage(state, out.areas, area.key, node);
    ++state.messageCount;
    if constexpr (kDelRe || kMakeAno || kSplit) {
      TreatMessage<kDelRe, kMakeAno, kSplit>(context, packet, span, area, *node,
                                             bucket, cleaned);
    }
  }
}

}  // namespace

MessagePass ChooseMessagePass(bool delRe, bool makeAno, bool split) {
  static constexpr MessagePass kPasses[2][2][2] = {
      {{&Pass<false, false, false>, &Pass<false, false, true>},
       {&Pass<false, true, false>, &Pass<false, true, true>}},
      {{&Pass<true, false, false>, &Pass<true, false, true>},
       {&Pass<true, true, false>, &Pass<true, true, true>}},
  };
  return kPasses[delRe][makeAno][split];
}

}  // namespace mivra
