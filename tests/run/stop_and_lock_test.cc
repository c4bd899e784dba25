// A stop asked for by a signal, and another run holding the inbound, on the
// platform double: a stop is seen only between packets (taking) and between
// new packets (writing), and leaves every input whose messages are not in a
// finished new packet; a busy inbound is waited for a bounded time and then
// left untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run/inbound_lock.h"
#include "run/program.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/sort_fixture.h"

namespace mivra {
namespace {

using test::Audit;

class StopAndLock : public test::SortFixture {
 protected:
  void SetUp() override {
    SortFixture::SetUp();
    inbound_ = test::MakeInbound(3, 9, 64 << 10, 7);
    test::PutInbound(inbound_, inbound());
  }
  Audit Check() { return test::AuditDirectory(inbound(), inbound_); }
  size_t Count(Op op) const { return platform.Calls(op).size(); }

  test::Inbound inbound_;
};

// An error line of the log begins with the text (long lines are wrapped,
// so only its start is looked for).
bool LogHasError(const std::string& log, const std::string& text) {
  size_t at = log.find("MVRA " + text.substr(0, 40));
  return at != std::string::npos && log[log.rfind('\n', at) + 1] == '!';
}

TEST_F(StopAndLock, StopWhileTakingLeavesEveryPacket) {
  int opens = 0;
  platform.fail = [&](Op op, const std::string&) {
    if (op == Op::kOpenRead && ++opens == 3) platform.stopRequested = true;
    return false;
  };
  EXPECT_EQ(Run(), kExitStopped);
  EXPECT_EQ(Count(Op::kCreateNew), 0u);
  EXPECT_EQ(Count(Op::kUnlink), 0u);
  std::string log = Log();
  // Packets may be read ahead of the intake, but none is taken after the
  // stop was asked for.
  size_t taken = 0;
  for (size_t at = log.find(" --> "); at != std::string::npos; at = log.find(" --> ", at + 1)) ++taken;
  EXPECT_LE(taken, 3u) << log;
  EXPECT_TRUE(LogHasError(log, kStoppedLine)) << log;
  EXPECT_NE(log.find("Msgs..: "), std::string::npos) << "statistics as usual";
  Audit audit = Check();
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.oldPackets, 9);
  EXPECT_EQ(audit.newPackets, 0);
}

TEST_F(StopAndLock, StopWhileWritingDeletesOnlyInputsOfFinishedPackets) {
  platform.fail = [&](Op op, const std::string&) {
    if (op == Op::kCreateNew) platform.stopRequested = true;
    return false;
  };
  EXPECT_EQ(Run(), kExitStopped);
  std::vector<std::string> created = platform.Calls(Op::kCreateNew);
  EXPECT_EQ(std::count_if(created.begin(), created.end(),
                          [](const std::string& path) { return path.ends_with(".PKT.tmp"); }),
            1);
  EXPECT_TRUE(LogHasError(Log(), kStoppedLine)) << Log();
  Audit audit = Check();
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.newPackets, 1);
  EXPECT_EQ(audit.repeated, 0) << "inputs of the written packet go";
  int groupsLeft = 0;
  for (int left : audit.groupFilesLeft) groupsLeft += left > 0;
  EXPECT_EQ(groupsLeft, 2);

  // The next run finishes the job.
  platform.stopRequested = false;
  platform.fail = nullptr;
  EXPECT_EQ(Run(), kExitOk);
  audit = Check();
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.oldPackets, 0);
  EXPECT_EQ(audit.repeated, 0);
}

TEST_F(StopAndLock, BusyInboundIsWaitedForThenLeftUntouched) {
  platform.lockBusy = -1;
  EXPECT_EQ(Run(), kExitInboundBusy);
  EXPECT_EQ(platform.sleeps, kLockWaitSteps);
  EXPECT_EQ(Count(Op::kLock), static_cast<size_t>(kLockWaitSteps) + 1);
  const std::string waiting = "waiting for another run of Mivra on " + inbound().string() + "\n";
  size_t at = platform.console.find(waiting);
  EXPECT_NE(at, std::string::npos) << platform.console;
  EXPECT_EQ(platform.console.find(waiting, at + 1), std::string::npos) << "said once";
  std::string log = Log();
  EXPECT_TRUE(LogHasError(log, "another run of Mivra still holds")) << log;
  // The console line is the log's text unwrapped, whatever the path's length.
  EXPECT_NE(platform.console.find("another run of Mivra still holds " + inbound().string() +
                                  " after a minute: nothing done\n"),
            std::string::npos)
      << platform.console;
  EXPECT_EQ(log.find("Msgs..:"), std::string::npos);
  for (Op op : {Op::kList, Op::kCreateNew, Op::kUnlink, Op::kRename}) {
    EXPECT_EQ(Count(op), 0u) << OpName(op);
  }
  EXPECT_EQ(Check().oldPackets, 9);
}

TEST_F(StopAndLock, InboundFreedWithinTheBoundIsSorted) {
  platform.lockBusy = 3;
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(platform.sleeps, 3);
  Audit audit = Check();
  EXPECT_EQ(audit.oldPackets, 0);
  EXPECT_EQ(audit.newPackets, 3);
}

TEST_F(StopAndLock, StopWhileWaitingForTheLock) {
  platform.lockBusy = -1;
  platform.fail = [&](Op op, const std::string&) {
    if (op == Op::kLock && platform.Calls(Op::kLock).size() == 5) {
      platform.stopRequested = true;
    }
    return false;
  };
  EXPECT_EQ(Run(), kExitStopped);
  EXPECT_EQ(platform.sleeps, 4);
  EXPECT_TRUE(LogHasError(Log(), kStoppedLine)) << Log();
  EXPECT_EQ(Count(Op::kList), 0u);
}

TEST_F(StopAndLock, UnlockableInboundIsSortedAnyway) {
  platform.fail = [](Op op, const std::string&) { return op == Op::kLock; };
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_NE(platform.console.find("unable to lock " + inbound().string()), std::string::npos)
      << platform.console;
  EXPECT_EQ(Check().oldPackets, 0);
}

}  // namespace
}  // namespace mivra
