// One message of a run and the pieces it is made of, with what the
// treatments use to give it a new subject, head or slice.
#ifndef MIVRA_SORTING_MESSAGE_MODEL_H_
#define MIVRA_SORTING_MESSAGE_MODEL_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/byte_arena.h"

namespace mivra {

// One message held for output, from its type word through the zero byte of
// its text: `length` bytes at `data` when it lies in one place (in an
// inbound body, unchanged), or else the `pieceCount` runs of bytes at
// `pieces`, one after another. A message that a treatment changes keeps
// most of its bytes where they lie; only what is new is held elsewhere.
struct MessageNode {
  MessageNode* next = nullptr;
  int32_t length = 0;      // bytes of the whole message
  int32_t pieceCount = 0;  // 0: the message lies whole at data
  const uint8_t* data = nullptr;
  const ConstBuffer* pieces = nullptr;
};

// Calls visit(const uint8_t* bytes, size_t size) for each run of bytes of
// the message, in order.
template <typename Visit>
void ForEachPiece(const MessageNode& node, Visit visit) {
  if (node.pieceCount == 0) {
    visit(node.data, static_cast<size_t>(node.length));
    return;
  }
  for (int32_t i = 0; i < node.pieceCount; ++i) {
    visit(node.pieces[i].data, node.pieces[i].size);
  }
}

// The bytes of the message, copied into one string (for checks).
inline std::string MessageBytes(const MessageNode& node) {
  std::string bytes;
  ForEachPiece(node, [&bytes](const uint8_t* data, size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
  });
  return bytes;
}

// Bytes of a packet body seen as text; nothing is copied.
inline std::string_view ByteText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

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
// all. A new head (`headIsNew`: `head` is a working copy) is copied
// together with the prefix and subject in front of it, so the message is
// written as two runs of bytes, not four: copying a hundred bytes costs
// less than a run of its own when the new packet is written. The node
// keeps its place in its bucket.
void RebuildMessage(ByteArena& arena, std::string_view prefix,
                    std::string_view subject, std::string_view head,
                    bool headIsNew, std::string_view rest, MessageNode& node);

// A message of a new top and the `rest` that stays where it lies: the parts
// of `top` are copied one after another into one arena block, together
// with the list of the message's two runs of bytes.
void RebuildTop(ByteArena& arena, std::initializer_list<std::string_view> top,
                std::string_view rest, MessageNode& node);

}  // namespace mivra

#endif  // MIVRA_SORTING_MESSAGE_MODEL_H_
