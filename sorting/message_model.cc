#include "sorting/message_model.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace mivra {

std::string_view KeepInArena(ByteArena& arena, std::string_view bytes) {
  if (bytes.empty()) return {};
  uint8_t* copy = arena.Allocate(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  return ByteText(copy, bytes.size());
}

void SetPieces(ByteArena& arena, MessageNode& node,
               std::initializer_list<std::string_view> pieces) {
  ConstBuffer joined[8];
  size_t count = 0;
  size_t total = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    const auto* data = reinterpret_cast<const uint8_t*>(piece.data());
    total += piece.size();
    if (count > 0 && joined[count - 1].data + joined[count - 1].size == data) {
      joined[count - 1].size += piece.size();
      continue;
    }
    if (count == std::size(joined)) std::abort();  // callers pass at most 8
    joined[count++] = {data, piece.size()};
  }
  // Packet bodies are at most 30 MiB and no rebuilt message or part is more
  // than a small multiple of its message, so the length fits a node.
  node.length = static_cast<int32_t>(total);
  if (count == 1) {
    node.data = joined[0].data;
    node.pieceCount = 0;
    node.pieces = nullptr;
    return;
  }
  auto* list = reinterpret_cast<ConstBuffer*>(
      arena.Allocate(count * sizeof(ConstBuffer)));
  std::uninitialized_copy_n(joined, count, list);
  node.data = nullptr;
  node.pieces = list;
  node.pieceCount = static_cast<int32_t>(count);
}

void RebuildMessage(ByteArena& arena, std::string_view prefix,
                    std::string_view subject, std::string_view head,
                    bool headIsNew, std::string_view rest, MessageNode& node) {
  if (!headIsNew) {
    SetPieces(arena, node, {prefix, subject, head, rest});
    return;
  }
  RebuildTop(arena, {prefix, subject, head}, rest, node);
}

void RebuildTop(ByteArena& arena, std::initializer_list<std::string_view> top,
                std::string_view rest, MessageNode& node) {
  size_t size = 0;
  for (std::string_view part : top) size += part.size();
  if (size == 0) {
    SetPieces(arena, node, {rest});
    return;
  }
  // The list first, where the block is aligned for it.
  const size_t listBytes = rest.empty() ? 0 : 2 * sizeof(ConstBuffer);
  uint8_t* block = arena.Allocate(listBytes + size);
  uint8_t* bytes = block + listBytes;
  uint8_t* at = bytes;
  for (std::string_view part : top) {
    if (part.empty()) continue;
    std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  // Packet bodies are at most 30 MiB and a rebuilt message is never longer
  // than its original, so the length fits a node.
  node.length = static_cast<int32_t>(size + rest.size());
  if (rest.empty()) {
    node.data = bytes;
    node.pieceCount = 0;
    node.pieces = nullptr;
    return;
  }
  const ConstBuffer runs[2] = {
      {bytes, size}, {reinterpret_cast<const uint8_t*>(rest.data()), rest.size()}};
  auto* list = reinterpret_cast<ConstBuffer*>(block);
  std::uninitialized_copy_n(runs, 2, list);
  node.data = nullptr;
  node.pieces = list;
  node.pieceCount = 2;
}

}  // namespace mivra
