#include "sorting/kludges.h"

#include <gtest/gtest.h>

#include <string>

#include "sorting/message_walk.h"

namespace mivra {
namespace {

// The kludge head of a text given without its zero byte, as the pass finds
// it: the area line decides between the echomail and the netmail rule.
std::string HeadOf(const std::string& body) {
  std::string text = body + std::string(1, '\0');
  const auto* start = reinterpret_cast<const uint8_t*>(text.data());
  AreaKey area = AreaKeyOf(start, start + body.size());
  size_t keyEnd = area.echomail ? static_cast<size_t>(area.keyEnd - start) : 0;
  size_t k = FindKludgeHead(text, area.echomail, keyEnd);
  EXPECT_LE(k, text.size());
  return text.substr(0, k);
}

TEST(FindKludgeHead, EndsWhereTheKludgeBlockEnds) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string text;
    std::string head;
  };
  const Case cases[] = {
      {"echo, CR",
       "AREA:ECHO\r\x01MSGID: 1\r\x01PID: x\r\x01TID: y\rbody\r",
       "AREA:ECHO\r\x01MSGID: 1\r\x01PID: x\r\x01TID: y\r"},
      {"echo, CR LF", "AREA:ECHO\r\n\x01MSGID: 1\r\n\x01PID: x\r\nbody\r\n",
       "AREA:ECHO\r\n\x01MSGID: 1\r\n\x01PID: x\r\n"},
      {"echo, LF", "AREA:ECHO\n\x01PID: x\nbody", "AREA:ECHO\n\x01PID: x\n"},
      {"echo without kludges", "AREA:E\rbody", "AREA:E\r"},
      {"netmail without kludges", "body\r\x01PID: x\r", ""},
      {"netmail kludges", "\x01PID: x\r\x01TID: y\rbody", "\x01PID: x\r\x01TID: y\r"},
      {"empty text", "", ""},
      {"empty lines below the area line", "AREA:E\r\r\n\r\x01MSGID: 1\rbody",
       "AREA:E\r\r\n\r\x01MSGID: 1\r"},
      {"one empty line between kludges, CR", "\x01" "A\r\r\x01" "B\rbody",
       "\x01" "A\r\r\x01" "B\r"},
      {"two empty lines end the block", "\x01" "A\r\r\r\x01" "B\rbody", "\x01" "A\r\r"},
      {"one empty line with CR LF ends it", "\x01" "A\r\n\r\n\x01" "B\r\n",
       "\x01" "A\r\n"},
      {"words behind the area name", "AREA:E words\r\x01PID: x\rbody",
       "AREA:E words\r\x01PID: x\r"},
      {"empty area name", "AREA: X\r\n\x01PID: x\r\nbody", "AREA: X\r\n\x01PID: x\r\n"},
      {"area name ended by 0x01", "AREA:E\x01PID\rbody", "AREA:E\x01PID\r"},
      {"words behind the name and no line end", "AREA:ECHO.ONE more words",
       "AREA:ECHO.ONE more words" + nul},
      {"area line alone without line end", "AREA:E", "AREA:E" + nul},
      {"area line alone with line end", "AREA:E\r", "AREA:E\r"},
      {"echo kludge without line end", "AREA:E\r\x01PID: x", "AREA:E\r\x01PID: x"},
      {"netmail kludge without line end", "\x01PID", "\x01PID"},
      {"0x01 just before the zero byte", "\x01", "\x01"},
      {"AREA:*NETMAIL keeps the echomail rule",
       "AREA:*NETMAIL\r\x01PID: 1\rbody", "AREA:*NETMAIL\r\x01PID: 1\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeadOf(c.text), c.head);
  }
}

TEST(FindKludgeHead, LongAreaNameHeadStartsAfterItsRealEnd) {
  std::string name(300, 'N');
  std::string head = "AREA:" + name + "\r\x01PID: 1\r";
  EXPECT_EQ(HeadOf(head + "body\r"), head);
}

TEST(CleanKludgeHead, RemovesFirstPidAndFirstTidLines) {
  struct Case {
    const char* name;
    std::string head;
    std::string cleaned;
  };
  const Case cases[] = {
      {"CR", "AREA:E\r\x01MSGID: 1\r\x01PID: p\r\x01TID: t\r",
       "AREA:E\r\x01MSGID: 1\r"},
      {"CR LF", "AREA:E\r\n\x01MSGID: 1\r\n\x01PID: p\r\n\x01TID: t\r\n",
       "AREA:E\r\n\x01MSGID: 1\r\n"},
      {"first line of the head", "\x01PID: p\r", ""},
      {"only the first PID", "\x01PID: a\r\x01PID: b\r", "\x01PID: b\r"},
      {"only the first TID", "\x01TID: a\r\x01MSGID: 1\r\x01TID: b\r",
       "\x01MSGID: 1\r\x01TID: b\r"},
      {"TID before PID", "\x01TID: t\r\x01PID: p\r", ""},
      {"a name beginning with PID", "\x01PIDX: a\r\x01TIDY: b\r", ""},
      {"lower case stays", "\x01pid: a\r\x01tid: b\r", "\x01pid: a\r\x01tid: b\r"},
      {"empty line behind it goes too", "\x01PID: p\r\r\x01MSGID: 1\r",
       "\x01MSGID: 1\r"},
      {"no line end", "AREA:E\r\x01PID: x", "AREA:E\r"},
      // Only kludge lines go, never a part of the area line.
      {"0x01 in the area line", "AREA:E \x01PID: a\r\x01PID: b\r",
       "AREA:E \x01PID: a\r"},
      {"area line without end", "AREA:E\x01PID: a", "AREA:E\x01PID: a"},
      {"empty head", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copy = "left over from an earlier message";
    bool changed = CleanKludgeHead(c.head, copy);
    EXPECT_EQ(copy, c.cleaned);
    EXPECT_EQ(changed, c.head != c.cleaned);
  }
}

TEST(DeleteKludgeLine, TakesTheWholeRunOfLineEnds) {
  std::string copy = "AREA:E\r\x01" "A: 1\r\n\r\n\x01" "B\r";
  DeleteKludgeLine(copy, 7);
  EXPECT_EQ(copy, "AREA:E\r\x01" "B\r");
  DeleteKludgeLine(copy, 7);
  EXPECT_EQ(copy, "AREA:E\r");
  std::string open = "\x01" "A: no end";
  DeleteKludgeLine(open, 0);
  EXPECT_EQ(open, "");
}

}  // namespace
}  // namespace mivra
