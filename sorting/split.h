// Cutting a long message into numbered parts. Every part repeats the
// message's names, its kludge head (from the second part on without the
// MSGID and EID lines) and its closing block (tear line, origin line,
// SEEN-BY lines, trailing kludge lines), carries a "\x01SPLIT: " line and a
// subject of the form [k of m], and holds the next slice of the body.
#ifndef MIVRA_SORTING_SPLIT_H_
#define MIVRA_SORTING_SPLIT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <functional>

#include "platform/platform.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"

namespace mivra {

inline constexpr size_t kSplitLineSize = 64;
// The fewest body bytes a part must be able to hold: a slice end is looked
// for up to 100 bytes back from its furthest point.
inline constexpr int64_t kMinSplitCapacity = 100;
inline constexpr int kMaxSplitParts = 99;  // two digits in line and subject

// Where the closing block of `text` (text start through its zero byte, the
// last byte) begins, as an offset into it; the scan stays at or above
// `bodyStart`. The block is a tear line ("---" behind a line end) whose
// next line is an origin line, a "SEEN-BY:" line or the first of the kludge
// lines at the end of the text; failing that those kludge lines alone;
// failing that the zero byte alone (text.size() - 1).
size_t FindClosingBlock(std::string_view text, size_t bodyStart);

// The head that parts 2 and later carry: `firstHead` without its first
// "\x01MSGID" line and then without the first "\x01EID" line.
std::string CleanLaterPartHead(std::string_view firstHead);

// The SPLIT line of part 1 of `parts`: "\x01SPLIT: dd mmm yy hh:mm:ss @",
// net/node, blanks so that the serial number ends in column 45, " 01/",
// the number of parts as two digits, " +++++++++++" and a CR; 64 bytes. A
// serial number too long for column 45 makes it longer; nothing is cut.
std::string BuildSplitLine(const LocalTime& now, uint16_t destNet,
                           uint16_t destNode, uint32_t serial, int parts);

// Puts the part number (1 to 99) into a line made by BuildSplitLine.
void SetSplitLinePart(std::string& line, int part);

// "[k of m] " and the first 62 characters of the subject when m < 10;
// "[0k of m] " and the first 60 characters when m >= 10.
std::string PartSubject(std::string_view subject, int part, int parts);

// One cut of the body: the slice is body[start, end), followed by an added
// CR when addCr is set; the next slice starts at next.
struct SliceCut {
  size_t end;
  size_t next;
  bool addCr;
};

// Cuts the slice that starts at `start` and should hold about `capacity`
// bytes (at least kMinSplitCapacity). It ends behind the line end nearest
// to start + capacity within 100 bytes back and the CR and LF bytes right
// behind it; else at the first blank of the 100 bytes before that point,
// which the slice's added CR replaces; else right before that point, with
// a CR added. When the body ends first, the slice is the rest of it.
SliceCut FindSliceEnd(std::string_view body, size_t start, int64_t capacity);

// A message the split pass has filed, as it would be split.
struct SplitInput {
  std::string_view prefix;     // type word through the from-name's zero byte
  std::string_view subject;    // reply marker already removed when wanted
  std::string_view text;       // text start through its zero byte
  size_t headEnd;              // FindKludgeHead of the text
  std::string_view firstHead;  // the kludge head, or its cleaned copy
  int32_t splitSize;
  uint16_t destNet;
  uint16_t destNode;
};

// The local time, asked once for each message that is split.
using Clock = std::function<LocalTime()>;

// Replaces the message of `node` by its parts: part 1 goes into `node`,
// each further part into a new node linked behind the previous one. All
// parts carry the time of one reading of the clock and the next split serial
// number. Returns the node of the last part, or nullptr when the message
// stays whole: it is shorter than the split size, a part could hold fewer
// than kMinSplitCapacity body bytes, or it would need more than
// kMaxSplitParts parts. A whole message leaves node and serial untouched.
MessageNode* SplitMessage(SortState& state, const Clock& clock,
                          const SplitInput& in, MessageNode& node);

}  // namespace mivra

#endif  // MIVRA_SORTING_SPLIT_H_
