// What the fuzz targets share: a check that stops the fuzzer with a
// message, and the shape of one packed message.
#ifndef MIVRA_FUZZ_FUZZ_CHECK_H_
#define MIVRA_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sorting/packets.h"

// A broken invariant is a finding: abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                            \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

namespace mivra::fuzz {

inline constexpr size_t kFixed = 34;  // type word through the date text

// The fields of a packed message: the 34 fixed bytes, the to-name and the
// from-name with their zero bytes (together the message prefix), the
// subject and the text without their zero bytes.
struct PackedFields {
  std::string_view prefix;
  std::string_view subject;
  std::string_view text;  // without its zero byte
};

// Whether `m` is one whole packed message: type word 2, the fixed bytes,
// four zero-terminated fields, and nothing after the zero byte that ends
// the text, which is its last byte.
inline bool ParsePacked(std::string_view m, PackedFields* fields) {
  if (m.size() < kFixed + 4 || m[0] != 2 || m[1] != 0) return false;
  size_t ends[4];
  size_t at = kFixed;
  for (size_t& end : ends) {
    end = m.find('\0', at);
    if (end == std::string_view::npos) return false;
    at = end + 1;
  }
  if (at != m.size()) return false;
  if (fields != nullptr) {
    fields->prefix = m.substr(0, ends[1] + 1);
    fields->subject = m.substr(ends[1] + 1, ends[2] - ends[1] - 1);
    fields->text = m.substr(ends[2] + 1, ends[3] - ends[2] - 1);
  }
  return true;
}

// The bytes of a message held for output, wherever its pieces lie; its
// length must be their sum.
inline std::string NodeBytes(const MessageNode& node) {
  std::string bytes;
  ForEachPiece(node, [&](const uint8_t* data, size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
  });
  FUZZ_CHECK(node.length >= 0 && bytes.size() == static_cast<size_t>(node.length));
  return bytes;
}

}  // namespace mivra::fuzz

#endif  // MIVRA_FUZZ_FUZZ_CHECK_H_
