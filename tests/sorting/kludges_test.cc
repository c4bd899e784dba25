/*
 * Tests the kludge-head helpers on fixed cases and on random heads. HeadOf appends the zero byte,
 * finds the area key with AreaKeyOf and then runs FindKludgeHead, checking it against
 * KludgeLinesStart. CleanKludgeHead writes the cleaned head into a reused string. FindKludgeCuts
 * is compared with ReferenceClean, a plain erase on a working copy. CutHead rebuilds a head from
 * the cut ranges, so both ways must match that reference wherever the cuts are offered.
 */
#include "sorting/kludges.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sorting/message_walk.h"

namespace mivra {
namespace {

// The kludge head of a text given without its zero byte, as the pass finds
// it: the area line decides between the echomail and the netmail rule.
std::string HeadOf(const std::string& body) {
  // The appended zero byte stands for the text's terminator. When a text has no line end, the head
  // may run up to and include it, as the "area line alone without line end" case expects.
  std::string text = body + std::string(1, '\0');
  const auto* start = reinterpret_cast<const uint8_t*>(text.data());
  // AreaKeyOf sees only the body bytes, never the appended zero byte.
  AreaKey area = AreaKeyOf(start, start + body.size());
  // Netmail heads are searched from offset 0. Echomail heads are searched from where the area key
  // ends.
  size_t keyEnd = area.echomail ? static_cast<size_t>(area.keyEnd - start) : 0;
  size_t linesStart = 0;
  size_t k = FindKludgeHead(text, area.echomail, keyEnd, &linesStart);
  EXPECT_LE(k, text.size());
  // The lines start that FindKludgeHead reports must equal the one KludgeLinesStart finds from the
  // returned head alone, so both functions agree on where kludge lines begin.
  EXPECT_EQ(linesStart, KludgeLinesStart(text.substr(0, k)));
  return text.substr(0, k);
}

TEST(FindKludgeHead, EndsWhereTheKludgeBlockEnds) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string text;
    std::string head;
  };
  // The cases show these rules. One empty CR line between kludges is kept. Two empty CR lines, or
  // one empty CR LF line, end the block. A netmail text whose first line is not a kludge has an
  // empty head. A text with no line end keeps its zero byte in the head.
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
  // The name is 300 bytes long, yet the head must still reach past all of it to the PID line.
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
    // The output starts with stale text, so a case passes only if CleanKludgeHead replaces the
    // string rather than appending to it.
    std::string copy = "left over from an earlier message";
    bool changed = CleanKludgeHead(c.head, copy);
    EXPECT_EQ(copy, c.cleaned);
    // The return value must say whether anything was removed, which here means exactly that the
    // head and the cleaned head differ.
    EXPECT_EQ(changed, c.head != c.cleaned);
  }
}

// How PID and TID lines were always taken out of a head, on a working copy:
// the first "\x01PID" behind the area line with its line and line ends,
// then the same for "\x01TID" in what remains.
std::string ReferenceClean(std::string_view head) {
  std::string copy(head);
  for (std::string_view opener : {"\x01PID", "\x01TID"}) {
    size_t from = 0;
    // An AREA: head is searched only after the area line and its whole run of CR and LF bytes.
    // This keeps a 0x01 inside the area line from being taken. It is recomputed for each opener
    // because the first erase can change the head.
    if (copy.starts_with("AREA:")) {
      from = copy.find_first_of("\r\n");
      // With no line end the whole copy is the area line, so the search starts at the end and
      // finds nothing.
      if (from == std::string::npos) from = copy.size();
      while (from < copy.size() && (copy[from] == '\r' || copy[from] == '\n')) ++from;
    }
    // The TID search runs over what the PID erase left. Bytes that the erase joins together can
    // therefore form a new match that the original head did not hold.
    size_t x = copy.find(opener, from);
    if (x == std::string::npos) continue;
    size_t y = x;
    while (y < copy.size() && copy[y] != '\r' && copy[y] != '\n') ++y;
    while (y < copy.size() && (copy[y] == '\r' || copy[y] == '\n')) ++y;
    copy.erase(x, y - x);
  }
  return copy;
}

// The head that the cuts leave, after checking that they are in order and
// apart. False when FindKludgeCuts leaves the head to CleanKludgeHead.
bool CutHead(std::string_view head, std::string& result) {
  KludgeCuts cuts;
  // False means FindKludgeCuts declined to give cuts. The caller then relies on CleanKludgeHead
  // alone.
  if (!FindKludgeCuts(head, KludgeLinesStart(head), cuts)) return false;
  result.clear();
  size_t at = 0;
  for (int i = 0; i < cuts.count; ++i) {
    // Each cut must start at or after the previous one ends, must not be empty, and must lie
    // inside the head.
    EXPECT_LE(at, cuts.start[i]);
    EXPECT_LT(cuts.start[i], cuts.end[i]);
    EXPECT_LE(cuts.end[i], head.size());
    result.append(head.substr(at, cuts.start[i] - at));
    at = cuts.end[i];
  }
  result.append(head.substr(at));
  return true;
}

// Both ways of cleaning a head give what the reference gives.
void ExpectSameAsReference(std::string_view head, bool* inPlace) {
  const std::string want = ReferenceClean(head);
  std::string copy = "left over";
  EXPECT_EQ(CleanKludgeHead(head, copy), want != head);
  EXPECT_EQ(copy, want);
  std::string cut;
  *inPlace = CutHead(head, cut);
  if (*inPlace) {
    EXPECT_EQ(cut, want);
  }
}

// The cases marked false are heads where erasing the PID line joins bytes so that a TID opener or
// an "AREA:" top forms, or where a TID match lies in a line that the PID erase changes. Cuts of
// the original head cannot reproduce the working copy there, and the cuts are declined.
TEST(FindKludgeCuts, CutsWhatTheWorkingCopyLoses) {
  struct Case {
    const char* name;
    std::string head;
    bool inPlace;  // whether the cuts are found without a copy
  };
  const Case cases[] = {
      {"PID then TID", "AREA:E\r\x01MSGID: 1\r\x01PID: p\r\x01" "CHRS: x\r\x01TID: t\r", true},
      {"TID then PID, CR LF", "AREA:E\r\n\x01TID: t\r\n\x01PID: p\r\n\x01" "B\r\n", true},
      {"LF only", "AREA:E\n\x01PID: p\n\x01TID: t\n", true},
      {"netmail, PID first", "\x01PID: p\r\x01INTL 1:2/3 1:2/4\r\x01TID: t\r", true},
      {"netmail, TID first", "\x01TID: t\r\x01PID: p\r", true},
      {"PID last, no line end", "AREA:E\r\x01TID: t\r\x01PID: p", true},
      {"TID last, no line end", "AREA:E\r\x01PID: p\r\x01TID: t", true},
      {"area line only", "AREA:E\r", true},
      {"area line without end", "AREA:E \x01PID: p", true},
      {"0x01 in the area line", "AREA:E \x01PID: a\r\x01PID: b\r", true},
      {"only the first of each", "\x01PID: a\r\x01TID: a\r\x01PID: b\r\x01TID: b\r", true},
      {"PID mid-line", "AREA:E\r\x01X: a\x01PID: p\r\x01TID: t\r", true},
      {"TID mid-line", "AREA:E\r\x01X: a\x01TID: t\r\x01PID: p\r", true},
      {"TID inside the PID line goes with it", "\x01PID: p\x01TID: t\r\x01TID: u\r", true},
      {"PID inside the TID line", "\x01TID: t\x01PID: p\r\x01" "B\r", false},
      {"TID line runs into the PID line", "\x01X\x01TID \x01PID: p\r\x01" "B\r", false},
      {"TID forming across the PID line", "\x01X\x01\x01PID: p\rTID: t\r\x01TID: u\r", false},
      {"0x01 right in front without a TID", "\x01X\x01T\x01PID: p\r\x01" "B\r", false},
      {"AREA: forming at the top", "AR\x01PID\rEA:E\r\x01TID: t\r", false},
      {"netmail PID with AREA: behind it", "\x01PID: p\rAREA:E\r\x01TID: t\r", false},
      {"line ends run after the PID line", "\x01PID: p\r\n\r\n\x01TID: t\r\r\n", true},
      {"nothing to cut", "AREA:E\r\x01MSGID: 1\r\x01pid: lower\r", true},
      {"empty head", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool inPlace = false;
    ExpectSameAsReference(c.head, &inPlace);
    // Fixing inPlace for each case makes any change in which heads take the in-place path show up
    // as a failure.
    EXPECT_EQ(inPlace, c.inPlace);
  }
}

// Short heads made of the pieces that matter, many of them: whatever the
// cuts find must be what the working copy gives.
TEST(FindKludgeCuts, AgreesWithTheWorkingCopyOnRandomHeads) {
  // The pieces are fragments of "\x01PID", "\x01TID" and "AREA:", so random joins can form these
  // openers across piece borders.
  const char* const pieces[] = {"\x01", "PID", "TID", "\r", "\n", "x",
                                "AREA:", "T", "ID", "A", "EA:", "\x01PID", "\x01TID"};
  // A fixed seed makes a failing head come back on every run.
  std::mt19937 random(20);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 9);
  int inPlace = 0;
  int copied = 0;
  for (int i = 0; i < 200000; ++i) {
    // Every second head starts with an area line, so both the echomail and the netmail rules are
    // exercised.
    std::string head = i % 2 == 0 ? "AREA:E" : "";
    for (int n = length(random); n > 0; --n) head += pieces[piece(random)];
    bool found = false;
    ExpectSameAsReference(head, &found);
    // The loop stops at the first failure and prints that head escaped, instead of flooding the
    // output with thousands of repeats.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "head: " << ::testing::PrintToString(head);
      return;
    }
    ++(found ? inPlace : copied);
  }
  // Both ways were taken.
  EXPECT_GT(inPlace, 100000);
  // Both thresholds prove that the random heads reach the in-place path and the copy path often
  // enough to matter.
  EXPECT_GT(copied, 100);
}

TEST(DeleteKludgeLine, TakesTheWholeRunOfLineEnds) {
  std::string copy = "AREA:E\r\x01" "A: 1\r\n\r\n\x01" "B\r";
  // Offset 7 is the 0x01 after "AREA:E\r". The call removes that line together with its whole
  // "\r\n\r\n" run.
  DeleteKludgeLine(copy, 7);
  EXPECT_EQ(copy, "AREA:E\r\x01" "B\r");
  DeleteKludgeLine(copy, 7);
  EXPECT_EQ(copy, "AREA:E\r");
  std::string open = "\x01" "A: no end";
  // A line with no line end is deleted through to the end of the string.
  DeleteKludgeLine(open, 0);
  EXPECT_EQ(open, "");
}

}  // namespace
}  // namespace mivra
