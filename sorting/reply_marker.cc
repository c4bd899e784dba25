#include "sorting/reply_marker.h"

#include <cstring>

#include "support/text.h"

namespace mivra {

std::optional<std::string_view> StripRe(std::string_view s) {
  if (s.size() <= 2 || s[0] != 'R' || UpperAscii(s[1]) != 'E') {
    return std::nullopt;
  }
  size_t cut;  // characters that go
  if (s[2] == '^') {
    size_t colon = s.find(':', 3);
    if (colon == std::string_view::npos) return std::nullopt;
    cut = colon + 1;
  } else if (s[2] == ':') {
    cut = 3;
  } else {
    return std::nullopt;
  }
  while (cut < s.size() && s[cut] == ' ') ++cut;
  return s.substr(cut);
}

void AssembleMessage(ByteArena& arena,
                     std::initializer_list<std::string_view> pieces,
                     MessageNode& node) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  // Packet bodies are at most 30 MiB and no rebuilt message or part is more
  // than a small multiple of its message, so the length fits a node.
  uint8_t* out = arena.Allocate(size);
  size_t at = 0;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) std::memcpy(out + at, piece.data(), piece.size());
    at += piece.size();
  }
  node.data = out;
  node.length = static_cast<int32_t>(size);
  node.tail = nullptr;
  node.tailLength = 0;
}

void SkipReplyMarker(std::string_view prefix, std::string_view subject,
                     std::string_view text, MessageNode& node) {
  node.data = reinterpret_cast<const uint8_t*>(prefix.data());
  node.length = static_cast<int32_t>(prefix.size());
  node.tail = reinterpret_cast<const uint8_t*>(subject.data());
  node.tailLength =
      static_cast<int32_t>(text.data() + text.size() - subject.data());
}

void RebuildMessage(ByteArena& arena, std::string_view prefix,
                    std::string_view subject, std::string_view head,
                    std::string_view rest, MessageNode& node) {
  AssembleMessage(arena, {prefix, subject, std::string_view("", 1), head},
                  node);
  node.tail = reinterpret_cast<const uint8_t*>(rest.data());
  node.tailLength = static_cast<int32_t>(rest.size());
}

}  // namespace mivra
