// Packed messages inside a packet body: checking that a body is whole and
// finding each message's area (grouping.h files them there).
#ifndef MIVRA_SORTING_MESSAGE_WALK_H_
#define MIVRA_SORTING_MESSAGE_WALK_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sorting/packets.h"

namespace mivra {

inline constexpr size_t kMessageFixedSize = 34;  // type word .. date text
inline constexpr std::string_view kNetmailKey = "*NETMAIL";

// Where the parts of one packed message lie, as offsets into its body.
struct MessageSpan {
  uint32_t start;         // the type word
  uint32_t subjectStart;  // first byte after the from-name's zero byte
  uint32_t textStart;     // first byte after the subject's zero byte
  uint32_t textEnd;       // the zero byte that ends the text
};

// The longest names and subject a tosser reads (36 and 72 bytes with their
// zero byte): at a longer one it stops reading the packet and puts it aside.
inline constexpr size_t kMaxNameLength = 35;
inline constexpr size_t kMaxSubjectLength = 71;

// Walks a packet body without changing it, recording every message in
// `messages`. Returns -1 when the walk reaches a 0x0000 terminator inside
// the body; otherwise the body offset of the message or word where it
// failed (a field without its zero byte, a body that ends where a type
// word should stand, or a type word other than 2). `overlong`, when given,
// receives for a whole body the body offset of the first message with a
// to-name or from-name longer than kMaxNameLength or a subject longer than
// kMaxSubjectLength; it is -1 when there is none or the body is damaged.
int64_t ScanPacketBody(std::span<const uint8_t> body,
                       std::vector<MessageSpan>& messages,
                       int64_t* overlong = nullptr);

struct AreaKey {
  std::string_view key;    // at most 255 bytes; "*NETMAIL" for netmail
  bool echomail = false;   // the text begins with "AREA:"
  const uint8_t* keyEnd = nullptr;  // echomail: the byte that ended the name
};

// The area of a message whose text runs from textStart through the zero
// byte at textEnd.
AreaKey AreaKeyOf(const uint8_t* textStart, const uint8_t* textEnd);

}  // namespace mivra

#endif  // MIVRA_SORTING_MESSAGE_WALK_H_
