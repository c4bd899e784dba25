/*
 * Checks StripRe, which removes one leading reply marker from a subject and returns nullopt when
 * there is none. The marker is "Re" or "RE", then a colon, or "^" with anything up to the first
 * colon. Spaces after it are skipped, but tabs are kept.
 */
#include "sorting/reply_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mivra {
namespace {

TEST(StripRe, EveryMarkerForm) {
  struct Case {
    std::string before;
    std::optional<std::string> after;  // nullopt: unchanged
  };
  // After "^" everything up to the first colon is skipped, words included, so "Re^2 Hello: world"
  // leaves "world". Only one marker is removed per call.
  const Case cases[] = {
      {"Re: Hello", "Hello"},
      {"RE:Hello", "Hello"},
      {"Re:   Hello", "Hello"},
      {"re: Hello", std::nullopt},
      {"rE: Hello", std::nullopt},
      {"Re^2: Hello", "Hello"},
      {"Re^10:Hello", "Hello"},
      {"Re^abc: Hello", "Hello"},
      {"Re^2 Hello", std::nullopt},
      {"Re^2 Hello: world", "world"},
      {"Re: Re: Hello", "Re: Hello"},
      {"Re:", ""},
      {"Re:    ", ""},
      {"Re", std::nullopt},
      {"Rex: Hello", std::nullopt},
      {"Re : Hello", std::nullopt},
      {"Re:\tHello", "\tHello"},
      {"", std::nullopt},
      {"R", std::nullopt},
      {"Re^", std::nullopt},
      {"Re^:", ""},
      {"RE^:x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::optional<std::string_view> got = StripRe(c.before);
    ASSERT_EQ(got.has_value(), c.after.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.after);
    }
  }
}

// The colon and the skipped spaces may lie hundreds of bytes in, past any one-byte index.
TEST(StripRe, LongSubjectsAreSearchedToTheirEnd) {
  // The colon of the marker far past any one-byte position.
  std::string far = "Re^" + std::string(400, '9') + ":  tail";
  EXPECT_EQ(StripRe(far), std::optional<std::string_view>("tail"));
  std::string blanks = "Re:" + std::string(300, ' ') + "x";
  EXPECT_EQ(StripRe(blanks), std::optional<std::string_view>("x"));
  // No colon anywhere in a long subject: the search stops at its end.
  EXPECT_EQ(StripRe("Re^" + std::string(300, 'a')), std::nullopt);
}

}  // namespace
}  // namespace mivra
