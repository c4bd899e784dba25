/*
 * Tests the run journal, first as bytes and then as it is used after a stopped run. The byte test
 * encodes a journal with an unusual input name and decodes it again. It then checks that
 * DecodeRunJournal refuses every one-bit change, every truncation and one appended byte. The
 * InterruptedRun fixture puts two inputs and two new packets on disk and records their stats in
 * journal_. Each test writes the encoded journal under kRunJournal, may disturb the files, and
 * calls Finish. It then checks which files remain and what the log holds.
 */
#include "sorting/run_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/log.h"
#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Every field is offset by n, so two calls with different n differ in each field SameStat
// compares; for example Stat(1) has size 1001 and Stat(2) has size 1002.
FileStat Stat(int64_t n) {
  FileStat st;
  st.isFile = true;
  st.device = 0x0102030405060708u + static_cast<uint64_t>(n);
  st.file = 77 + static_cast<uint64_t>(n);
  st.size = 1000 + n;
  st.mtimeNs = 1765000000123456789 + n;
  st.changeNs = 1765000000987654321 + n;
  return st;
}

// Compares only the five identity fields; isFile is left out.
bool SameStat(const FileStat& a, const FileStat& b) {
  return a.device == b.device && a.file == b.file && a.size == b.size &&
         a.mtimeNs == b.mtimeNs && a.changeNs == b.changeNs;
}

TEST(JournalBytes, ReadBackWholeAndNeverWhenDamaged) {
  RunJournal journal;
  // The second name contains a newline, so names must come back byte for byte; AsideName(7) is
  // expected back as "MIVRA-00000007.DEL".
  journal.inputs = {{"A.PKT", AsideName(0), Stat(1)}, {"b\n.pkt", AsideName(7), Stat(2)}};
  // The first output refers to both inputs by their index in inputs; the second has an empty list,
  // which must round-trip too.
  journal.outputs = {{"0000abcd.PKT", Stat(3), {0, 1}}, {"0000abce.PKT", Stat(4), {}}};
  const std::string bytes = EncodeRunJournal(journal);

  std::optional<RunJournal> back = DecodeRunJournal(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->inputs.size(), 2u);
  EXPECT_EQ(back->inputs[1].name, "b\n.pkt");
  EXPECT_EQ(back->inputs[1].aside, "MIVRA-00000007.DEL");
  EXPECT_TRUE(SameStat(back->inputs[1].read, Stat(2)));
  ASSERT_EQ(back->outputs.size(), 2u);
  EXPECT_EQ(back->outputs[0].name, "0000abcd.PKT");
  EXPECT_EQ(back->outputs[0].inputs, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(SameStat(back->outputs[0].written, Stat(3)));

  // Any bit changed, any end cut off or added: not trusted at all.
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string bad = bytes;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    EXPECT_FALSE(DecodeRunJournal(bad)) << "byte " << at << " changed";
    // substr(0, at) covers every truncation, from the empty string up to one byte short of the
    // whole journal.
    EXPECT_FALSE(DecodeRunJournal(bytes.substr(0, at))) << "cut at " << at;
  }
  // One zero byte after a whole journal must also be refused.
  EXPECT_FALSE(DecodeRunJournal(bytes + '\0'));
}

// A run stopped after naming some of its new packets left its journal:
// the next run deletes what the packets that are there hold, and nothing
// else.
class InterruptedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's plain names such as "A.PKT" and kRunJournal resolve inside dir_ from here on.
    here_ = std::make_unique<test::ScopedChdir>(dir_.path());
    ASSERT_TRUE(log_.Open((dir_.path() / "log").string(), "MVRA"));
    WriteFile(dir_.path() / "A.PKT", "packet a");
    WriteFile(dir_.path() / "B.PKT", "packet b");
    WriteFile(dir_.path() / "0000000a.PKT", "new packet holding a");
    // The second new packet exists only under its .tmp name, as if the run stopped before naming
    // it, while its journal entry gives the final name 0000000b.PKT.
    WriteFile(dir_.path() / "0000000b.PKT.tmp", "new packet holding b");
    // Inputs 0 and 1 are the positions in this list; the outputs' index lists below refer to them.
    journal_.inputs = {{"A.PKT", AsideName(0), Read("A.PKT")},
                       {"B.PKT", AsideName(1), Read("B.PKT")}};
    journal_.outputs = {{"0000000a.PKT", Read("0000000a.PKT"), {0}},
                        {"0000000b.PKT", Read("0000000b.PKT.tmp"), {1}}};
  }

  FileStat Read(const std::string& name) { return platform_.Stat(name).value(); }
  void PutJournal(const std::string& bytes) { WriteFile(dir_.path() / kRunJournal, bytes); }
  // Closes the log after recovery so that Log() reads everything that was written.
  Recovery Finish() {
    Recovery r = FinishInterruptedRun(platform_, log_);
    log_.Close();
    return r;
  }
  bool There(const std::string& name) { return fs::exists(dir_.path() / name); }
  std::string Log() { return ReadFile(dir_.path() / "log"); }

  test::TempDir dir_;
  std::unique_ptr<test::ScopedChdir> here_;
  FakePlatform platform_;
  TLog log_{platform_};
  RunJournal journal_;
};

// Only output 0 has its final name, so only its input A.PKT is deleted; B.PKT stays because its
// packet is still a .tmp, and no line starting "! " may be logged.
TEST_F(InterruptedRun, InputsOfNamedPacketsGoTheOthersStay) {
  PutJournal(EncodeRunJournal(journal_));
  Recovery r = Finish();
  EXPECT_FALSE(r.stop);
  EXPECT_TRUE(r.allDeleted);
  EXPECT_FALSE(There("A.PKT"));
  EXPECT_TRUE(There("B.PKT"));
  EXPECT_TRUE(There("0000000a.PKT"));
  EXPECT_FALSE(There(kRunJournal));
  EXPECT_EQ(Log().find("! "), std::string::npos) << Log();
}

// After the renames the recorded name holds another file, and the packet is under a different
// name; the expected outcome is still that A.PKT goes and B.PKT stays.
TEST_F(InterruptedRun, PacketNamedOtherwiseIsFoundByItsFile) {
  // Another program had taken the name; the packet got the next one.
  fs::rename(dir_.path() / "0000000a.PKT", dir_.path() / "0000000c.PKT");
  WriteFile(dir_.path() / "0000000a.PKT", "someone else's");
  PutJournal(EncodeRunJournal(journal_));
  Finish();
  EXPECT_FALSE(There("A.PKT"));
  EXPECT_TRUE(There("B.PKT"));
}

// A.PKT now sits under its aside name and matches its stat, so it is deleted. The file under B's
// aside name was never read, so it is renamed back to B.PKT and the change is logged. The original
// B.PKT is moved away first so that the name is free.
TEST_F(InterruptedRun, FileUnderItsPrivateNameIsDeletedOnlyIfItWasRead) {
  fs::rename(dir_.path() / "A.PKT", dir_.path() / AsideName(0));
  journal_.outputs[1] = {"0000000b.PKT", Read("0000000b.PKT.tmp"), {1}};
  // With both new packets under their final names, both inputs are candidates for deletion.
  fs::rename(dir_.path() / "0000000b.PKT.tmp", dir_.path() / "0000000b.PKT");
  // B's private name holds a file nobody read: it gets B's name back.
  WriteFile(dir_.path() / AsideName(1), "not packet b!");
  fs::rename(dir_.path() / "B.PKT", dir_.path() / "elsewhere");
  PutJournal(EncodeRunJournal(journal_));
  Finish();
  EXPECT_FALSE(There(AsideName(0)));
  EXPECT_FALSE(There(AsideName(1)));
  EXPECT_EQ(ReadFile(dir_.path() / "B.PKT"), "not packet b!");
  EXPECT_NE(Log().find("B.PKT was changed during the run"), std::string::npos) << Log();
}

TEST_F(InterruptedRun, InputChangedSinceItWasReadStays) {
  // The new content has the same length under the same name, so the file differs from the
  // journal's stat without any change in size; recovery keeps it and logs the change.
  test::RewriteInPlace(dir_.path() / "A.PKT", "packet A");
  PutJournal(EncodeRunJournal(journal_));
  Finish();
  EXPECT_EQ(ReadFile(dir_.path() / "A.PKT"), "packet A");
  EXPECT_NE(Log().find("A.PKT was changed during the run"), std::string::npos) << Log();
}

TEST_F(InterruptedRun, DamagedJournalDeletesNothingAndIsSetAside) {
  std::string bytes = EncodeRunJournal(journal_);
  // Flipping one bit makes the journal undecodable, as the byte test shows for every position.
  bytes[bytes.size() - 3] ^= 1;
  PutJournal(bytes);
  Recovery r = Finish();
  EXPECT_FALSE(r.stop);
  EXPECT_TRUE(There("A.PKT"));
  EXPECT_TRUE(There("B.PKT"));
  EXPECT_FALSE(There(kRunJournal));
  // The damaged journal is kept byte for byte under this name, and the live journal is removed, so
  // the next run does not meet it again.
  EXPECT_EQ(ReadFile(dir_.path() / "MIVRA.JNL.BAD"), bytes);
  EXPECT_NE(Log().find("! 16 Dec 13:45:30 MVRA MIVRA.JNL is damaged"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("kept as MIVRA.JNL.BAD"), std::string::npos) << Log();
}

TEST_F(InterruptedRun, InboundThatCannotBeFlushedKeepsEverything) {
  PutJournal(EncodeRunJournal(journal_));
  // Every directory flush fails: recovery then sets stop, deletes nothing and leaves the journal
  // for a later run.
  platform_.fail = [](Op op, const std::string&) { return op == Op::kSyncDir; };
  Recovery r = Finish();
  EXPECT_TRUE(r.stop);
  EXPECT_TRUE(There("A.PKT"));
  EXPECT_TRUE(There(kRunJournal));
  EXPECT_NE(Log().find("unable to flush the inbound"), std::string::npos) << Log();
}

// Without a journal, recovery makes no directory flush and no rename.
TEST_F(InterruptedRun, NoJournalNothingDone) {
  Recovery r = Finish();
  EXPECT_FALSE(r.stop);
  EXPECT_TRUE(There("A.PKT"));
  EXPECT_TRUE(platform_.Calls(Op::kSyncDir).empty());
  EXPECT_TRUE(platform_.Calls(Op::kRename).empty());
}

}  // namespace
}  // namespace mivra
