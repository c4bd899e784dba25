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

// A copy of the bytes in the arena, for as long as the arena lives.
std::string_view KeepInArena(ByteArena& arena, std::string_view bytes);

// Makes the node hold the pieces one after another (empty ones dropped,
// neighbours that touch joined); the piece list itself is kept in the
// arena, the bytes stay where they are. The pieces must form a whole packed
// message, and must live as long as the node.
void SetPieces(ByteArena& arena, MessageNode& node,
               std::initializer_list<std::string_view> pieces);

// A message with a new subject or kludge head: `prefix` (type word through
// the from-name's zero byte, whole however long), `subject` (the new
// subject with its zero byte), `head` and `rest` (the text after the head
// through its zero byte). Pieces that still lie in the packet body stay
// there, so a subject that only lost its reply marker costs no copy at
// all. The node keeps its place in its bucket.
void RebuildMessage(ByteArena& arena, std::string_view prefix,
                    std::string_view subject, std::string_view head,
                    std::string_view rest, MessageNode& node);

}  // namespace mivra

#endif  // MIVRA_SORTING_REPLY_MARKER_H_
