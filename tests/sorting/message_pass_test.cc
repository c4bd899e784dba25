/*
 * Tests the message pass that ChooseMessagePass builds for each DelRe, MakeAno and split setting,
 * run through PassRunner. Fixed cases check each treatment alone, in-place filing of untouched
 * messages and kludge lines cut where they lie. Generator builds random messages from known
 * pieces: subject marker, area line, kludge lines, body and closing. CheckPass can then work out
 * every expected outcome without the code under test. That covers whole messages, part counts,
 * serials and part subjects, and body slices that must rejoin into the original body. Filed
 * messages come out ordered by bucket key.
 */
#include "sorting/message_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sorting/split.h"
#include "support/text.h"
#include "tests/sorting/pass_runner.h"

namespace mivra {
namespace {

using test::Decode;
using test::Filed;
using test::PassRunner;
using tools::EncodeMessage;
using tools::Message;
using tools::MessageWithText;

TEST(ChooseMessagePass, EachOptionSetGetsItsTreatments) {
  // One message that every option changes: a reply marker, a PID line and
  // a text past the split size. Passes without splitting get the size too
  // and must leave the message whole.
  std::string text = "\x01PID: p\r";
  // The PID line plus twenty 41-byte lines make a text of 828 bytes, well past the split size of
  // 400.
  for (int i = 0; i < 20; ++i) text += std::string(40, 'x') + "\r";
  for (bool delRe : {false, true}) {
    for (bool makeAno : {false, true}) {
      for (bool split : {false, true}) {
        SCOPED_TRACE(testing::Message() << delRe << makeAno << split);
        PassRunner run(delRe, makeAno, split ? 400 : -1);
        // The size is set even when the split option is off. Passes without splitting must then
        // ignore it and file the message whole.
        run.SetSplitSize(400);
        std::vector<Filed> out = run.Run(MessageWithText(text, "Re: Hi"));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.size() > 1, split);
        Message first = Decode(out[0]);
        // The check uses ends_with because split parts put a "[k of m] " prefix in front of the
        // subject.
        EXPECT_EQ(first.subject.ends_with("Re: Hi"), !delRe) << first.subject;
        EXPECT_EQ(first.text.starts_with("\x01PID"), !makeAno);
      }
    }
  }
}

TEST(MessagePass, UnchangedMessagesAreNeverCopied) {
  struct Case {
    const char* name;
    bool delRe, makeAno;
    int32_t split;
  };
  // At a split size of 1000, every message here is shorter than the limit and must stay whole. The
  // "re: lower" subject is expected to stay in place, so a lower-case marker is not stripped.
  const Case cases[] = {
      {"plain", false, false, -1},
      {"DelRe", true, false, -1},
      {"MakeAno", false, true, -1},
      {"both", true, true, -1},
      {"split, short message", true, true, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRunner run(c.delRe, c.makeAno, c.split);
    std::vector<std::string> packed = {
        EncodeMessage(MessageWithText("AREA:E\r\x01MSGID: 1\rbody\r", "Hello")),
        EncodeMessage(MessageWithText("netmail\r", "re: lower")),
        EncodeMessage(MessageWithText("", "")),
    };
    std::vector<Filed> out = run.Run(packed);
    ASSERT_EQ(out.size(), 3u);
    for (const Filed& f : out) EXPECT_TRUE(f.inPlace);
    // Netmail first, then area E.
    EXPECT_EQ(out[0].bytes, packed[1]);
    EXPECT_EQ(out[1].bytes, packed[2]);
    EXPECT_EQ(out[2].bytes, packed[0]);
    EXPECT_EQ(run.state.messageCount, 3);
  }
}

TEST(MessagePass, ReplyMarkerRemovedFromEveryKindOfMessage) {
  PassRunner run(true, false, -1);
  Message echo = MessageWithText("AREA:E\rbody\r", "Re: Hello");
  Message net = MessageWithText("body", "RE^3:Hi");
  std::vector<Filed> out = run.Run({EncodeMessage(net), EncodeMessage(echo)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].inPlace);
  EXPECT_EQ(out[0].bytes, EncodeMessage(MessageWithText("body", "Hi")));
  EXPECT_EQ(out[1].bytes, EncodeMessage(MessageWithText("AREA:E\rbody\r", "Hello")));
  // Dropping "Re: " makes the message exactly 4 bytes shorter.
  EXPECT_EQ(out[1].bytes.size(), EncodeMessage(echo).size() - 4);
}

TEST(MessagePass, LongPrefixIsCopiedWhole) {
  for (bool makeAno : {false, true}) {
    PassRunner run(true, makeAno, -1);
    Message m = MessageWithText("\x01PID: 1\rbody", "Re: x");
    // The To and From names are longer than 255 bytes, and they must come back byte for byte
    // whatever else the pass changes.
    m.to = std::string(300, 'T');
    m.from = std::string(260, 'F');
    std::vector<Filed> out = run.Run(m);
    ASSERT_EQ(out.size(), 1u);
    Message got = Decode(out[0]);
    EXPECT_EQ(got.to, m.to);
    EXPECT_EQ(got.from, m.from);
    EXPECT_EQ(got.subject, "x");
    EXPECT_EQ(got.text, makeAno ? "body" : m.text);
  }
}

TEST(MessagePass, PidAndTidLeaveTheKludgeHead) {
  struct Case {
    const char* name;
    std::string text;
    std::string after;
  };
  const std::string nul(1, '\0');
  // A PID line below the head, or behind two empty lines, stays. A 0x01 inside an area line with
  // no line end also stays. A kludge line with no line end is removed to the end of the text.
  const Case cases[] = {
      {"echomail, CR", "AREA:E\r\x01MSGID: 1\r\x01PID: p 1\r\x01TID: t 2\rbody\r",
       "AREA:E\r\x01MSGID: 1\rbody\r"},
      {"echomail, CR LF", "AREA:E\r\n\x01MSGID: 1\r\n\x01PID: p\r\n\x01TID: t\r\nbody\r\n",
       "AREA:E\r\n\x01MSGID: 1\r\n" "body\r\n"},
      {"netmail starting with PID", "\x01PID: p\rbody", "body"},
      {"PID below the head stays", "AREA:E\r\x01MSGID: 1\rbody\r\x01PID: p\r",
       "AREA:E\r\x01MSGID: 1\rbody\r\x01PID: p\r"},
      {"PID behind two empty lines stays", "\x01" "A\r\r\r\x01PID: p\r", "\x01" "A\r\r\r\x01PID: p\r"},
      {"words behind the area name", "AREA:ECHO.ONE more words\r\x01PID: p\rbody",
       "AREA:ECHO.ONE more words\rbody"},
      {"empty area name", "AREA: X\r\x01TID: t\rbody", "AREA: X\rbody"},
      {"area line without line end keeps its 0x01", "AREA:E more \x01PID: p",
       "AREA:E more \x01PID: p"},
      {"kludge line without line end", "AREA:E\r\x01TID: t", "AREA:E\r"},
      {"area line alone", "AREA:E", "AREA:E"},
      {"area line alone, long name", "AREA:" + std::string(300, 'n'),
       "AREA:" + std::string(300, 'n')},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRunner run(false, true, -1);
    Message m = MessageWithText(c.text, "Subject");
    std::vector<Filed> out = run.Run(m);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, EncodeMessage(MessageWithText(c.after, "Subject")));
    // A message counts as filed in place exactly when its text came through unchanged.
    EXPECT_EQ(out[0].inPlace, c.text == c.after);
  }
}

TEST(MessagePass, KludgeLinesAreCutWhereTheyLie) {
  struct Case {
    const char* name;
    std::string text;
    std::string after;
    bool copiedWithSubjectKept;  // whether a new top is needed without DELRE
  };
  const Case cases[] = {
      {"one line", "AREA:E\r\x01MSGID: 1\r\x01PID: p\r\x01" "CHRS: c\rbody\r",
       "AREA:E\r\x01MSGID: 1\r\x01" "CHRS: c\rbody\r", false},
      {"two lines that touch", "\x01TID: t\r\n\x01PID: p\r\n\x01MSGID: 1\r\nbody",
       "\x01MSGID: 1\r\nbody", false},
      {"two lines apart", "AREA:E\r\x01PID: p\r\x01" "CHRS: c\r\x01TID: t\r\x01" "A\rbody",
       "AREA:E\r\x01" "CHRS: c\r\x01" "A\rbody", true},
      // Without its PID line, the TID line runs on to the end of the next.
      {"a TID line that runs into the PID line", "\x01TID: t \x01PID: p\r\x01" "A\rbody",
       "body", true},
  };
  for (const Case& c : cases) {
    for (bool delRe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (delRe ? ", DelRe" : ""));
      PassRunner run(delRe, true, -1);
      std::vector<Filed> out = run.Run(MessageWithText(c.text, "Re: Subject"));
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].bytes,
                EncodeMessage(MessageWithText(c.after, delRe ? "Subject" : "Re: Subject")));
      // Each result is expected to be made of two runs of bytes, whichever option set is used.
      EXPECT_EQ(out[0].runs, 2);
      // Bytes are copied whenever DelRe changes the subject, or when the cuts alone cannot give
      // the new text and a new top has to be built.
      EXPECT_EQ(out[0].copied > 0, delRe || c.copiedWithSubjectKept);
      // One treated kludge head is counted per message, with or without DelRe.
      EXPECT_EQ(run.state.treated.kludgeHeads, 1);
    }
  }
}

TEST(MessagePass, ReplyMarkerAndPidGoTogether) {
  PassRunner run(true, true, -1);
  std::vector<Filed> out =
      run.Run(MessageWithText("AREA:E\r\x01PID: p\r\x01MSGID: 1\rbody", "Re: Hi"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, EncodeMessage(MessageWithText("AREA:E\r\x01MSGID: 1\rbody", "Hi")));
}

TEST(MessagePass, OddSubjectsThroughEveryPass) {
  // The subjects are empty, one and two plain letters, "Re:" alone, and a 300-byte subject that
  // starts with "Re: ".
  for (size_t n : {0, 1, 2, 3, 300}) {
    std::string subject = n == 3 ? "Re:" : std::string(n, 'R');
    if (n == 300) subject = "Re: " + std::string(296, 's');
    for (int options = 0; options < 8; ++options) {
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(options));
      bool delRe = options & 1, makeAno = options & 2, split = options & 4;
      PassRunner run(delRe, makeAno, split ? 200 : -1);
      std::string text = "AREA:E\r" + std::string(400, 'b');
      std::vector<Filed> out = run.Run(MessageWithText(text, subject));
      ASSERT_FALSE(out.empty());
      std::string expected = subject;
      // With DelRe, "Re:" alone strips to an empty subject.
      if (delRe && n == 3) expected = "";
      if (delRe && n == 300) expected = std::string(296, 's');
      if (split) {
        // L = 408, O = 7 + 64 + 1, C = 128: three parts.
        ASSERT_EQ(out.size(), 3u);
        // With fewer than 10 parts, a part subject is "[k of m] " followed by at most 62 bytes of
        // the subject.
        EXPECT_EQ(Decode(out[2]).subject, "[3 of 3] " + expected.substr(0, 62));
      } else {
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bytes, EncodeMessage(MessageWithText(text, expected)));
      }
    }
  }
}

// --- Generated messages ----------------------------------------------------

struct KludgeLine {
  std::string name;
  std::string bytes;  // 0x01, name, value, line end
};

// A message made of known pieces, so that what each option must do to it
// can be worked out without the code under test.
struct Generated {
  Message message;
  std::string key;       // its bucket, upper-cased
  std::string stripped;  // the subject without its reply marker
  std::string areaLine;  // with its line ends; empty for netmail
  std::vector<KludgeLine> kludges;
  std::string body;
  std::string closing;

  // The kludge head, without the first PID and TID lines when cleaned, and
  // further without the first MSGID and EID lines for later parts.
  std::string Head(bool cleaned, bool later = false) const {
    std::vector<bool> keep(kludges.size(), true);
    // The lambda drops only the first kept line whose name starts with the prefix. A "PIDX" line
    // therefore counts as a PID line, just as CleanKludgeHead's prefix match treats it.
    auto dropFirst = [&](std::string_view prefix) {
      for (size_t i = 0; i < kludges.size(); ++i) {
        if (keep[i] && kludges[i].name.starts_with(prefix)) {
          keep[i] = false;
          return;
        }
      }
    };
    if (cleaned) {
      dropFirst("PID");
      dropFirst("TID");
    }
    // Later parts of a split message also lose the first MSGID and EID lines, again matched by
    // prefix.
    if (later) {
      dropFirst("MSGID");
      dropFirst("EID");
    }
    std::string head = areaLine;
    for (size_t i = 0; i < kludges.size(); ++i) {
      if (keep[i]) head += kludges[i].bytes;
    }
    return head;
  }
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Pick returns a value from 0 to n-1, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  size_t Between(size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(rng_);
  }
  template <class T>
  T OneOf(const std::vector<T>& v) {
    return v[static_cast<size_t>(Pick(static_cast<int>(v.size())))];
  }

  char Letter() {
    static constexpr std::string_view kChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?:\xe4\xfc";
    return kChars[rng_() % kChars.size()];
  }
  std::string Letters(size_t n) {
    std::string s(n, ' ');
    for (char& c : s) c = Letter();
    return s;
  }
  std::string LineEnd() { return OneOf<std::string>({"\r", "\n", "\r\n"}); }

  // A body of about n bytes that starts with a letter and holds no 0x01,
  // no dash and no zero byte.
  std::string Body(size_t n) {
    std::string b = "B";
    b.reserve(n + 8);
    // Style 0 mixes blanks and line ends, style 1 uses blanks only, style 2 is solid letters, and
    // style 3 adds runs of one to four CRs as empty lines.
    int style = Pick(4);
    while (b.size() < n) {
      auto r = static_cast<int>(rng_() % 100);
      if (style == 2) {
        b += Letter();  // solid: neither blanks nor line ends
      } else if (r < 15) {
        b += ' ';
      } else if (style == 0 && r < 20) {
        b += LineEnd();
      } else if (style == 3 && r < 17) {
        b.append(Between(1, 4), '\r');  // empty lines
      } else {
        b += Letter();
      }
    }
    return b;
  }

  Generated Make(int32_t splitSize) {
    Generated g;
    // Subject: a marker with its known outcome, then a rest that cannot
    // start a marker of its own.
    struct Marker {
      std::string text;
      bool strips;
    };
    // The strips flag records whether the pass must remove the marker. "rE: " must stay. "Re^12:
    // " goes together with both of its spaces.
    const Marker marker = OneOf<Marker>({{"", false}, {"Re: ", true}, {"RE:", true},
                                          {"Re^12:  ", true}, {"rE: ", false},
                                          {"Re:", true}});
    // One subject in ten gets a rest of 62 to 300 bytes, which is longer than the 62 bytes a part
    // subject keeps.
    size_t restSize = Pick(10) == 0 ? Between(62, 300) : Between(0, 40);
    // The rest starts with 'S', so it can never begin a second marker.
    std::string rest = restSize == 0 ? "" : "S" + Letters(restSize - 1);
    g.message.subject = marker.text + rest;
    g.stripped = marker.strips ? rest : g.message.subject;

    // Two messages in five are netmail, with no area line.
    if (Pick(5) < 2) {
      g.key = "*NETMAIL";
    } else {
      // Because "e1" upper-cases to "E1", the two share a bucket. "*NETMAIL" as an area name lands
      // in the netmail bucket. The 300-byte name is cut to kMaxText.
      std::string name = OneOf<std::string>(
          {"E1", "e1", "ECHO.TWO", "*NETMAIL", std::string(300, 'L')});
      g.key = UpperAscii(name).substr(0, kMaxText);
      g.areaLine = "AREA:" + name +
                   OneOf<std::string>({"\r", "\n", "\r\n", "\r\r\n\r"});
    }
    int count = Pick(6);
    for (int i = 0; i < count; ++i) {
      KludgeLine& k = g.kludges.emplace_back();
      k.name = OneOf<std::string>({"MSGID", "PID", "TID", "EID", "REPLY", "CHRS",
                                   "PIDX", "TIDY", "pid", "MSGIDX", "EIDY"});
      k.bytes = "\x01" + k.name + ": " + Letters(Between(0, 20)) + LineEnd();
    }

    // Closings 0 and 5 add nothing here. Case 1 is a Via line. Case 2 is a tear line, an origin
    // and SEEN-BY. Case 3 is a bare tear line with SEEN-BY. Case 4 is a tear line with PATH. Cases
    // 1, 2 and 4 may add zero to two PATH lines.
    int closing = Pick(6);
    std::string origin = " * Origin: Some place (2:5020/" + std::to_string(Pick(999)) + ")";
    std::string trailing;
    for (int i = Pick(3); i > 0; --i) trailing += "\x01PATH: 5020/1 " + Letters(5) + LineEnd();
    switch (closing) {
      case 1: g.closing = "\x01Via 1\r" + trailing; break;
      case 2: g.closing = "--- Tosser 1.0" + LineEnd() + OneOf<std::string>({"", "\r\r"}) +
                          origin + LineEnd() + "SEEN-BY: 5020/1 2" + LineEnd() + trailing;
        break;
      case 3: g.closing = "---" + LineEnd() + "SEEN-BY: 1/2\r"; break;
      case 4: g.closing = "--- x" + LineEnd() + "\x01PATH: 1\r" + trailing; break;
      default: break;  // 0 and 5: the zero byte alone
    }

    // The length of the whole text, often near the split size.
    size_t fixed = g.Head(false).size() + g.closing.size() + 1;
    size_t scale = static_cast<size_t>(std::max(splitSize, 200));
    size_t length;
    // This is the room one part leaves for body bytes, using the same overhead of 64 that
    // CheckPass uses, but with the uncleaned head.
    const int64_t capacity = int64_t{splitSize} - static_cast<int64_t>(fixed + 64);
    int r = Pick(20);
    if (r < 7) {
      size_t target = splitSize > 0 ? static_cast<size_t>(splitSize) : 300;
      length = target + Between(0, 6);
      // The length ends up within three bytes either side of the split size. For example, a split
      // size of 500 gives a length from 497 to 503, straddling the limit where splitting starts.
      length = length > 3 ? length - 3 : 1;
    } else if (r < 14) {
      length = Between(1, 3 * scale);
    } else if (r < 18 || splitSize > 600 || capacity < 100) {
      length = Between(3 * scale, 20 * scale);
    } else {
      // Around 99 parts, the most a message is cut into.
      auto c = static_cast<size_t>(capacity);
      // The body then needs between 97 and 101 parts, straddling the limit of 99 above which a
      // message stays whole.
      length = fixed + 64 + Between(97 * c, 101 * c);
    }
    g.body = Body(length > fixed + 1 ? length - fixed : 1);
    // Closing 5 puts a tear line with no line end at the end of the body.
    if (closing == 5) g.body += "\r--- no line end";
    // Closings 2 to 4 begin with a tear line, so the body must end in a line end for that tear
    // line to start a line.
    if ((closing == 2 || closing == 3 || closing == 4) &&
        g.body.back() != '\r' && g.body.back() != '\n') {
      g.body += LineEnd();
    }
    g.message.text = g.Head(false) + g.body + g.closing;
    return g;
  }

 private:
  std::mt19937 rng_;
};

// Where the pieces of a split message may have come from: every position in
// the body that the slices seen so far can end at (a slice ending in CR may
// stand for a blank turned into a CR, or for an added CR).
std::set<size_t> Consume(const std::string& body, const std::set<size_t>& from,
                         const std::string& slice) {
  std::set<size_t> to;
  for (size_t pos : from) {
    // A position survives only when the whole slice matches the body there. The next position is
    // where the slice ends.
    if (body.compare(pos, slice.size(), slice) == 0 && pos + slice.size() <= body.size()) {
      to.insert(pos + slice.size());
    }
    // A slice ending in CR may stand for an added CR, in which case the body goes on at pos+n, or
    // for a blank turned into a CR, in which case it goes on at pos+n+1. For example, body "ab cd"
    // with slice "ab\r" from 0 reaches positions 2 and 3.
    if (!slice.empty() && slice.back() == '\r') {
      size_t n = slice.size() - 1;
      if (pos + n <= body.size() && body.compare(pos, n, slice, 0, n) == 0) {
        to.insert(pos + n);                                          // added
        if (pos + n < body.size() && body[pos + n] == ' ') to.insert(pos + n + 1);  // blank
      }
    }
  }
  return to;
}

std::string ExpectedPartSubject(const std::string& s, int k, int m) {
  // From 10 parts up, the part number is padded to two digits and the subject keeps 60 bytes
  // instead of 62. For example, k=3 and m=12 give "[03 of 12] " followed by 60 bytes.
  std::string number = m < 10 ? std::to_string(k) : ZeroPadded(k, 2);
  return "[" + number + " of " + std::to_string(m) + "] " + s.substr(0, m < 10 ? 62 : 60);
}

// Checks one packet of generated messages through the pass with the given
// options against what each rule alone says.
// The runner lives across packets, as in a run, so its counters go on.
void CheckPass(PassRunner& run, const std::vector<Generated>& messages, bool delRe,
               bool makeAno, int32_t splitSize) {
  SCOPED_TRACE("DelRe " + std::to_string(delRe) + " MakeAno " + std::to_string(makeAno) +
               " SplitSize " + std::to_string(splitSize));
  const bool split = splitSize != -1;
  run.SetSplitSize(splitSize);
  // A fixed time makes the split line built below match the one the pass writes.
  const LocalTime now{2026, 2, 3, 4, 5, 6, 0};
  run.platform.now = now;
  const int32_t countBefore = run.state.messageCount;
  // Serials continue from the runner's current count, because the runner lives across packets.
  uint32_t serial = run.state.splitSerial;
  std::vector<std::string> packed;
  for (const Generated& g : messages) packed.push_back(EncodeMessage(g.message));
  std::vector<Filed> out = run.Run(packed);
  EXPECT_EQ(run.state.messageCount - countBefore, static_cast<int32_t>(messages.size()));

  // What each message should become, in packet order (serials follow it).
  struct Plan {
    int parts = 0;
    int64_t capacity = 0;
    uint32_t serial = 0;
  };
  std::vector<Plan> plans(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const Generated& g = messages[i];
    // The length includes the terminating zero byte.
    auto length = static_cast<int64_t>(g.message.text.size() + 1);
    // Only the split size -1 turns the option off. Any other negative size can never be reached by
    // a length, so the message stays whole.
    if (!split || length < splitSize) continue;
    // The overhead is the head as the pass leaves it, 64 bytes for the split line, the closing and
    // the zero byte.
    auto overhead = static_cast<int64_t>(g.Head(makeAno).size() + 64 + g.closing.size() + 1);
    int64_t capacity = splitSize - overhead;
    if (capacity < 100) continue;
    // The part count rounds up. For example, a length of 1000 and an overhead of 200 at a split
    // size of 500 give a capacity of 300 and ceil(800/300) = 3 parts.
    int64_t parts = (length - overhead + capacity - 1) / capacity;
    if (parts > 99) continue;
    // Serials are handed out in packet order, and only to messages that are actually split.
    plans[i] = {static_cast<int>(parts), capacity, ++serial};
  }
  EXPECT_EQ(run.state.splitSerial, serial);

  std::vector<size_t> order(messages.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Filed messages follow the bucket key. Messages with the same key keep their packet order,
  // which stable_sort preserves.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return messages[a].key < messages[b].key;
  });

  size_t at = 0;
  for (size_t i : order) {
    const Generated& g = messages[i];
    const Plan& plan = plans[i];
    const std::string subject = delRe ? g.stripped : g.message.subject;
    const std::string firstHead = g.Head(makeAno);
    if (plan.parts == 0) {
      ASSERT_LT(at, out.size());
      Message expected = g.message;
      expected.subject = subject;
      expected.text = firstHead + g.body + g.closing;
      EXPECT_EQ(out[at].bytes, EncodeMessage(expected));
      // A whole message is filed in place only if neither its subject nor its head changed.
      EXPECT_EQ(out[at].inPlace,
                subject == g.message.subject && firstHead == g.Head(false));
      ++at;
      continue;
    }
    ASSERT_LE(at + static_cast<size_t>(plan.parts), out.size());
    // The prefix is the 34 fixed bytes plus To and From with their zero bytes. Every part must
    // begin with exactly these bytes.
    const std::string prefix = packed[i].substr(
        0, 34 + g.message.to.size() + 1 + g.message.from.size() + 1);
    const std::string laterHead = g.Head(makeAno, true);
    // The line is built once, and SetSplitLinePart puts in each part's number as the loop goes on.
    std::string line = BuildSplitLine(now, 100, 7, plan.serial, plan.parts);
    size_t longestRun = 0;
    // This finds the longest run of CR and LF bytes in the body, which bounds how far a part may
    // run past its capacity.
    for (size_t p = 0, run0 = 0; p < g.body.size(); ++p) {
      run0 = (g.body[p] == '\r' || g.body[p] == '\n') ? run0 + 1 : 0;
      longestRun = std::max(longestRun, run0);
    }
    // The set holds every body position that the slices seen so far could end at, starting from 0.
    std::set<size_t> reached = {0};
    // Once a slice before the last falls more than 99 bytes short of the capacity, the body is
    // taken as used up. Every later slice must then be empty.
    bool exhausted = false;
    for (int k = 1; k <= plan.parts; ++k) {
      SCOPED_TRACE("part " + std::to_string(k) + " of " + std::to_string(plan.parts));
      const Filed& f = out[at++];
      EXPECT_FALSE(f.inPlace);
      EXPECT_EQ(f.bytes.substr(0, prefix.size()), prefix);
      Message got = Decode(f);
      EXPECT_EQ(got.subject, ExpectedPartSubject(subject, k, plan.parts));
      // The first part carries the head as the pass leaves it. Later parts also lose the first
      // MSGID and EID lines.
      const std::string& head = k == 1 ? firstHead : laterHead;
      ASSERT_TRUE(got.text.starts_with(head));
      SetSplitLinePart(line, k);
      ASSERT_EQ(got.text.substr(head.size(), line.size()), line);
      ASSERT_TRUE(got.text.ends_with(g.closing));
      // The slice lies between the split line and the closing.
      size_t sliceStart = head.size() + line.size();
      ASSERT_GE(got.text.size(), sliceStart + g.closing.size());
      std::string slice =
          got.text.substr(sliceStart, got.text.size() - sliceStart - g.closing.size());
      if (k < plan.parts) {
        EXPECT_LE(static_cast<int64_t>(slice.size()),
                  plan.capacity + 1 + static_cast<int64_t>(longestRun));
        if (exhausted) {
          EXPECT_EQ(slice, "");
        }
        if (static_cast<int64_t>(slice.size()) < plan.capacity - 99) exhausted = true;
      } else if (exhausted) {
        EXPECT_EQ(slice, "");
      }
      reached = Consume(g.body, reached, slice);
      ASSERT_FALSE(reached.empty()) << "slice does not continue the body";
    }
    // The slices must make up the whole body, so the set has to reach its end.
    EXPECT_TRUE(reached.contains(g.body.size())) << "the slices do not make up the body";
  }
  // Nothing may be filed beyond the expected messages and parts.
  EXPECT_EQ(at, out.size());

  // Each filed message is one whole packed message ending in one zero byte.
  for (const Filed& f : out) {
    // Two zero bytes close the packet body, and ScanPacketBody gives -1 when it reads the whole
    // body.
    std::string bytes = f.bytes + std::string(2, '\0');
    std::vector<MessageSpan> spans;
    ASSERT_EQ(ScanPacketBody({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                             spans),
              -1);
    ASSERT_EQ(spans.size(), 1u);
    // The text must end in the message's last byte, so exactly one zero byte closes it.
    EXPECT_EQ(spans[0].textEnd + 1, f.bytes.size());
  }
}

TEST(MessagePassProperty, GeneratedMessagesUnderEveryOption) {
  std::vector<std::unique_ptr<PassRunner>> runners;
  for (int options = 0; options < 8; ++options) {
    // There is one runner per option set. Those with the split option start at 0, and CheckPass
    // sets each packet's real size.
    runners.push_back(std::make_unique<PassRunner>(options & 1, options & 2,
                                                   (options & 4) ? 0 : -1));
  }
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    int32_t splitSize;
    // Fifteen in twenty split sizes are typical (150 to 1500), two are below 150, two are negative
    // and one is large (1500 to 6000).
    int r = gen.Pick(20);
    if (r < 15) {
      splitSize = static_cast<int32_t>(gen.Between(150, 1500));
    } else if (r < 17) {
      splitSize = static_cast<int32_t>(gen.Between(0, 149));
    } else if (r < 19) {
      splitSize = -static_cast<int32_t>(gen.Between(2, 50));
    } else {
      splitSize = static_cast<int32_t>(gen.Between(1500, 6000));
    }
    std::vector<Generated> messages;
    // Each packet holds one to three messages, and every option set runs over the same packet.
    for (int n = 1 + gen.Pick(3); n > 0; --n) messages.push_back(gen.Make(splitSize));
    for (int options = 0; options < 8; ++options) {
      runners[static_cast<size_t>(options)]->Forget();
      CheckPass(*runners[static_cast<size_t>(options)], messages, options & 1, options & 2,
                (options & 4) ? splitSize : -1);
      // The test stops at the first failure so that one fault is not repeated across the remaining
      // seeds.
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace mivra
