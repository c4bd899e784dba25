#include "commit/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commit/private_dir.h"
#include "commit/record.h"
#include "platform/platform.h"
#include "sorting/packet_names.h"
#include "support/log.h"
#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"
#include "unpacking/bundle_names.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const NameShapes kShapes{[](std::string_view n) { return EndsWithPkt(std::string(n)); },
                         MayBeNewPacketName, IsBundleName};
const std::string kDir = "MIVRA-00000000.WRK";

// A run stopped after writing its record: packet 0000000a.PKT (from A.PKT)
// is named, 0000000b.PKT (from B.PKT) still waits under its temporary.
class StoppedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    here_ = std::make_unique<test::ScopedChdir>(dir_.path());
    ASSERT_TRUE(log_.Open((dir_.path() / "log").string(), "MVRA"));
    fs::create_directory(dir_.path() / kDir);
    WriteFile(dir_.path() / "A.PKT", "packet a");
    WriteFile(dir_.path() / "B.PKT", "packet b");
    WriteFile(dir_.path() / "0000000a.PKT", "new packet holding a");
    WriteFile(Private(OutputTemporary("0000000b.PKT")), "new packet holding b");
    record_.inputs = {{{"A.PKT"}, Read("A.PKT")}, {{"B.PKT"}, Read("B.PKT")}};
    record_.outputs = {{"0000000a.PKT", Read("0000000a.PKT"), {0}},
                       {"0000000b.PKT", Read(PathIn(kDir, OutputTemporary("0000000b.PKT"))), {1}}};
  }

  fs::path Private(const std::string& name) { return dir_.path() / kDir / name; }
  FileStat Read(const std::string& name) { return platform_.Stat(name).value(); }
  void PutRecord(const std::string& bytes) { WriteFile(Private(kRecordName), bytes); }
  Recovery Finish() {
    Recovery r = FinishStoppedRuns(platform_, log_, kShapes, nullptr);
    log_.Close();
    return r;
  }
  bool There(const std::string& name) { return fs::exists(dir_.path() / name); }
  std::string Log() { return ReadFile(dir_.path() / "log"); }
  // The log with wrapped error lines joined again.
  std::string Joined() {
    std::string text = Log();
    const std::string wrap = "\r\n! 16 Dec 13:45:30 MVRA ";
    for (size_t at; (at = text.find(wrap)) != std::string::npos;) text.replace(at, wrap.size(), " ");
    return text;
  }

  test::TempDir dir_;
  std::unique_ptr<test::ScopedChdir> here_;
  FakePlatform platform_;
  TLog log_{platform_};
  CommitRecord record_;
};

TEST_F(StoppedRun, RolledForwardEveryPacketNamedEveryInputGone) {
  PutRecord(EncodeRecord(record_));
  Recovery r = Finish();
  EXPECT_FALSE(r.stop);
  EXPECT_TRUE(r.allDeleted);
  EXPECT_FALSE(There("A.PKT"));
  EXPECT_FALSE(There("B.PKT"));
  EXPECT_EQ(ReadFile(dir_.path() / "0000000b.PKT"), "new packet holding b");
  EXPECT_FALSE(There(kDir));
  EXPECT_EQ(Log().find("! "), std::string::npos) << Log();
}

// The tosser took the named packet before the rerun: its input, left
// under its private name by a kill, still goes (never back as a packet).
TEST_F(StoppedRun, InputAsideOfATossedPacketIsDeleted) {
  fs::rename(dir_.path() / "A.PKT", Private(AsideName("A.PKT")));
  fs::remove(dir_.path() / "0000000a.PKT");
  PutRecord(EncodeRecord(record_));
  Finish();
  EXPECT_FALSE(There("A.PKT"));
  EXPECT_FALSE(There(kDir));
  EXPECT_EQ(Log().find("! "), std::string::npos) << Log();
}

TEST_F(StoppedRun, FileAsideThatWasNotReadGoesBack) {
  fs::rename(dir_.path() / "B.PKT", dir_.path() / "elsewhere");
  WriteFile(Private(AsideName("B.PKT")), "not packet b!");
  PutRecord(EncodeRecord(record_));
  Finish();
  EXPECT_EQ(ReadFile(dir_.path() / "B.PKT"), "not packet b!");
  EXPECT_NE(Log().find("B.PKT was changed during the run"), std::string::npos) << Log();
  EXPECT_FALSE(There(kDir));
}

TEST_F(StoppedRun, InputChangedSinceItWasReadStays) {
  test::RewriteInPlace(dir_.path() / "A.PKT", "packet A");
  PutRecord(EncodeRecord(record_));
  Finish();
  EXPECT_EQ(ReadFile(dir_.path() / "A.PKT"), "packet A");
  EXPECT_NE(Log().find("A.PKT was changed during the run"), std::string::npos) << Log();
}

// Both names of an input (a hard link) go, also when the run was stopped
// after moving the first aside: that move set the second's change time.
TEST_F(StoppedRun, EveryNameOfAnInputGoes) {
  fs::create_hard_link(dir_.path() / "A.PKT", dir_.path() / "A2.PKT");
  record_.inputs[0] = {{"A.PKT", "A2.PKT"}, Read("A.PKT")};
  fs::rename(dir_.path() / "A.PKT", Private(AsideName("A.PKT")));
  PutRecord(EncodeRecord(record_));
  Finish();
  EXPECT_FALSE(There("A2.PKT"));
  EXPECT_FALSE(There(kDir));
}

// A packet's naming cut between the link of its new name and the unlink
// of its temporary (a file system that cannot rename without replacing):
// the packet exists once, not a second time under a free name.
TEST_F(StoppedRun, HalfDoneNamingIsFinishedNotRepeated) {
  fs::create_hard_link(Private(OutputTemporary("0000000b.PKT")), dir_.path() / "0000000b.PKT");
  PutRecord(EncodeRecord(record_));
  platform_.renameByLink = true;
  Finish();
  int packets = 0;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    packets += e.path().extension() == ".PKT" ? 1 : 0;
  }
  EXPECT_EQ(packets, 2);
  EXPECT_FALSE(There("B.PKT"));
  EXPECT_FALSE(There(kDir));
}

TEST_F(StoppedRun, DamagedRecordIsNeverObeyedAndItsDirectorySetAside) {
  std::string bytes = EncodeRecord(record_);
  bytes[bytes.size() - 3] ^= 1;
  PutRecord(bytes);
  Recovery r = Finish();
  EXPECT_TRUE(r.stop);
  EXPECT_TRUE(There("A.PKT"));
  EXPECT_TRUE(There("B.PKT"));
  EXPECT_FALSE(There(kDir));
  EXPECT_EQ(ReadFile(dir_.path() / "MIVRA-00000000.BAD" / kRecordName), bytes);
  EXPECT_NE(Joined().find(kDir + kDirSeparator + "record can't be trusted (it is "
                       "cut short or damaged): nothing is taken in this run; its directory "
                       "is kept as MIVRA-00000000.BAD"),
            std::string::npos)
      << Joined();
  // The next run finds nothing in its way.
  FakePlatform again;
  TLog log(again);
  EXPECT_FALSE(FinishStoppedRuns(again, log, kShapes, nullptr).stop);
}

TEST_F(StoppedRun, RecordOfAnotherVersionIsRefusedAndStays) {
  std::string bytes = EncodeRecord(record_);
  bytes[8] = 9;
  PutRecord(bytes);
  Recovery r = Finish();
  EXPECT_TRUE(r.stop);
  EXPECT_TRUE(There("A.PKT"));
  EXPECT_TRUE(fs::exists(Private(kRecordName)));
  EXPECT_NE(Joined().find("record can't be read (it was written by another version (9))"),
            std::string::npos)
      << Log();
}

TEST_F(StoppedRun, InboundThatCannotBeFlushedKeepsEverything) {
  PutRecord(EncodeRecord(record_));
  platform_.fail = [](Op op, const std::string& path) { return op == Op::kSyncDir && path == "."; };
  Recovery r = Finish();
  EXPECT_TRUE(r.stop);
  EXPECT_TRUE(There("A.PKT"));
  EXPECT_TRUE(fs::exists(Private(kRecordName)));
  EXPECT_NE(Log().find("unable to flush the inbound"), std::string::npos) << Log();
}

#ifndef _WIN32  // the reason of the injected refusal is POSIX's
// On a read-only inbound, the first refusal ends the recovery with its
// reason: no retries, no wait, whatever the number of inputs.
TEST_F(StoppedRun, LastingRefusalEndsTheRecoveryAtOnce) {
  fs::rename(Private(OutputTemporary("0000000b.PKT")), dir_.path() / "0000000b.PKT");
  for (int i = 0; i < 20; ++i) {
    std::string name = "C" + std::to_string(i) + ".PKT";
    WriteFile(dir_.path() / name, "c");
    record_.outputs[0].inputs.push_back(static_cast<uint32_t>(record_.inputs.size()));
    record_.inputs.push_back({{name}, Read(name)});
  }
  PutRecord(EncodeRecord(record_));
  platform_.fail = [](Op op, const std::string&) {
    return op == Op::kRename || op == Op::kUnlink || op == Op::kMakeRemovable;
  };
  Recovery r = Finish();
  EXPECT_TRUE(r.stop);
  EXPECT_EQ(platform_.sleeps, 0);
  EXPECT_EQ(platform_.Calls(Op::kRename).size(), 1u);
  EXPECT_NE(Log().find("! 16 Dec 13:45:30 MVRA A.PKT can't be deleted\r\n"
                       "! 16 Dec 13:45:30 MVRA reason: Permission denied\r\n"),
            std::string::npos)
      << Log();
}
#endif  // !_WIN32

TEST_F(StoppedRun, WithoutARecordNothingCountsAndEverythingGoesBack) {
  fs::rename(dir_.path() / "A.PKT", Private(AsideName("A.PKT")));
  Recovery r = Finish();
  EXPECT_FALSE(r.stop);
  EXPECT_EQ(ReadFile(dir_.path() / "A.PKT"), "packet a");
  EXPECT_TRUE(There("B.PKT"));
  EXPECT_FALSE(There("0000000b.PKT"));
  EXPECT_FALSE(There(kDir));
}

TEST_F(StoppedRun, NoPrivateDirectoryNothingDone) {
  fs::remove_all(dir_.path() / kDir);
  Recovery r = Finish();
  EXPECT_FALSE(r.stop);
  EXPECT_TRUE(There("A.PKT"));
  EXPECT_TRUE(platform_.Calls(Op::kSyncDir).empty());
  EXPECT_TRUE(platform_.Calls(Op::kRename).empty());
}

}  // namespace
}  // namespace mivra
