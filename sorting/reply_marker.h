// Removing a leading reply marker ("Re:", "RE:", "Re^2:") from a subject,
// and rebuilding a packed message from new pieces.
#ifndef MIVRA_SORTING_REPLY_MARKER_H_
#define MIVRA_SORTING_REPLY_MARKER_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "sorting/packets.h"
#include "support/byte_arena.h"

namespace mivra {

// Bytes of a packet body seen as text; nothing is copied.
inline std::string_view ByteText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The subject without its first reply marker and the blanks behind it, or
// nullopt when it does not begin with one. The marker is 'R', then 'E' or
// 'e', then either ':' or '^' followed by anything up to the first ':'.
// The result is a suffix of `subject` and may be empty; the whole subject
// is searched, whatever its length.
std::optional<std::string_view> StripRe(std::string_view subject);

// Points the node at one new block of the arena, exactly as long as the
// pieces together, holding them one after another. The pieces must form a
// whole packed message.
void AssembleMessage(ByteArena& arena,
                     std::initializer_list<std::string_view> pieces,
                     MessageNode& node);

// A message whose subject only lost its reply marker: `subject`, a suffix of
// the subject field, and `text` lie in the packet body. The node takes the
// prefix and then everything from the new subject on, both where they lie;
// nothing is copied. The node keeps its place in its bucket.
void SkipReplyMarker(std::string_view prefix, std::string_view subject,
                     std::string_view text, MessageNode& node);

// A message with a new kludge head (and maybe a new subject): `prefix`
// (type word through the from-name's zero byte, copied whole however long),
// `subject` and a zero byte, and `head` are copied into the arena; `rest`,
// which runs through the text's zero byte, stays where it lies and is
// written after them. The node keeps its place in its bucket.
void RebuildMessage(ByteArena& arena, std::string_view prefix,
                    std::string_view subject, std::string_view head,
                    std::string_view rest, MessageNode& node);

}  // namespace mivra

#endif  // MIVRA_SORTING_REPLY_MARKER_H_
