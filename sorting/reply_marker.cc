/*
 * Strips one leading reply marker and returns the remaining suffix, or nullopt when none starts
 * the subject.
 */
#include "sorting/reply_marker.h"

#include "support/text.h"

namespace mivra {

std::optional<std::string_view> StripRe(std::string_view s) {
  if (s.size() <= 2 || s[0] != 'R' || UpperAscii(s[1]) != 'E') {
    return std::nullopt;
  }
  size_t cut;  // characters that go
  if (s[2] == '^') {
    size_t colon = s.find(':', 3);
    // "Re^2: Hi" finds ':' at 4, so cut is 5; the blank is then skipped, leaving "Hi".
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

}  // namespace mivra
