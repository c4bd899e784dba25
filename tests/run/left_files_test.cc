// Files that a run lists and does not take, and that have lain in the
// inbound for more than a day, are named in one '!' line before the
// statistics; the dry run prints the same line, and the exit code stays.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/exit_codes.h"
#include "run/left_files.h"
#include "run/program.h"
#include "sorting/packet_header.h"
#include "tests/util/bundle_maker.h"
#include "tests/util/sort_fixture.h"
#include "tests/util/temp_dir.h"
#include "unpacking/archive_reader.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using tools::BuildPacket;
using tools::MakeHeader;
using tools::MessageWithText;

constexpr int64_t kDay = 86400;
constexpr int64_t kNs = 1000000000;

// The wording, what is old enough, and which file is the oldest, for a run
// that started at `start`.
TEST(WaitedTooLongLine, WordingAgesAndTheOldest) {
  constexpr int64_t start = 1797947130;
  // A modification time `seconds` before the start, and `ns` more.
  auto at = [](int64_t seconds, int64_t ns = 0) { return (start - seconds) * kNs + ns; };
  struct Case {
    const char* what;
    std::vector<LeftFile> left;
    const char* line;  // nullptr: no line
  };
  const Case cases[] = {
      {"nothing left", {}, nullptr},
      {"fresh files", {{"a.pkt", at(60)}, {"b.pkt", at(kDay - 1)}}, nullptr},
      {"exactly a day is not more", {{"a.pkt", at(kDay)}}, nullptr},
      {"the fraction of the file's time is dropped",
       {{"a.pkt", at(kDay, kNs - 1)}, {"b.pkt", at(kDay + 1, kNs / 2)}},
       "1 file, the oldest b.pkt (1 day)"},
      {"days are rounded down",
       {{"a.pkt", at(2 * kDay + kDay - 1)}},
       "1 file, the oldest a.pkt (2 days)"},
      {"the oldest of several, fresh ones not counted",
       {{"a.pkt", at(2 * kDay + 5)}, {"b.mo0", at(9 * kDay)}, {"c.pkt", at(60)},
        {"d.pkt", at(3 * kDay)}},
       "3 files, the oldest b.mo0 (9 days)"},
      {"ties within a second go to the first in order",
       {{"x.pkt", at(5 * kDay, kNs / 2)}, {"y.pkt", at(5 * kDay, 0)}},
       "2 files, the oldest x.pkt (5 days)"},
      {"a name is shown escaped", {{"a\x01.pkt", at(kDay + 1)}},
       "1 file, the oldest a\\x01.pkt (1 day)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> line = WaitedTooLongLine(c.left, start);
    if (c.line == nullptr) {
      EXPECT_FALSE(line.has_value()) << *line;
    } else {
      EXPECT_EQ(line, "Left in the inbound for more than a day: " + std::string(c.line));
    }
  }
}

class LeftFiles : public test::SortFixture {
 protected:
  void SetUp() override {
    SortFixture::SetUp();
    // The clock stands still at the test's start; the files' times are set
    // from it.
    start_ = static_cast<int64_t>(std::time(nullptr));
    platform.now.epochSeconds = start_;
  }

  // Gives the entry a modification time `age` seconds before the run.
  void Age(const std::string& name, int64_t age) {
    test::SetModifiedTime(inbound() / name,
                          std::chrono::sys_seconds{std::chrono::seconds(start_ - age)});
  }
  void PutAged(const std::string& name, const std::string& bytes, int64_t age) {
    Put(name, bytes);
    Age(name, age);
  }

  // The console of a dry run.
  std::string Check() {
    test::ScopedChdir here(dir.path());
    platform.console.clear();
    EXPECT_EQ(RunProgram(platform, RunMode::kCheck), kExitOk);
    return platform.console;
  }

  static std::string Packet(const PacketHeader& header, const std::string& text) {
    return BuildPacket(header, {MessageWithText(text)});
  }
  static PacketHeader Header() { return MakeHeader({9, 999, 1, 0}, {9, 999, 2, 0}); }

  int64_t start_ = 0;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every packet of the listing that is not taken counts, whatever the
// reason; what is taken, fresh, or no packet file does not.
TEST_F(LeftFiles, PacketsNotTakenWhateverTheReason) {
  PutAged("00000001.pkt", Packet(Header(), "taken"), 3 * kDay);
  PacketHeader handled = Header();
  handled.baud = kHandledMarker;
  PutAged("00000002.pkt", Packet(handled, "waits for the tosser"), 9 * kDay + 60);
  std::string damaged = Packet(Header(), "cut short");
  damaged.resize(damaged.size() - 5);
  PutAged("00000003.pkt", damaged, 2 * kDay);
  PutAged("00000004.PKT", "tiny", 5 * kDay);
  tools::Message overlong = MessageWithText("x");
  overlong.subject = std::string(80, 's');
  PutAged("00000005.pkt", BuildPacket(Header(), {overlong}), kDay / 2);
  fs::create_directory(inbound() / "00000006.pkt");
  Age("00000006.pkt", 20 * kDay);
  PutAged("notes.txt", "not mail", 30 * kDay);
  const std::string line = "Left in the inbound for more than a day: 3 files, the oldest "
                           "00000002.pkt (9 days)";

  EXPECT_TRUE(Has(Check(), "\n" + line + "\n")) << platform.console;
  EXPECT_EQ(Run(), kExitOk);
  // After the deletes (the taken packet is gone), before the statistics.
  EXPECT_TRUE(Has(platform.console, "\n" + line + "\nTimer.: ")) << platform.console;
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA Left in the inbound for more than a day: 3 "
                         "files, the\r\n! 22 Dec 13:45:30 MVRA oldest 00000002.pkt (9 days)\r\n"))
      << Log();
  EXPECT_FALSE(fs::exists(inbound() / "00000001.pkt"));

  // Once only fresh files are left, no line.
  for (const char* name : {"00000002.pkt", "00000003.pkt", "00000004.PKT"}) Age(name, 60);
  fs::remove(logPath());
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_FALSE(Has(Log(), "Left in the inbound")) << Log();
}

// With UNPACK the bundles that are not unpacked count too, before the
// packets in the run's order (by time, then name); an unpacked bundle does
// not. Without UNPACK bundles are not looked at.
TEST_F(LeftFiles, BundlesNotUnpackedWithUnpack) {
  if (!CanReadArchives()) GTEST_SKIP() << "this build cannot unpack";
  const std::string good = Packet(Header(), "in a bundle");
  PutAged("0000fff1.mo0", test::MakeZip({{"a.pkt", good}}), 10 * kDay);
  PutAged("0000fff2.tu0", test::MakeZip({{"a.pkt", good}, {"d/", "", 0, 040755}}), 4 * kDay);
  PutAged("0000fff0.we0", "not an archive", 4 * kDay);
  PacketHeader handled = Header();
  handled.baud = kHandledMarker;
  PutAged("00000000.pkt", Packet(handled, "same age"), 4 * kDay);

  Config("");
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_TRUE(Has(platform.console, "\nLeft in the inbound for more than a day: 1 file, the "
                                    "oldest 00000000.pkt (4 days)\n"))
      << platform.console;

  Config("UNPACK\n");
  const std::string line = "Left in the inbound for more than a day: 3 files, the oldest "
                           "0000fff0.we0 (4 days)";
  EXPECT_TRUE(Has(Check(), "\n" + line + "\n")) << platform.console;
  platform.console.clear();
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_FALSE(fs::exists(inbound() / "0000fff1.mo0")) << Log();
  EXPECT_TRUE(Has(platform.console, "\n" + line + "\nTimer.: ")) << platform.console;
}

// The exit code of a run that could not do everything stays what it was.
TEST_F(LeftFiles, ExitCodeIsUnchanged) {
  PutAged("00000001.pkt", Packet(Header(), "cannot be written"), 60);
  PutAged("00000002.pkt", "tiny", 3 * kDay);
  platform.fail = [](Op op, const std::string&) { return op == Op::kCreateNew; };
  EXPECT_EQ(Run(), kExitWriteFailed);
  // The packet whose new packet failed was taken: only the other counts.
  EXPECT_TRUE(Has(platform.console, "\nLeft in the inbound for more than a day: 1 file, the "
                                    "oldest 00000002.pkt (3 days)\nTimer.: "))
      << platform.console;
}

}  // namespace
}  // namespace mivra
