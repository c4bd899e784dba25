#include "support/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

// FakePlatform's clock stands at 16 Dec 2026 13:45:30.
constexpr char kPrefix[] = "  16 Dec 13:45:30 MVRA ";
constexpr char kErrorPrefix[] = "! 16 Dec 13:45:30 MVRA ";

class LogTest : public ::testing::Test {
 protected:
  LogTest() : path_(dir_.Path("MIVRA.LOG")), log_(platform_) {}

  // The log's bytes behind the empty line that Open writes.
  std::string Written() {
    std::string all = test::ReadFile(path_);
    EXPECT_EQ(all.substr(0, 2), "\r\n");
    return all.substr(2);
  }

  test::TempDir dir_;
  std::string path_;
  FakePlatform platform_;
  TLog log_;
};

TEST_F(LogTest, AppendsToExistingLogAfterAnEmptyLine) {
  test::WriteFile(path_, "other tool\r\n");
  ASSERT_TRUE(log_.Open(path_, "MVRA"));
  log_.WriteLine("0000abcd.PKT", kLevelNormal);
  log_.WriteLine("Filesize: 5", kLevelError);
  log_.Close();
  EXPECT_EQ(test::ReadFile(path_), std::string("other tool\r\n\r\n") + kPrefix +
                                       "0000abcd.PKT\r\n" + kErrorPrefix +
                                       "Filesize: 5\r\n");
  EXPECT_EQ(platform_.console, "0000abcd.PKT\nFilesize: 5\n");
}

TEST_F(LogTest, CreatesMissingLog) {
  ASSERT_TRUE(log_.Open(path_, "MVRA"));
  log_.WriteLine("", kLevelNormal);
  EXPECT_EQ(test::ReadFile(path_), std::string("\r\n") + kPrefix + "\r\n");
  EXPECT_EQ(platform_.console, "\n");
}

TEST_F(LogTest, CutsAtFirstEofMarkInLast128Bytes) {
  const std::string body(200, 'x');
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"old\r\n\x1A", "old\r\n"},
      {"old\r\n\x1A"
       "middle\x1A"
       "end",
       "old\r\n"},
      {"\x1A", ""},
      {"\x1A\x1A\x1A", ""},
      // A mark further back than 128 bytes is left alone.
      {"\x1A" + body, "\x1A" + body},
      {"\x1A" + body + "\x1A", "\x1A" + body},
      {body.substr(0, 127) + "\x1A" + body.substr(0, 127), body.substr(0, 127)},
      {"plain\r\n", "plain\r\n"},
  };
  for (const Case& c : cases) {
    test::WriteFile(path_, c.before);
    TLog log(platform_);
    ASSERT_TRUE(log.Open(path_, "MVRA"));
    log.Close();
    EXPECT_EQ(test::ReadFile(path_), c.after + "\r\n") << c.before.size();
  }
}

TEST_F(LogTest, OpenFailsWithoutCreatingAnything) {
  std::string missing = dir_.Path("no/such/dir/MIVRA.LOG");
  EXPECT_FALSE(log_.Open(missing, "MVRA"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("no")));

  platform_.fail = [](Op op, const std::string&) {
    return op == Op::kOpenAppend;
  };
  EXPECT_FALSE(log_.Open(path_, "MVRA"));
  EXPECT_FALSE(std::filesystem::exists(path_));

  // Nothing to write to: the console alone gets the line.
  log_.WriteLine("Log couldn't be started", kLevelError);
  EXPECT_EQ(platform_.console, "Log couldn't be started\n");
}

TEST_F(LogTest, WrapsAtLastBlankOrCutsHard) {
  std::string a56(56, 'a');
  std::string seventy = std::string(49, 'b') + " " + std::string(20, 'c');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {a56, {a56}},
      {a56 + "z", {a56, "z"}},
      {seventy, {std::string(49, 'b'), std::string(20, 'c')}},
      {std::string(60, 'd'), {std::string(56, 'd'), "dddd"}},
      // The blank ending the window is dropped; one just past it is not
      // in the window.
      {std::string(55, 'e') + " f", {std::string(55, 'e'), "f"}},
      {a56 + " g", {a56, " g"}},
      // Only the last blank of the window counts, and the rest wraps on.
      {"one two " + std::string(50, 'h') + " " + std::string(60, 'i'),
       {"one two", std::string(50, 'h'), std::string(56, 'i'), "iiii"}},
      {" " + std::string(60, 'j'), {"", std::string(56, 'j'), "jjjj"}},
  };
  for (const Case& c : cases) {
    test::WriteFile(path_, "");
    TLog log(platform_);
    ASSERT_TRUE(log.Open(path_, "MVRA"));
    log.WriteLine(c.text, kLevelNormal);
    std::string expected = "\r\n";
    for (const std::string& line : c.lines) expected += kPrefix + line + "\r\n";
    EXPECT_EQ(test::ReadFile(path_), expected) << c.text;
  }
  // The console is never wrapped.
  EXPECT_NE(platform_.console.find(seventy + "\n"), std::string::npos);
}

TEST_F(LogTest, SplitsAtLineBreaks) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\r\ntwo", {"one", "two"}},
      {"one\n\rtwo", {"one", "two"}},
      {"one\r\rtwo", {"one", "", "two"}},
      {"one\n\ntwo", {"one", "", "two"}},
      {"one\r\n\r\ntwo", {"one", "", "two"}},
      {"one\r", {"one", ""}},
      {"\n", {"", ""}},
  };
  for (const Case& c : cases) {
    test::WriteFile(path_, "");
    TLog log(platform_);
    ASSERT_TRUE(log.Open(path_, "MVRA"));
    log.WriteLine(c.text, kLevelNormal);
    std::string expected = "\r\n";
    for (const std::string& line : c.lines) expected += kPrefix + line + "\r\n";
    EXPECT_EQ(test::ReadFile(path_), expected);
  }
  EXPECT_EQ(platform_.console.substr(0, 9), "one\r\ntwo\n");
}

// A long file name must not push what happened to it off the line: the
// text wraps whole, and only a word that no log text could hold is cut.
TEST_F(LogTest, LongTextWrapsWholeAndOnlyAnOverlongWordIsCut) {
  const std::string name = std::string(251, 'n') + ".PKT";  // the longest name
  const std::string over(300, 'w');
  struct Case {
    std::string text;
    std::string shown;  // on the console; the log holds it wrapped
  } cases[] = {
      {name + " is damaged at offset 58", name + " is damaged at offset 58"},
      {name + " can't be deleted\r\nreason: Permission denied",
       name + " can't be deleted\r\nreason: Permission denied"},
      {over + " can't be opened", over.substr(0, 255) + " can't be opened"},
      {"a " + over + "\n" + over, "a " + over.substr(0, 255) + "\n" + over.substr(0, 255)},
  };
  for (const Case& c : cases) {
    test::WriteFile(path_, "");
    platform_.console.clear();
    TLog log(platform_);
    ASSERT_TRUE(log.Open(path_, "MVRA"));
    log.WriteLine(c.text, kLevelError);
    EXPECT_EQ(platform_.console, c.shown + "\n");
    // Joined again, the physical lines give the shown text: nothing of it
    // was dropped but the blanks where the lines wrap.
    std::string log_text = test::ReadFile(path_).substr(2), joined;
    for (size_t at = 0; at < log_text.size();) {
      size_t end = log_text.find("\r\n", at);
      ASSERT_EQ(log_text.substr(at, 23), kErrorPrefix);
      joined += log_text.substr(at + 23, end - at - 23);
      at = end + 2;
    }
    std::string expected;
    for (char ch : c.shown) {
      if (ch != ' ' && ch != '\r' && ch != '\n') expected += ch;
    }
    std::erase(joined, ' ');
    EXPECT_EQ(joined, expected) << c.text.substr(250);
  }
}

TEST_F(LogTest, StampsUseTwoDigitsAndEnglishMonths) {
  platform_.now = LocalTime{2027, 5, 3, 7, 8, 9, 0};
  ASSERT_TRUE(log_.Open(path_, "ABCDEFG"));
  log_.WriteLine("x", kLevelNormal);
  EXPECT_EQ(Written(), "  03 May 07:08:09 ABCDEFG x\r\n");
}

// A clock that moves on one second with every reading.
class TickingPlatform : public FakePlatform {
 public:
  LocalTime Now() override {
    LocalTime t = now;
    ++now.second;
    return t;
  }
};

TEST(LogClockTest, EveryPhysicalLineReadsTheClock) {
  test::TempDir dir;
  TickingPlatform platform;
  platform.now = LocalTime{2026, 1, 2, 3, 4, 10, 0};
  TLog log(platform);
  ASSERT_TRUE(log.Open(dir.Path("L"), "MVRA"));
  log.WriteLine(std::string(60, 'n') + "\r\nend", kLevelNormal);
  EXPECT_EQ(test::ReadFile(dir.Path("L")),
            "\r\n  02 Jan 03:04:10 MVRA " + std::string(56, 'n') +
                "\r\n  02 Jan 03:04:11 MVRA nnnn\r\n"
                "  02 Jan 03:04:12 MVRA end\r\n");
}

TEST_F(LogTest, EachWriteLineIsOneAppendAndOnDiskAtReturn) {
  int appends = 0;
  platform_.fail = [&](Op op, const std::string&) {
    if (op == Op::kAppend) ++appends;
    return false;
  };
  ASSERT_TRUE(log_.Open(path_, "MVRA"));
  EXPECT_EQ(appends, 1);
  log_.WriteLine(std::string(120, 'p') + "\nq", kLevelNormal);
  EXPECT_EQ(appends, 2);
  EXPECT_EQ(Written().size(), 4 * (23 + 2) + 120u + 1u);
  log_.WriteLine("r", kLevelNormal);
  EXPECT_EQ(appends, 3);
  EXPECT_EQ(Written().substr(Written().size() - 26),
            std::string(kPrefix) + "r\r\n");
}

TEST_F(LogTest, FailedAppendsAreIgnored) {
  ASSERT_TRUE(log_.Open(path_, "MVRA"));
  platform_.fail = [](Op op, const std::string&) {
    return op == Op::kAppend;
  };
  log_.WriteLine("lost", kLevelNormal);
  platform_.fail = nullptr;
  log_.WriteLine("kept", kLevelNormal);
  EXPECT_EQ(Written(), std::string(kPrefix) + "kept\r\n");
  EXPECT_EQ(platform_.console, "lost\nkept\n");
}

TEST_F(LogTest, CloseReleasesTheFile) {
  ASSERT_TRUE(log_.Open(path_, "MVRA"));
  log_.WriteLine("before", kLevelNormal);
  log_.Close();
  log_.WriteLine("after", kLevelNormal);
  EXPECT_EQ(Written(), std::string(kPrefix) + "before\r\n");
  EXPECT_EQ(platform_.console, "before\nafter\n");
}

// What a log said, and where each of its writes began.
struct Said {
  std::string file;
  std::string console;
  std::vector<size_t> fileCuts;     // the file's size before each append
  std::vector<size_t> consoleCuts;  // the console's size before each write
};

// A clock that moves on a second every 50 readings, and a console that
// notes where each write begins.
class NotingPlatform : public FakePlatform {
 public:
  LocalTime Now() override {
    LocalTime t = now;
    t.second = readings_++ / 50 % 60;
    return t;
  }
  void ConsoleWrite(std::string_view bytes) override {
    cuts.push_back(console.size());
    FakePlatform::ConsoleWrite(bytes);
  }
  std::vector<size_t> cuts;

 private:
  int readings_ = 0;
};

// Messages of every shape the log knows: short, wrapped, broken into
// lines, an empty one, one with a word that is cut; both levels.
std::vector<std::string> ManyMessages() {
  std::vector<std::string> messages;
  for (int i = 0; i < 2000; ++i) {
    std::string n = std::to_string(i);
    switch (i % 5) {
      case 0: messages.push_back(n + ".PKT from 2:5020/1 to 2:5020/2"); break;
      case 1: messages.push_back(n + " " + std::string(50, 'w') + " " + std::string(70, 'x')); break;
      case 2: messages.push_back(n + ".PKT can't be read\r\nreason: Permission denied"); break;
      case 3: messages.push_back(""); break;
      case 4: messages.push_back(std::string(300, 'l') + n); break;
    }
  }
  return messages;
}

Said Say(const std::vector<std::string>& messages, bool held, bool withFile) {
  test::TempDir dir;
  const std::string path = dir.Path("MIVRA.LOG");
  NotingPlatform platform;
  Said said;
  platform.fail = [&](Op op, const std::string&) {
    if (op == Op::kAppend && std::filesystem::exists(path)) {
      said.fileCuts.push_back(std::filesystem::file_size(path));
    }
    return false;
  };
  {
    TLog log(platform);
    if (withFile) {
      EXPECT_TRUE(log.Open(path, "MVRA"));
    }
    std::optional<HeldLines> holding;
    if (held) holding.emplace(log);
    for (size_t i = 0; i < messages.size(); ++i) {
      log.WriteLine(messages[i], i % 3 == 0 ? kLevelError : kLevelNormal);
    }
  }
  if (withFile) said.file = test::ReadFile(path);
  said.console = platform.console;
  said.consoleCuts = platform.cuts;
  return said;
}

// Held, the console and the file get the same bytes as without holding,
// stamps included, in a few writes of whole messages each.
TEST(HeldLinesTest, SameBytesInFewWritesOfWholeMessages) {
  const std::vector<std::string> messages = ManyMessages();
  for (bool withFile : {true, false}) {
    SCOPED_TRACE(withFile ? "with a file" : "console alone");
    Said plain = Say(messages, false, withFile);
    Said held = Say(messages, true, withFile);
    ASSERT_EQ(held.file, plain.file);
    ASSERT_EQ(held.console, plain.console);
    ASSERT_GT(plain.console.size(), 2 * kHeldLogBytes);
    // Both are written whenever either holds enough.
    const size_t writes = std::max(plain.console.size(), plain.file.size()) / kHeldLogBytes + 2;

    struct Channel {
      const char* name;
      std::vector<size_t> plainCuts, heldCuts;
      size_t size;
    } channels[] = {{"console", plain.consoleCuts, held.consoleCuts, plain.console.size()},
                    {"file", plain.fileCuts, held.fileCuts, plain.file.size()}};
    for (Channel& c : channels) {
      if (c.size == 0) continue;
      c.plainCuts.push_back(c.size);
      c.heldCuts.push_back(c.size);
      // Each held write begins and ends where a message did (the file's
      // first write is the empty line of Open).
      for (size_t cut : c.heldCuts) {
        EXPECT_TRUE(std::binary_search(c.plainCuts.begin(), c.plainCuts.end(), cut))
            << c.name << " cut at " << cut;
      }
      // Written when the bound was reached, and not before.
      EXPECT_LE(c.heldCuts.size(), writes + 1) << c.name;
      for (size_t i = 1; i < c.heldCuts.size(); ++i) {
        EXPECT_LT(c.heldCuts[i] - c.heldCuts[i - 1], kHeldLogBytes + 2000) << c.name;
      }
    }
  }
}

TEST_F(LogTest, HeldLinesWaitForTheEndOfTheHolding) {
  ASSERT_TRUE(log_.Open(path_, "MVRA"));
  {
    HeldLines held(log_);
    log_.WriteLine("held", kLevelNormal);
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(platform_.console, "");
  }
  EXPECT_EQ(Written(), std::string(kPrefix) + "held\r\n");
  EXPECT_EQ(platform_.console, "held\n");
  // Past the holding, each line is out at once again.
  log_.WriteLine("at once", kLevelNormal);
  EXPECT_EQ(Written(), std::string(kPrefix) + "held\r\n" + kPrefix + "at once\r\n");
  EXPECT_EQ(platform_.console, "held\nat once\n");
}

// Memory that runs out while a held message is made takes that message
// back out of the file's lines: what is written is whole messages only.
TEST(HeldLinesTest, AMessageThatFailsHalfMadeIsNotWritten) {
  class FailingClock : public FakePlatform {
   public:
    LocalTime Now() override {
      if (++readings == failAt) throw std::bad_alloc();
      return now;
    }
    int readings = 0;
    int failAt = 0;
  } platform;
  test::TempDir dir;
  TLog log(platform);
  ASSERT_TRUE(log.Open(dir.Path("L"), "MVRA"));
  {
    HeldLines held(log);
    log.WriteLine("whole", kLevelNormal);
    platform.failAt = platform.readings + 2;  // the stamp of its second line
    EXPECT_THROW(log.WriteLine("first\nsecond", kLevelNormal), std::bad_alloc);
  }
  EXPECT_EQ(test::ReadFile(dir.Path("L")), std::string("\r\n") + kPrefix + "whole\r\n");
  // As without holding: the console had shown the message already.
  EXPECT_EQ(platform.console, "whole\nfirst\nsecond\n");
}

}  // namespace
}  // namespace mivra
