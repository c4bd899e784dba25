#include "sorting/message_pass.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "sorting/grouping.h"
#include "sorting/kludges.h"
#include "sorting/message_model.h"
#include "sorting/reply_marker.h"
#include "sorting/split.h"

namespace mivra {
namespace {

// The treatments as bits of the template argument of the pass, one for
// each row of the table, so that a pass has its own instance for each set
// and decides nothing again for each message.
constexpr unsigned TreatmentBit(std::string_view keyword) {
  return 1u << TreatmentIndex(keyword);
}
constexpr unsigned kDelRe = TreatmentBit("DELRE");
constexpr unsigned kMakeAno = TreatmentBit("MAKEANO");
constexpr unsigned kSplit = TreatmentBit("SPLITSIZE");
constexpr unsigned kTreatmentSets = 1u << kTreatmentTable.size();  // every set of the bits
static_assert(kDelRe < kTreatmentSets && kMakeAno < kTreatmentSets && kSplit < kTreatmentSets);

unsigned TreatmentBits(const Treatments& t) {
  unsigned bits = 0;
  for (size_t i = 0; i < kTreatmentTable.size(); ++i) {
    if (IsOn(kTreatmentTable[i], t)) bits |= 1u << i;
  }
  return bits;
}

// A message whose head loses the `cuts` of `text` (the head lies at its
// start), written as two runs of bytes either way. With one gap (one cut,
// or two that touch) and the subject as it was, everything in front of the
// gap still lies in one piece in the packet; else the prefix, the subject
// and what stays of the head in front of the last cut make a new top.
void CutMessage(ByteArena& arena, std::string_view prefix,
                std::string_view subjectField, bool subjectChanged,
                std::string_view text, const KludgeCuts& cuts, MessageNode& node) {
  const std::string_view rest = text.substr(cuts.end[cuts.count - 1]);
  const bool oneGap = cuts.count == 1 || cuts.end[0] == cuts.start[1];
  if (oneGap && !subjectChanged) {
    const size_t front = static_cast<size_t>(text.data() - prefix.data()) + cuts.start[0];
    SetPieces(arena, node, {std::string_view(prefix.data(), front), rest});
    return;
  }
  const std::string_view between =
      cuts.count == 2 ? text.substr(cuts.end[0], cuts.start[1] - cuts.end[0])
                      : std::string_view();
  RebuildTop(arena, {prefix, subjectField, text.substr(0, cuts.start[0]), between}, rest,
             node);
}

// What the treatments make of one message that has been filed (as `node`, the
// tail of `bucket`) where it lies in the packet body. A message they leave
// as it is stays there; a changed one is rebuilt once (only its top is new
// bytes), or cut into parts.
template <unsigned kOn>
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
  if constexpr ((kOn & kDelRe) != 0) {
    if (std::optional<std::string_view> stripped = StripRe(subject)) {
      subject = *stripped;
      subjectChanged = true;
      ++context.state.treated.replyMarkers;
    }
  }
  // The text as received decides, PID and TID lines that are about to go
  // included; the subject never does.
  bool splitCandidate = false;
  if constexpr ((kOn & kSplit) != 0) {
    splitCandidate = static_cast<int64_t>(text.size()) >= context.splitSize;
  }

  size_t headEnd = 0;
  size_t linesStart = 0;
  std::string_view head;
  if ((kOn & kMakeAno) != 0 || splitCandidate) {
    size_t keyEnd =
        area.echomail
            ? static_cast<size_t>(area.keyEnd - (base + span.textStart))
            : 0;
    headEnd = FindKludgeHead(text, area.echomail, keyEnd, &linesStart);
    head = text.substr(0, headEnd);
  }
  bool headChanged = false;
  // The PID and TID lines as cuts of the head where it lies: a message that
  // is not split gets its new top written once, and the head behind the
  // last cut stays in the packet with the rest of the text.
  KludgeCuts cuts;
  bool cutInPlace = false;
  if constexpr ((kOn & kMakeAno) != 0) {
    if (!splitCandidate && FindKludgeCuts(head, linesStart, cuts)) {
      cutInPlace = cuts.count > 0;
      headChanged = cutInPlace;
    } else if (CleanKludgeHead(head, cleaned)) {
      head = cleaned;
      headChanged = true;
    }
    if (headChanged) ++context.state.treated.kludgeHeads;
  }

  if constexpr ((kOn & kSplit) != 0) {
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
        ++context.state.treated.splitMessages;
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
    if (cutInPlace) {
      CutMessage(arena, prefix, subjectField, subjectChanged, text, cuts, node);
      return;
    }
    RebuildMessage(arena, prefix, subjectField, head, headChanged,
                   text.substr(headEnd), node);
  }
}

// Files every message of the packet under its area, counts it once, and
// lets the treatments of `kOn` work on it.
template <unsigned kOn>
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
    if constexpr (kOn != 0) {
      TreatMessage<kOn>(context, packet, span, area, *node, bucket, cleaned);
    }
  }
}

template <unsigned... kSets>
constexpr std::array<MessagePass, sizeof...(kSets)> PassTable(
    std::integer_sequence<unsigned, kSets...>) {
  return {&Pass<kSets>...};
}

}  // namespace

MessagePass ChooseMessagePass(const Treatments& treatments) {
  static constexpr std::array<MessagePass, kTreatmentSets> kPasses =
      PassTable(std::make_integer_sequence<unsigned, kTreatmentSets>{});
  return kPasses[TreatmentBits(treatments)];
}

}  // namespace mivra
