/*
 * Checks how a packet body is cut into message spans, how the area key is read from the start of a
 * message's text, and how messages are filed into area buckets. Bodies are built with the packet
 * builder's encoder, so expected offsets come from encoded sizes. ScanPacketBody returns -1 for a
 * sound body, or the offset where damage begins. It can also report the first message with an
 * overlong field. FileMessage groups messages by upper-cased key, and Walk visits the buckets in
 * byte order of their keys.
 */
#include "sorting/message_walk.h"

#include <gtest/gtest.h>

#include "sorting/grouping.h"
#include "tools/packet_builder.h"

namespace mivra {
namespace {

using tools::EncodeMessage;
using tools::Message;
using tools::MessageWithText;

// Views the string's own storage without copying, so the string must outlive the span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ScanPacketBody, RecordsEveryFieldOfEveryMessage) {
  Message a = MessageWithText("AREA:ONE\rhello\r");
  a.to = "";
  a.subject = "";
  std::string first = EncodeMessage(a);
  // The second message has empty text, and the two zero bytes form the terminating word that ends
  // the body.
  std::string body = first + EncodeMessage(MessageWithText("")) + std::string(2, '\0');
  std::vector<MessageSpan> spans;
  ASSERT_EQ(ScanPacketBody(Bytes(body), spans), -1);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].start, 0u);
  // Fixed fields take 34 bytes, and the empty to-name is just its zero byte. With a 5-byte
  // from-name plus its zero byte, the subject starts at 41.
  EXPECT_EQ(spans[0].subjectStart, 34u + 1 + 6);  // empty to-name, "Sysop"
  // The subject is empty, so only its zero byte stands before the text.
  EXPECT_EQ(spans[0].textStart, spans[0].subjectStart + 1);
  // textEnd is the index of the text's zero byte, which is the last byte of the encoded message.
  EXPECT_EQ(spans[0].textEnd, first.size() - 1);
  EXPECT_EQ(spans[1].start, first.size());
  // Empty text gives a span whose start and end are equal.
  EXPECT_EQ(spans[1].textStart, spans[1].textEnd);
}

TEST(ScanPacketBody, BytesAfterTheTerminatorAreIgnored) {
  std::string body = EncodeMessage(MessageWithText("x")) + std::string(2, '\0') + "junk";
  std::vector<MessageSpan> spans;
  EXPECT_EQ(ScanPacketBody(Bytes(body), spans), -1);
  EXPECT_EQ(spans.size(), 1u);
}

TEST(ScanPacketBody, DamageIsReportedAtTheFailingMessageOrWord) {
  std::string good = EncodeMessage(MessageWithText("x"));
  const size_t g = good.size();
  struct Case {
    const char* name;
    std::string body;
    int64_t offset;
  };
  // Each offset is where the failing message starts: 0 when the first word already fails, g after
  // one good message. A lone zero byte or half a terminator counts as damage, not as an end.
  const Case cases[] = {
      {"empty body", "", 0},
      {"one byte", std::string(1, '\0'), 0},
      {"no terminator", good, static_cast<int64_t>(g)},
      {"half a terminator", good + std::string(1, '\0'), static_cast<int64_t>(g)},
      {"type word 1", good + std::string("\x01\x00", 2), static_cast<int64_t>(g)},
      {"type word 0x0200", std::string("\x00\x02", 2), 0},
      {"inside the fixed fields", good + good.substr(0, 20), static_cast<int64_t>(g)},
      {"text without its zero byte", good + good.substr(0, g - 1),
       static_cast<int64_t>(g)},
      {"to-name runs to the end", good + good.substr(0, 34) + "name",
       static_cast<int64_t>(g)},
  };
  for (const Case& c : cases) {
    std::vector<MessageSpan> spans;
    EXPECT_EQ(ScanPacketBody(Bytes(c.body), spans), c.offset) << c.name;
  }
}

// Names of up to 35 bytes and subjects of up to 71 fit. The out value is the start of the first
// message breaking a limit, and -1 when none does or the body is damaged.
TEST(ScanPacketBody, FindsTheFirstOverlongNameOrSubject) {
  auto with = [](size_t to, size_t from, size_t subject) {
    Message m = MessageWithText("AREA:ONE\rx");
    m.to = std::string(to, 't');
    m.from = std::string(from, 'f');
    m.subject = std::string(subject, 's');
    return EncodeMessage(m);
  };
  const std::string fits = with(35, 35, 71);
  const std::string end(2, '\0');
  struct Case {
    const char* name;
    std::string body;
    int64_t overlong;
  };
  const Case cases[] = {
      {"every field at its limit", fits + end, -1},
      {"to-name of 36", fits + with(36, 0, 0) + end, static_cast<int64_t>(fits.size())},
      {"from-name of 36", with(0, 36, 0) + end, 0},
      {"subject of 72", fits + with(1, 1, 72) + with(36, 1, 1) + end,
       static_cast<int64_t>(fits.size())},
      {"damaged after an overlong message", with(36, 0, 0), -1},
  };
  for (const Case& c : cases) {
    std::vector<MessageSpan> spans;
    // Starting at 7 shows that the scan writes the out value in every case, including -1.
    int64_t overlong = 7;
    ScanPacketBody(Bytes(c.body), spans, &overlong);
    EXPECT_EQ(overlong, c.overlong) << c.name;
  }
}

// The key follows an exact, case-sensitive "AREA:" at the very start of the text. It ends at the
// first byte of 32 or less and is kept to 255 bytes. Any other text counts as netmail under
// "*NETMAIL".
TEST(AreaKeyOf, Cases) {
  struct Case {
    std::string text;
    std::string key;
    bool echomail;
  };
  const Case cases[] = {
      {"AREA:ECHO.ONE\rbody", "ECHO.ONE", true},
      {"AREA:ECHO.ONE more words\r", "ECHO.ONE", true},
      {"AREA: ECHO\r", "", true},
      {"AREA:\xE4rger\x01x\r", "\xE4rger", true},
      {"AREA:END", "END", true},
      {"area:ECHO\r", "*NETMAIL", false},
      {" AREA:ECHO\r", "*NETMAIL", false},
      {"AREA", "*NETMAIL", false},
      {"", "*NETMAIL", false},
      {"AREA:*NETMAIL\r", "*NETMAIL", true},
      {"AREA:" + std::string(300, 'A') + "\r", std::string(255, 'A'), true},
  };
  for (const Case& c : cases) {
    // The appended zero byte lies past the end handed to AreaKeyOf, so *keyEnd stays readable when
    // the key runs to the end, as in "AREA:END".
    std::string text = c.text + '\0';
    auto* start = reinterpret_cast<const uint8_t*>(text.data());
    AreaKey area = AreaKeyOf(start, start + text.size() - 1);
    EXPECT_EQ(area.key, c.key) << c.text;
    EXPECT_EQ(area.echomail, c.echomail) << c.text;
    if (area.echomail) {
      // The name really ends where the first byte of 32 or less stands.
      EXPECT_LE(*area.keyEnd, 32) << c.text;
    }
  }
}

TEST(FileMessage, BucketsInKeyOrderMessagesInArrivalOrder) {
  SortState state;
  AreaList areas;
  const char* keys[] = {"ECHO.LOCAL", "ECHO", "*NETMAIL", "echo", "0ECHO", "!NEWS", "Echo"};
  MessageNode* nodes[7];
  for (int i = 0; i < 7; ++i) {
    nodes[i] = state.NewNode();
    // The length field serves only as an arrival tag for checking order.
    nodes[i]->length = i;
    FileMessage(state, areas, keys[i], nodes[i]);
  }
  std::vector<std::string> order;
  std::vector<std::vector<int>> lengths;
  Walk(areas, [&](const std::string& key, AreaBucket* bucket) {
    order.push_back(key);
    lengths.emplace_back();
    for (MessageNode* m = bucket->head; m; m = m->next) lengths.back().push_back(m->length);
    EXPECT_EQ(bucket->tail->next, nullptr);
  });
  // Seven keys make five buckets, since "echo" and "Echo" fold into "ECHO". Byte order puts '!'
  // (0x21) before '*' (0x2A) before '0' (0x30), and "ECHO" before "ECHO.LOCAL" as its prefix.
  EXPECT_EQ(order, (std::vector<std::string>{"!NEWS", "*NETMAIL", "0ECHO", "ECHO", "ECHO.LOCAL"}));
  // The "ECHO" bucket holds nodes 1, 3 and 6 in the order they were filed.
  EXPECT_EQ(lengths[3], (std::vector<int>{1, 3, 6}));
}

}  // namespace
}  // namespace mivra
