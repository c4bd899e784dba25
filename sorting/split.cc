#include "sorting/split.h"

#include "sorting/kludges.h"
#include "sorting/message_model.h"
#include "support/text.h"

namespace mivra {
namespace {

// Kludge openers, written with an octal escape: "\x01E" would be read as
// one hexadecimal escape.
constexpr std::string_view kMsgidOpener = "\001MSGID";
constexpr std::string_view kEidOpener = "\001EID";
constexpr std::string_view kSplitOpener = "\001SPLIT: ";

// The offset of "01" in a line made by BuildSplitLine, counted from its end:
// "01/", two digits of m, " +++++++++++" and the CR follow.
constexpr size_t kPartFromEnd = 18;

}  // namespace

size_t FindClosingBlock(std::string_view text, size_t bodyStart) {
  const size_t end = text.size() - 1;  // the text's zero byte
  if (bodyStart >= end) return end;
  size_t candidate = end;  // lowest 0x01 seen; end: none
  size_t tear = std::string_view::npos;
  size_t i = end;
  while (i-- > bodyStart) {
    if (text[i] == '\x01') {
      candidate = i;
    } else if (text[i] == '-') {
      if (i >= bodyStart + 2 && text[i - 1] == '-' && text[i - 2] == '-') {
        tear = i - 2;
        break;
      }
      // A run of one or two dashes: the scan goes on below it.
      while (i > bodyStart && text[i - 1] == '-') --i;
    }
  }
  if (tear == std::string_view::npos || tear == 0 ||
      !IsLineEnd(text[tear - 1])) {
    return candidate;
  }
  size_t lineEnd = tear + 3;
  while (lineEnd < end && !IsLineEnd(text[lineEnd])) ++lineEnd;
  if (lineEnd == end) return candidate;  // the tear line is the last line
  size_t next = lineEnd;
  while (IsLineEnd(text[next])) ++next;  // the zero byte stops it
  std::string_view rest = text.substr(next);
  if ((candidate != end && next == candidate) ||
      rest.starts_with(" * Origin:") || rest.starts_with("SEEN-BY:")) {
    return tear;
  }
  return candidate;
}

std::string CleanLaterPartHead(std::string_view firstHead) {
  std::string copy(firstHead);
  DeleteFirstKludgeLine(copy, kMsgidOpener);
  DeleteFirstKludgeLine(copy, kEidOpener);
  return copy;
}

std::string BuildSplitLine(const LocalTime& now, uint16_t destNet,
                           uint16_t destNode, uint32_t serial, int parts) {
  std::string line(kSplitOpener);
  line += ZeroPadded(now.day, 2);
  line += ' ';
  line += MonthName(now.month);
  line += ' ';
  line += ZeroPadded((now.year % 100 + 100) % 100, 2);
  line += ' ';
  line += ClockText(now.hour, now.minute, now.second);
  line += " @";
  line += DecimalText(destNet);
  line += '/';
  line += DecimalText(destNode);
  std::string number = DecimalText(serial);
  if (line.size() + number.size() < 45) {
    line.append(45 - line.size() - number.size(), ' ');
  }
  line += number;
  line += " 01/";
  line += ZeroPadded(parts, 2);
  line += " +++++++++++\r";
  return line;
}

void SetSplitLinePart(std::string& line, int part) {
  std::string digits = ZeroPadded(part, 2);
  line.replace(line.size() - kPartFromEnd, 2, digits);
}

std::string PartSubject(std::string_view subject, int part, int parts) {
  std::string out = "[";
  if (parts < 10) {
    out += static_cast<char>('0' + part);
  } else {
    out += ZeroPadded(part, 2);
  }
  out += " of ";
  out += DecimalText(parts);
  out += "] ";
  out += subject.substr(0, parts < 10 ? 62 : 60);
  return out;
}

SliceCut FindSliceEnd(std::string_view body, size_t start, int64_t capacity) {
  const size_t n = body.size();
  if (capacity < 1) capacity = 1;
  if (static_cast<uint64_t>(capacity) >= n - start) return {n, n, false};
  const size_t p = start + static_cast<size_t>(capacity);
  const size_t low = p - start > 100 ? p - 100 : start;
  for (size_t q = p + 1; q-- > low + 1;) {  // p, p - 1, ..., p - 99
    if (IsLineEnd(body[q])) {
      size_t next = q + 1;
      while (next < n && IsLineEnd(body[next])) ++next;
      return {next, next, false};
    }
  }
  for (size_t q = low; q < p; ++q) {
    if (body[q] == ' ') return {q, q + 1, true};
  }
  return {p, p, true};
}

MessageNode* SplitMessage(SortState& state, const Clock& clock,
                          const SplitInput& in, MessageNode& node) {
  const std::string_view text = in.text;
  const auto length = static_cast<int64_t>(text.size());
  if (length < in.splitSize) return nullptr;
  const size_t closing = FindClosingBlock(text, in.headEnd);
  // A head that runs through the zero byte leaves no body to cut.
  if (in.headEnd > closing) return nullptr;
  const auto closingSize = static_cast<int64_t>(text.size() - closing);
  const int64_t overhead = static_cast<int64_t>(in.firstHead.size()) +
                           static_cast<int64_t>(kSplitLineSize) + closingSize;
  const int64_t capacity = in.splitSize - overhead;
  if (capacity < kMinSplitCapacity) return nullptr;
  const int64_t parts64 = (length - overhead + capacity - 1) / capacity;
  if (parts64 > kMaxSplitParts) return nullptr;
  const int parts = static_cast<int>(parts64);

  ++state.splitSerial;
  std::string line = BuildSplitLine(clock(), in.destNet, in.destNode,
                                    state.splitSerial, parts);
  // Each part is a list of pieces: what is the same in every part is kept
  // once, the slices and the closing block stay in the packet body.
  ByteArena& arena = state.rebuilt;
  const std::string_view firstHead = KeepInArena(arena, in.firstHead);
  const std::string_view laterHead =
      parts >= 2 ? KeepInArena(arena, CleanLaterPartHead(in.firstHead))
                 : std::string_view();
  const std::string_view body = text.substr(in.headEnd, closing - in.headEnd);
  const std::string_view closingBlock = text.substr(closing);

  MessageNode* current = &node;
  size_t start = 0;
  for (int k = 1; k <= parts; ++k) {
    SliceCut cut = k == parts ? SliceCut{body.size(), body.size(), false}
                              : FindSliceEnd(body, start, capacity);
    SetSplitLinePart(line, k);
    std::string subject = PartSubject(in.subject, k, parts);
    subject.push_back('\0');
    if (k > 1) {
      MessageNode* next = state.NewNode();
      current->next = next;
      current = next;
    }
    SetPieces(arena, *current,
              {in.prefix, KeepInArena(arena, subject),
               k == 1 ? firstHead : laterHead, KeepInArena(arena, line),
               body.substr(start, cut.end - start),
               cut.addCr ? std::string_view("\r") : std::string_view(),
               closingBlock});
    start = cut.next;
  }
  current->next = nullptr;
  return current;
}

}  // namespace mivra
