// The lines of the packets a run reads are held and written in a few large
// writes: all of them are on the console and in the log before the run
// changes anything on the disk, and before the line of a stop or of memory
// running out, however the reading ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "run/exit_codes.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/sort_fixture.h"

namespace mivra {
namespace {

class ReadingLines : public test::SortFixture {
 protected:
  void SetUp() override {
    SortFixture::SetUp();
    inbound_ = test::MakeInbound(3, 9, 64 << 10, 7);
    test::PutInbound(inbound_, inbound());
    for (const test::InboundFile& file : inbound_.files) packets_.push_back(file.name);
  }
  // Whether the operation is the opening of a packet of the inbound.
  bool OpensPacket(Op op, const std::string& path) const {
    std::string name = std::filesystem::path(path).filename().string();
    return op == Op::kOpenRead &&
           std::find(packets_.begin(), packets_.end(), name) != packets_.end();
  }

  test::Inbound inbound_;
  std::vector<std::string> packets_;
};

TEST_F(ReadingLines, AllAreOutInOneAppendBeforeTheDiskChanges) {
  int opened = 0;
  int appendsWhileReading = 0;
  bool changed = false;
  std::string logThen;
  std::string consoleThen;
  platform.fail = [&](Op op, const std::string& path) {
    if (OpensPacket(op, path)) ++opened;
    if (op == Op::kAppend && opened > 0 && opened < 9) ++appendsWhileReading;
    bool changes = op == Op::kCreateNew || op == Op::kCreate || op == Op::kRename ||
                   op == Op::kMakeDir || op == Op::kUnlink || op == Op::kMakeRemovable;
    if (opened > 0 && changes && !changed) {
      changed = true;
      logThen = Log();
      consoleThen = platform.console;
    }
    return false;
  };
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(opened, 9);
  EXPECT_EQ(appendsWhileReading, 0);
  ASSERT_TRUE(changed);
  for (const std::string& name : packets_) {
    EXPECT_NE(logThen.find("MVRA " + name + " "), std::string::npos) << name << "\n" << logThen;
    EXPECT_NE(consoleThen.find(name + " "), std::string::npos) << name << "\n" << consoleThen;
  }
  test::Audit audit = test::AuditDirectory(inbound(), inbound_);
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
}

// A stop asked for while the third packet is read, and memory running out
// when it is opened: the lines of the packets before it come out before
// the line that says why the run ends.
TEST_F(ReadingLines, AreOutBeforeTheLineOfAStopOrOfMemoryRunningOut) {
  struct Case {
    bool stop;  // else memory runs out
    int exitCode;
    std::string line;
  } cases[] = {
      {true, kExitStopped, "stopped by a signal"},
      {false, kExitOutOfMemory, "out of memory: packets not yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(logPath());
    platform.console.clear();
    platform.journal.clear();
    platform.stopRequested = false;
    std::vector<std::string> taken;
    platform.fail = [&](Op op, const std::string& path) {
      if (!OpensPacket(op, path)) return false;
      if (taken.size() == 2 && !c.stop) throw std::bad_alloc();
      taken.push_back(std::filesystem::path(path).filename().string());
      if (taken.size() == 3) platform.stopRequested = true;
      return false;
    };
    EXPECT_EQ(Run(), c.exitCode);
    ASSERT_EQ(taken.size(), c.stop ? 3u : 2u);
    const std::string log = Log();
    const std::string& console = platform.console;
    size_t logEnd = log.find(c.line);
    size_t consoleEnd = console.find(c.line);
    ASSERT_NE(logEnd, std::string::npos) << log;
    ASSERT_NE(consoleEnd, std::string::npos) << console;
    for (const std::string& name : taken) {
      EXPECT_LT(log.find("MVRA " + name + " "), logEnd) << name << "\n" << log;
      EXPECT_LT(console.find(name + " "), consoleEnd) << name << "\n" << console;
    }
    test::Audit audit = test::AuditDirectory(inbound(), inbound_);
    EXPECT_TRUE(audit.Sound()) << audit.Summary();
    EXPECT_EQ(audit.oldPackets, 9);
  }
}

}  // namespace
}  // namespace mivra
