/*
 * Walks the packed messages of a packet body. ScanPacketBody checks each message's type word,
 * fixed part and four zero-ended fields, records their offsets, and notes the first message with
 * an overlong name or subject. AreaKeyOf reads an "AREA:" line at the start of a message's text to
 * name its area.
 */
#include "sorting/message_walk.h"

#include <cstring>

#include "support/text.h"

namespace mivra {

int64_t ScanPacketBody(std::span<const uint8_t> body,
                       std::vector<MessageSpan>& messages, int64_t* overlong) {
  messages.clear();
  int64_t firstOverlong = -1;
  if (overlong != nullptr) *overlong = -1;
  const uint8_t* base = body.data();
  const size_t n = body.size();
  size_t pos = 0;
  for (;;) {
    // Fewer than two bytes left means neither a terminator nor a type word fits.
    if (n - pos < 2) return static_cast<int64_t>(pos);
    if (base[pos] == 0 && base[pos + 1] == 0) {
      // An overlong offset is reported only for a body that reaches its terminator.
      if (overlong != nullptr) *overlong = firstOverlong;
      return -1;
    }
    if (base[pos] != 2 || base[pos + 1] != 0) return static_cast<int64_t>(pos);
    if (n - pos < kMessageFixedSize) return static_cast<int64_t>(pos);
    size_t field = pos + kMessageFixedSize;
    size_t ends[4];
    // The fields are two names, the subject and the text; each must end in a zero byte inside the
    // body.
    for (size_t& end : ends) {
      if (field >= n) return static_cast<int64_t>(pos);
      const void* zero = std::memchr(base + field, 0, n - field);
      if (zero == nullptr) return static_cast<int64_t>(pos);
      end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - base);
      field = end + 1;
    }
    if (firstOverlong < 0 && (ends[0] - (pos + kMessageFixedSize) > kMaxNameLength ||
                              ends[1] - ends[0] - 1 > kMaxNameLength ||
                              ends[2] - ends[1] - 1 > kMaxSubjectLength)) {
      firstOverlong = static_cast<int64_t>(pos);
    }
    messages.push_back({static_cast<uint32_t>(pos),
                        static_cast<uint32_t>(ends[1] + 1),
                        static_cast<uint32_t>(ends[2] + 1),
                        static_cast<uint32_t>(ends[3])});
    // The next message begins right after the text's zero byte.
    pos = ends[3] + 1;
  }
}

AreaKey AreaKeyOf(const uint8_t* textStart, const uint8_t* textEnd) {
  AreaKey area;
  // Text shorter than five bytes or not starting with "AREA:" is netmail.
  if (textEnd - textStart < 5 || std::memcmp(textStart, "AREA:", 5) != 0) {
    area.key = kNetmailKey;
    return area;
  }
  const uint8_t* name = textStart + 5;
  const uint8_t* p = name;
  while (*p > 32) ++p;  // the zero byte at textEnd stops the scan
  area.echomail = true;
  // The name ends at the first byte of 32 or less, such as a blank, a line end or the zero byte.
  area.keyEnd = p;
  area.key = CutText(std::string_view(reinterpret_cast<const char*>(name),
                                      static_cast<size_t>(p - name)));
  return area;
}

}  // namespace mivra
