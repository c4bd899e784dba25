/*
 * Tests the splitting of long messages into parts. It first covers the pieces: the fixed-width
 * SPLIT kludge line, the numbered subject, the head of later parts, the closing block and the end
 * of each slice. It then passes whole messages through PassRunner, reads each output with ReadPart
 * and joins the slices to check that no body byte is lost. The numbers follow one model. L is the
 * text length plus its zero byte, and the overhead O is the 64-byte SPLIT line plus the head, the
 * closing block and the zero byte. Each part holds at most C = split size − O body bytes.
 */
#include "sorting/split.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/sorting/pass_runner.h"

namespace mivra {
namespace {

using test::Decode;
using test::Filed;
using test::PassRunner;
using tools::EncodeMessage;
using tools::Message;
using tools::MessageWithText;

// FindClosingBlock is given the text with its terminating zero byte, so each case appends this
// one-byte string.
const std::string kNul(1, '\0');

TEST(BuildSplitLine, ColumnsOfTheExample) {
  LocalTime t{1999, 3, 5, 14, 3, 59, 0};
  // The arguments are the time, net 100, node 7, serial 12 and 3 parts; SetSplitLinePart then
  // writes part 2, giving "02/03".
  std::string line = BuildSplitLine(t, 100, 7, 12, 3);
  SetSplitLinePart(line, 2);
  // The serial is right-aligned to end in column 45: 28 + 5 for "100/7" + 10 blanks + 2 for "12" =
  // 45. The line then holds a blank, the part field, a blank, eleven '+' and a CR, 64 bytes in
  // all.
  EXPECT_EQ(line, "\x01" "SPLIT: 05 Mar 99 14:03:59 @100/7" + std::string(10, ' ') +
                      "12 02/03 +++++++++++\r");
  ASSERT_EQ(line.size(), kSplitLineSize);
  EXPECT_EQ(line.substr(8, 20), "05 Mar 99 14:03:59 @");  // columns 9 to 28
  EXPECT_EQ(line.substr(28, 5), "100/7");
  EXPECT_EQ(line.substr(43, 2), "12");                   // ends in column 45
  EXPECT_EQ(line.substr(46, 5), "02/03");
}

TEST(BuildSplitLine, WidestFieldsAndOverflow) {
  LocalTime t{2005, 12, 31, 23, 59, 1, 990};
  // Five-digit net and node with a six-digit serial fill column 45 exactly.
  std::string full = BuildSplitLine(t, 65535, 65535, 999999, 12);
  SetSplitLinePart(full, 10);
  // "65535/65535" (11 bytes) plus "999999" (6 bytes) fill the 17 columns from 29 to 45 exactly,
  // leaving no padding blank.
  EXPECT_EQ(full, "\x01" "SPLIT: 31 Dec 05 23:59:01 @65535/65535999999 10/12 +++++++++++\r");
  EXPECT_EQ(full.size(), kSplitLineSize);
  // One digit more: no blank to take away, so the line grows; nothing is cut.
  std::string over = BuildSplitLine(t, 65535, 65535, 1234567, 99);
  SetSplitLinePart(over, 98);
  EXPECT_EQ(over, "\x01" "SPLIT: 31 Dec 05 23:59:01 @65535/655351234567 98/99 +++++++++++\r");
  // Zero values are still padded out to the full 64 bytes.
  EXPECT_EQ(BuildSplitLine(t, 0, 0, 0, 1).size(), kSplitLineSize);
}

// The part number is zero-padded to the width of the total once the total has two digits. The
// subject is cut so that the result is at most 71 bytes: "[4 of 9] " is 9 bytes and leaves 62
// subject bytes, while "[99 of 99] " is 11 bytes and leaves 60.
TEST(PartSubject, OneOrTwoDigitsAndTheCut) {
  std::string s71(71, 's');
  EXPECT_EQ(PartSubject("Hello", 2, 3), "[2 of 3] Hello");
  EXPECT_EQ(PartSubject("Hello", 1, 1), "[1 of 1] Hello");
  EXPECT_EQ(PartSubject("Hello", 9, 9), "[9 of 9] Hello");
  EXPECT_EQ(PartSubject("Hello", 3, 12), "[03 of 12] Hello");
  EXPECT_EQ(PartSubject("", 10, 10), "[10 of 10] ");
  EXPECT_EQ(PartSubject(s71, 4, 9), "[4 of 9] " + std::string(62, 's'));
  EXPECT_EQ(PartSubject(s71, 99, 99), "[99 of 99] " + std::string(60, 's'));
  EXPECT_EQ(PartSubject(s71, 1, 9).size(), 71u);
  EXPECT_EQ(PartSubject(s71, 1, 10).size(), 71u);
  // A 300-byte subject is cut to the same 71-byte limit.
  EXPECT_EQ(PartSubject(std::string(300, 'x'), 1, 2).size(), 71u);
}

TEST(CleanLaterPartHead, DropsFirstMsgidAndFirstEid) {
  struct Case {
    std::string head;
    std::string later;
  };
  // Only the first MSGID line and the first EID line are dropped, each with its CR or CRLF line
  // end, and a second MSGID stays. The match is on the prefix, so "MSGIDX" and "EIDY" lines go
  // too, while lower-case "msgid" stays. A MSGID line without a line end is dropped up to the end
  // of the text.
  const Case cases[] = {
      {"\x01MSGID: 1\r\x01REPLY: 2\r", "\x01REPLY: 2\r"},
      {"AREA:E\r\x01MSGID: 1\r\x01MSGID: 2\r", "AREA:E\r\x01MSGID: 2\r"},
      {"AREA:E\r\n\x01" "EID: 1\r\n\x01MSGID: 1\r\n\x01" "CHRS: X\r\n",
       "AREA:E\r\n\x01" "CHRS: X\r\n"},
      {"\x01MSGIDX: 1\r\x01" "EIDY\r", ""},
      {"\x01msgid: 1\r", "\x01msgid: 1\r"},
      {"AREA:E\r\x01MSGID: no end", "AREA:E\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(CleanLaterPartHead(c.head), c.later);
  }
}

// The result is where the closing block starts. A tear line begins with exactly three dashes at a
// line start fully behind the head. Two or four dashes do not count, and neither does a tear at
// offset 0 of the text. Behind a tear, empty lines, an Origin line, upper-case SEEN-BY lines and
// kludges keep the whole block. If any other line follows, only the trailing kludge lines form the
// block, starting at the 0x01 byte, even in the middle of a line.
TEST(FindClosingBlock, TearLineOriginSeenByAndKludges) {
  struct Case {
    const char* name;
    std::string head;  // the message body starts behind it
    std::string rest;  // body and closing block, without the zero byte
    std::string closing;
  };
  const std::string origin = " * Origin: Home (2:5020/1)\r";
  const Case cases[] = {
      {"everything", "AREA:E\r", "Hi\r--- Tosser\r" + origin + "SEEN-BY: 1/2\r\x01PATH: 1/2\r",
       "--- Tosser\r" + origin + "SEEN-BY: 1/2\r\x01PATH: 1/2\r"},
      {"tear then SEEN-BY", "", "Hi\n---\nSEEN-BY: 1/2\n", "---\nSEEN-BY: 1/2\n"},
      {"empty lines behind the tear", "", "Hi\r--- x\r\n\r\n" + origin,
       "--- x\r\n\r\n" + origin},
      {"tear then kludge", "", "Hi\r--- x\r\x01PATH: 1\r", "--- x\r\x01PATH: 1\r"},
      {"tear then another line", "", "Hi\r--- x\rOther\r\x01PATH: 1\r", "\x01PATH: 1\r"},
      {"tear then another line, no kludge", "", "Hi\r--- x\rOther\r", ""},
      {"dashes in the origin line", "", "Hi\r--- x\r * Origin: a---b\rSEEN-BY: 1\r\x01PATH\r",
       "\x01PATH\r"},
      {"four dashes", "", "Hi\r----\r" + origin, ""},
      {"two dashes", "", "Hi\r-- x\r" + origin + "\x01PATH\r", "\x01PATH\r"},
      {"no tear, no kludge", "", "Hi\r" + origin, ""},
      {"no tear, kludges", "", "Hi\r\x01Via 1\r\x01PATH: 1\r", "\x01Via 1\r\x01PATH: 1\r"},
      {"lower-case seen-by", "", "Hi\r---\rseen-by: 1\r", ""},
      {"tear without line end", "", "Hi\r--- x", ""},
      {"tear without line end, 0x01 in it", "", "Hi\r--- x\x01y", "\x01y"},
      {"tear right behind the head", "AREA:E\r", "--- x\r" + origin, "--- x\r" + origin},
      {"tear at the very start of the text", "", "--- x\r" + origin, ""},
      {"dashes reaching into the head", "\r-", "-- x\r" + origin, ""},
      {"empty text", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.head + c.rest + kNul;
    // The offset is never below the head size, and everything from it to the end, zero byte
    // included, is the closing block.
    size_t at = FindClosingBlock(text, c.head.size());
    ASSERT_GE(at, c.head.size());
    EXPECT_EQ(text.substr(at), c.closing + kNul);
  }
  // A head that takes the whole text, zero byte included.
  EXPECT_EQ(FindClosingBlock("AREA:E" + kNul, 7), 6u);
}

// With capacity c = 150 the cut point P is start + 150. A line end in the window before P wins,
// and the cut moves past any line ends directly after it, so 149, 150 and 151 give 152. Without
// one, the first blank in the window becomes the line end: end is at the blank, next is one past
// it, and addCr is set. A solid window cuts at P with addCr. A body that ends by P ends the slice
// there with no CR, while a body ending at 151 is cut at 150 with a CR.
TEST(FindSliceEnd, LineEndBlankOrAddedLineEnd) {
  const int64_t c = 150;
  auto body = [](size_t n, std::initializer_list<std::pair<size_t, char>> marks) {
    std::string b(n, 'a');
    for (auto [at, ch] : marks) b[at] = ch;
    return b;
  };
  struct Case {
    const char* name;
    std::string body;
    size_t start;
    SliceCut cut;
  };
  // The boundaries differ: a CR at 51 (99 before P) counts but one at 50 does not, a blank at 50
  // counts, and a blank exactly at P is treated like a solid window.
  const Case cases[] = {
      {"line end 99 back", body(400, {{51, '\r'}, {140, ' '}}), 0, {52, 52, false}},
      {"line end at P", body(400, {{150, '\n'}, {100, '\r'}}), 0, {151, 151, false}},
      {"run of line ends", body(400, {{149, '\r'}, {150, '\n'}, {151, '\r'}}), 0,
       {152, 152, false}},
      {"line end 100 back: first blank", body(400, {{50, '\r'}, {60, ' '}, {70, ' '}}),
       0, {60, 61, true}},
      {"blank 100 back", body(400, {{50, ' '}, {149, ' '}}), 0, {50, 51, true}},
      {"blank only at P", body(400, {{150, ' '}}), 0, {150, 150, true}},
      {"solid window", body(400, {}), 0, {150, 150, true}},
      {"later slice", body(400, {{200, '\r'}}), 60, {201, 201, false}},
      {"body ends at P", body(150, {}), 0, {150, 150, false}},
      {"body ends before P", body(100, {}), 0, {100, 100, false}},
      {"body ends one past P", body(151, {}), 0, {150, 150, true}},
      {"line-end run stops at body end", body(152, {{150, '\r'}, {151, '\r'}}), 0,
       {152, 152, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SliceCut got = FindSliceEnd(k.body, k.start, c);
    EXPECT_EQ(got.end, k.cut.end);
    EXPECT_EQ(got.next, k.cut.next);
    EXPECT_EQ(got.addCr, k.cut.addCr);
  }
}

// --- Splitting whole messages through the split pass ---------------------

// The pieces of one part: head, SPLIT line, slice and closing block.
struct Part {
  std::string subject;
  std::string head;
  std::string line;
  std::string rest;  // slice and closing block
};

// Cuts the decoded text at the SPLIT line into the head before it, the kSplitLineSize bytes of the
// line and the rest. A missing line or a second SPLIT line fails the test, and a missing line
// returns only the subject.
Part ReadPart(const Filed& f) {
  Message m = Decode(f);
  Part p;
  p.subject = m.subject;
  size_t at = m.text.find("\x01" "SPLIT: ");
  EXPECT_NE(at, std::string::npos) << "no SPLIT line";
  if (at == std::string::npos) return p;
  p.head = m.text.substr(0, at);
  p.line = m.text.substr(at, kSplitLineSize);
  p.rest = m.text.substr(at + kSplitLineSize);
  EXPECT_EQ(m.text.find("\x01" "SPLIT: ", at + 1), std::string::npos);
  return p;
}

// A body of exactly n bytes: lines of 40 letters and a CR.
std::string Lines(size_t n) {
  std::string b;
  while (b.size() < n) b += (b.size() % 41 == 40) ? '\r' : 'x';
  return b;
}

TEST(SplitPass, LengthAroundTheSplitSize) {
  // Netmail without kludges or closing block: O = 64 + 1, C = 335.
  const int32_t size = 400;
  {
    PassRunner run(false, false, size);
    // Lines(size − 2) gives L = 399, one below the split size, so the message is left whole and in
    // place.
    std::vector<Filed> out = run.Run(MessageWithText(Lines(size - 2)));  // L = 399
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].inPlace);
    EXPECT_EQ(run.state.splitSerial, 0u);
  }
  {
    PassRunner run(false, false, size);
    Message m = MessageWithText(Lines(size - 1));  // L = 400: one part
    std::vector<Filed> out = run.Run(m);
    ASSERT_EQ(out.size(), 1u);
    // The single part grows by the 64-byte SPLIT line plus the 9 bytes "[1 of 1] " added to the
    // subject.
    EXPECT_EQ(out[0].bytes.size(), EncodeMessage(m).size() + 64 + 9);
    Part p = ReadPart(out[0]);
    EXPECT_EQ(p.subject, "[1 of 1] Test");
    EXPECT_EQ(p.head, "");
    EXPECT_EQ(p.line.substr(46, 5), "01/01");
    EXPECT_EQ(p.rest, m.text);
    EXPECT_EQ(run.state.splitSerial, 1u);
  }
  {
    PassRunner run(false, false, size);
    // L = 401 gives (401 − 65) / 335 ≈ 1.003, so two parts.
    std::vector<Filed> out = run.Run(MessageWithText(Lines(size)));  // L = 401
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(ReadPart(out[1]).subject, "[2 of 2] Test");
  }
}

TEST(SplitPass, NineAndTenParts) {
  const int32_t size = 400;  // C = 335
  for (int parts : {9, 10}) {
    SCOPED_TRACE(parts);
    PassRunner run(false, false, size);
    // 65 + 9·335 fills nine parts exactly, and one more byte needs a tenth; Lines gets length − 1
    // because L counts the zero byte.
    size_t length = 65 + 9 * 335 + (parts == 10 ? 1 : 0);
    std::vector<Filed> out = run.Run(MessageWithText(Lines(length - 1), std::string(71, 'S')));
    ASSERT_EQ(out.size(), static_cast<size_t>(parts));
    for (int k = 1; k <= parts; ++k) {
      Part p = ReadPart(out[k - 1]);
      std::string number = parts == 9 ? "[" + std::to_string(k) + " of 9] "
                                      : "[" + ZeroPadded(k, 2) + " of 10] ";
      // A 71-byte subject keeps 62 'S' behind "[k of 9] " and 60 behind "[kk of 10] ".
      EXPECT_EQ(p.subject, number + std::string(parts == 9 ? 62 : 60, 'S'));
      // The SPLIT line always uses two digits for both numbers, even with nine parts.
      EXPECT_EQ(p.line.substr(46, 5), ZeroPadded(k, 2) + "/" + ZeroPadded(parts, 2));
    }
  }
}

TEST(SplitPass, HeadsOfFirstAndLaterParts) {
  struct Case {
    const char* name;
    bool makeAno;
    std::string head;
    std::string first;
    std::string later;
  };
  // MakeAno, the second PassRunner flag, removes the PID and TID lines from every part. Later
  // parts additionally lose the first MSGID and EID lines, as with CleanLaterPartHead. The area
  // line is always carried whole.
  const Case cases[] = {
      {"echomail without kludges", false, "AREA:ECHO\r", "AREA:ECHO\r", "AREA:ECHO\r"},
      {"netmail without kludges", false, "", "", ""},
      {"netmail with MSGID first", false, "\x01MSGID: 1:2/3 4\r\x01TZUTC: 0100\r",
       "\x01MSGID: 1:2/3 4\r\x01TZUTC: 0100\r", "\x01TZUTC: 0100\r"},
      {"two MSGID lines", false, "AREA:E\r\x01MSGID: a\r\x01MSGID: b\r",
       "AREA:E\r\x01MSGID: a\r\x01MSGID: b\r", "AREA:E\r\x01MSGID: b\r"},
      {"MSGID and EID", false, "AREA:E\r\x01MSGID: a\r\x01" "EID: b\r\x01REPLY: c\r",
       "AREA:E\r\x01MSGID: a\r\x01" "EID: b\r\x01REPLY: c\r", "AREA:E\r\x01REPLY: c\r"},
      {"MakeAno", true, "AREA:E\r\x01MSGID: a\r\x01PID: p\r\x01TID: t\r",
       "AREA:E\r\x01MSGID: a\r", "AREA:E\r"},
      // The whole area line comes first, however much follows the name.
      {"words behind the area name", true,
       "AREA:ECHO.ONE more words\r\x01MSGID: a\r\x01PID: p\r",
       "AREA:ECHO.ONE more words\r\x01MSGID: a\r", "AREA:ECHO.ONE more words\r"},
      {"empty area name", true, "AREA: X\r\n\x01MSGID: a\r\n\x01TID: t\r\n",
       "AREA: X\r\n\x01MSGID: a\r\n", "AREA: X\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRunner run(false, c.makeAno, 400);
    // In Lines(700) every slice ends at a line end, so no CR is added and the joined rests equal
    // the body exactly.
    std::string body = Lines(700);
    std::vector<Filed> out = run.Run(MessageWithText(c.head + body));
    ASSERT_GE(out.size(), 2u);
    std::string joined;
    for (size_t k = 0; k < out.size(); ++k) {
      Part p = ReadPart(out[k]);
      EXPECT_EQ(p.head, k == 0 ? c.first : c.later);
      joined += p.rest;
    }
    EXPECT_EQ(joined, body);  // every slice ends at a line end here
  }
}

TEST(SplitPass, AreaLineWithoutLineEndIsNeverCut) {
  // Without a CR or LF the whole text is the area line: nothing to split.
  for (bool makeAno : {false, true}) {
    PassRunner run(false, makeAno, 400);
    std::string text = "AREA:ECHO.ONE more words";
    for (int i = 0; i < 100; ++i) text += " words";
    std::vector<Filed> out = run.Run(MessageWithText(text));
    // The text is over 600 bytes, more than the split size, yet it is not split because it
    // contains no line end.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].inPlace);
    EXPECT_EQ(run.state.splitSerial, 0u);
  }
}

TEST(SplitPass, EveryPartEndsWithTheClosingBlock) {
  std::string closing = "--- Tosser\r * Origin: Home (2:5020/1)\rSEEN-BY: 5020/1 2\r"
                        "SEEN-BY: 5020/3\r\x01PATH: 5020/1\r";
  // Lines(900) ends in the middle of a line (899 % 41 is 38), so the added CR lets the tear line
  // begin a line of its own.
  std::string body = Lines(900) + "\r";
  PassRunner run(false, false, 500);
  std::vector<Filed> out = run.Run(MessageWithText("AREA:E\r\x01MSGID: 1\r" + body + closing));
  ASSERT_GE(out.size(), 3u);
  std::string joined;
  for (const Filed& f : out) {
    Part p = ReadPart(f);
    // Every part carries the whole closing block, including both SEEN-BY lines and the PATH; only
    // the body is sliced.
    ASSERT_TRUE(p.rest.ends_with(closing));
    joined += p.rest.substr(0, p.rest.size() - closing.size());
  }
  EXPECT_EQ(joined, body);
}

TEST(SplitPass, TearLineWithoutItsFellowsTravelsInTheLastSlice) {
  std::string tail = "--- Tosser\rJust a line\r";
  PassRunner run(false, false, 400);
  // A tear followed by an ordinary line is no closing block, so the tail stays in the body and
  // arrives only in the last slice, while earlier slices hold no "---".
  std::vector<Filed> out = run.Run(MessageWithText(Lines(800) + "\r" + tail));
  ASSERT_GE(out.size(), 3u);
  for (size_t k = 0; k + 1 < out.size(); ++k) {
    EXPECT_EQ(ReadPart(out[k]).rest.find("---"), std::string::npos);
  }
  EXPECT_TRUE(ReadPart(out.back()).rest.ends_with(tail));
}

TEST(SplitPass, SolidBodyGetsAddedLineEndsAndLosesNothing) {
  std::string body(2000, 'z');
  PassRunner run(false, false, 400);  // C = 335
  std::vector<Filed> out = run.Run(MessageWithText(body));
  // L = 2001 gives (2001 − 65) / 335 ≈ 5.78, so six parts. The first five take 335 bytes each plus
  // an added CR, and the last takes 2000 − 5·335 = 325 bytes.
  ASSERT_EQ(out.size(), 6u);  // (2001 - 65) / 335 rounded up
  std::string joined;
  for (size_t k = 0; k < out.size(); ++k) {
    std::string rest = ReadPart(out[k]).rest;
    if (k + 1 < out.size()) {
      EXPECT_EQ(rest, std::string(335, 'z') + "\r");
      // The added CR is removed before joining, so the join must equal the original body.
      rest.pop_back();
    }
    joined += rest;
  }
  EXPECT_EQ(joined, body);
}

TEST(SplitPass, BlankNearTheCutBecomesTheLineEnd) {
  std::string body(1000, 'z');
  body[300] = ' ';  // within the 100 bytes before P = 335
  body[310] = ' ';
  PassRunner run(false, false, 400);
  std::vector<Filed> out = run.Run(MessageWithText(body));
  ASSERT_GE(out.size(), 2u);
  // The first blank in the window wins: the first slice is 300 'z' and the blank at 300 becomes
  // its CR. The second part therefore starts at 301 with nine 'z' and the blank at 310.
  EXPECT_EQ(ReadPart(out[0]).rest, std::string(300, 'z') + "\r");
  EXPECT_TRUE(ReadPart(out[1]).rest.starts_with(std::string(9, 'z') + " "));
}

TEST(SplitPass, ReplyMarkerGoesBeforeThePartNumber) {
  // With the first flag set, "Re: " is removed before the part number is added. L = 601 gives two
  // parts.
  PassRunner run(true, false, 400);
  std::vector<Filed> out = run.Run(MessageWithText(Lines(600), "Re: Hello"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(ReadPart(out[0]).subject, "[1 of 2] Hello");
  EXPECT_EQ(ReadPart(out[1]).subject, "[2 of 2] Hello");
}

TEST(SplitPass, SerialNumbersRunAcrossPacketsAndShareTheTime) {
  PassRunner run(false, false, 400);
  run.platform.now = LocalTime{2026, 7, 4, 9, 8, 7, 0};
  std::vector<Filed> first = run.Run(MessageWithText(Lines(900)));
  run.platform.now = LocalTime{2026, 7, 4, 9, 8, 9, 0};
  run.Run(MessageWithText(Lines(100)));  // not split
  std::vector<Filed> second = run.Run(MessageWithText(Lines(900)));
  ASSERT_EQ(first.size(), 3u);
  for (const Filed& f : first) {
    // Columns 9 to 45 hold the time, the address and the serial. All three parts of the first
    // message carry time 09:08:07 and serial 1. The unsplit message uses no serial, so the next
    // split message gets serial 2 and the clock reading at its own split.
    EXPECT_EQ(ReadPart(f).line.substr(8, 37),
              "04 Jul 26 09:08:07 @100/7" + std::string(11, ' ') + "1");
  }
  EXPECT_EQ(ReadPart(second[0]).line.substr(8, 37),
            "04 Jul 26 09:08:09 @100/7" + std::string(11, ' ') + "2");
  EXPECT_EQ(run.state.splitSerial, 2u);
  // messageCount counts all three messages, including the one that was not split.
  EXPECT_EQ(run.state.messageCount, 3);
}

TEST(SplitPass, MessagesThatCannotBeSplitStayWhole) {
  struct Case {
    const char* name;
    int32_t splitSize;
    std::string text;
  };
  std::string closing = "--- x\r * Origin: " + std::string(40, 'o') + "\r";
  // "capacity 99" leaves 164 − 65 = 99 body bytes, below the minimum of 100. The closing block is
  // 58 bytes, so with split size 200 it leaves 200 − (64 + 58 + 1) = 77. Lines(65 + 99·335 + 1)
  // gives L two bytes over 99 full parts. A text with no line end is all head, and a split size of
  // zero or below turns splitting off.
  const Case cases[] = {
      // 64 + T + head leave fewer than 100 bytes for the body.
      {"capacity 99", 64 + 1 + 99, Lines(5000)},
      {"capacity below 100 with a closing block", 200, Lines(500) + "\r" + closing},
      {"more than 99 parts", 400, Lines(65 + 99 * 335 + 1)},
      {"area line alone", 5, "AREA:E"},
      {"kludge without line end", 10, "AREA:E\r\x01PID: " + std::string(300, 'p')},
      {"split size zero", 0, Lines(300)},
      {"negative split size", -5, Lines(300)},
      {"empty text", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRunner run(false, false, c.splitSize);
    Message m = MessageWithText(c.text);
    std::vector<Filed> out = run.Run(m);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].inPlace);
    // A message that cannot be split is written back unchanged and in place.
    EXPECT_EQ(out[0].bytes, EncodeMessage(m));
    EXPECT_EQ(run.state.splitSerial, 0u);
  }
  // Exactly 99 parts is still allowed.
  PassRunner run(false, false, 400);
  EXPECT_EQ(run.Run(MessageWithText(Lines(65 + 99 * 335 - 1))).size(), 99u);
}

TEST(SplitPass, UnsplitMessagesStillGetTheOtherTreatments) {
  // Too short to split, and one too large for 99 parts.
  for (size_t length : {size_t{100}, size_t{65 + 99 * 335 + 1}}) {
    SCOPED_TRACE(length);
    PassRunner run(true, true, 400);
    std::string body = Lines(length);
    // With both flags on, an unsplit message still loses "Re: " and its PID line, so it is
    // rewritten rather than left in place.
    Message m = MessageWithText("\x01PID: p\r\x01MSGID: 1\r" + body, "Re: Hi");
    std::vector<Filed> out = run.Run(m);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].inPlace);
    Message got = Decode(out[0]);
    EXPECT_EQ(got.subject, "Hi");
    EXPECT_EQ(got.text, "\x01MSGID: 1\r" + body);
    EXPECT_EQ(run.state.splitSerial, 0u);
  }
}

TEST(SplitPass, SplitSizesOnAMessageOfSeveralMiB) {
  std::string body;
  for (int i = 0; body.size() < (size_t{3} << 20); ++i) {
    body += "Line " + std::to_string(i) + " of a very long message, with words.\r";
  }
  const std::string head = "AREA:BIG\r\x01MSGID: 1:2/3 1\r";
  const std::string closing = "--- T\r * Origin: O (1:2/3)\r";
  std::string text = head + body + closing;
  for (int32_t size : {0, -5, 100, 16000, 80000}) {
    SCOPED_TRACE(size);
    PassRunner run(false, false, size);
    Message m = MessageWithText(text);
    std::vector<Filed> out = run.Run(m);
    EXPECT_EQ(run.state.messageCount, 1);
    // The overhead here is 25 + 64 + 27 + 1 = 117. A split size of 100 leaves no capacity, and
    // 16000 leaves 15883, which needs over 190 parts for 3 MiB. Only 80000 gives at most 99 parts.
    if (size != 80000) {  // nothing fits, or more than 99 parts
      ASSERT_EQ(out.size(), 1u);
      EXPECT_TRUE(out[0].inPlace);
      continue;
    }
    // Head, SPLIT line and closing block with its zero byte in every part.
    int64_t overhead = static_cast<int64_t>(head.size() + 64 + closing.size() + 1);
    int64_t capacity = size - overhead;
    int64_t length = static_cast<int64_t>(text.size() + 1);
    // The part count is the ceiling of (L − overhead) / capacity, the same model that gives C =
    // 335 above.
    ASSERT_EQ(out.size(), (length - overhead + capacity - 1) / capacity);
    std::string joined;
    for (const Filed& f : out) {
      Part p = ReadPart(f);
      ASSERT_TRUE(p.rest.ends_with(closing));
      joined += p.rest.substr(0, p.rest.size() - closing.size());
      EXPECT_LE(f.bytes.size(), 80000u + 200u);
    }
    EXPECT_EQ(joined, body);
  }
}

}  // namespace
}  // namespace mivra
