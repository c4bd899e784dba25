#include "sorting/reply_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/packet_builder.h"

namespace mivra {
namespace {

TEST(StripRe, EveryMarkerForm) {
  struct Case {
    std::string before;
    std::optional<std::string> after;  // nullopt: unchanged
  };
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

TEST(StripRe, LongSubjectsAreSearchedToTheirEnd) {
  // The colon of the marker far past any one-byte position.
  std::string far = "Re^" + std::string(400, '9') + ":  tail";
  EXPECT_EQ(StripRe(far), std::optional<std::string_view>("tail"));
  std::string blanks = "Re:" + std::string(300, ' ') + "x";
  EXPECT_EQ(StripRe(blanks), std::optional<std::string_view>("x"));
  // No colon anywhere in a long subject: the search stops at its end.
  EXPECT_EQ(StripRe("Re^" + std::string(300, 'a')), std::nullopt);
}

TEST(RebuildMessage, NewSubjectBetweenUnchangedPrefixAndText) {
  tools::Message m;
  m.to = std::string(300, 'T');  // a prefix longer than one byte can count
  m.subject = "Re: Hello";
  m.text = "AREA:X\rbody\r";
  std::string packed = tools::EncodeMessage(m);
  size_t prefix = 34 + m.to.size() + 1 + m.from.size() + 1;
  size_t textStart = prefix + m.subject.size() + 1;

  ByteArena arena;
  MessageNode node;
  std::string_view whole(packed);
  RebuildMessage(arena, whole.substr(0, prefix), "Hello", {},
                 whole.substr(textStart), node);
  std::string out = MessageBytes(node);
  EXPECT_EQ(out, packed.substr(0, prefix) + "Hello" + std::string(1, '\0') +
                     packed.substr(textStart));
  m.subject = "Hello";
  EXPECT_EQ(out, tools::EncodeMessage(m));
  EXPECT_EQ(node.next, nullptr);
  // Only the top is new: the text is taken from where it lies.
  EXPECT_EQ(node.tail, reinterpret_cast<const uint8_t*>(packed.data()) + textStart);
}

TEST(SkipReplyMarker, CopiesNothing) {
  tools::Message m;
  m.subject = "Re: Hello";
  m.text = "AREA:X\rbody\r";
  std::string packed = tools::EncodeMessage(m);
  std::string_view whole(packed);
  size_t prefix = 34 + m.to.size() + 1 + m.from.size() + 1;
  size_t textStart = prefix + m.subject.size() + 1;
  MessageNode node;
  SkipReplyMarker(whole.substr(0, prefix), whole.substr(prefix + 4, 5),
                  whole.substr(textStart), node);
  m.subject = "Hello";
  EXPECT_EQ(MessageBytes(node), tools::EncodeMessage(m));
  EXPECT_EQ(node.data, reinterpret_cast<const uint8_t*>(packed.data()));
  EXPECT_EQ(node.tail, reinterpret_cast<const uint8_t*>(packed.data()) + prefix + 4);
}

}  // namespace
}  // namespace mivra
