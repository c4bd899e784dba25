// The built program in a hostile process environment: a file-size limit,
// a closed standard output, stop signals, and a second run of itself on
// the same inbound. Each case starts the real executable, because each
// fault lives in the process (signal dispositions, descriptors, locks).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "run/program.h"
#include "tests/util/bundle_maker.h"
#include "tests/util/fake_platform.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/program_bench.h"
#include "unpacking/archive_reader.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::Audit;
using test::Inbound;

class HostileProcess : public ::testing::Test {
 protected:
  fs::path Exe() { return test::InstallExe(bench_.Dir() / "bin"); }
  std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }
  // Runs a shell command in the bench's directory; gives its wait status.
  int Shell(const std::string& command) {
    return std::system(("cd " + Quoted(bench_.Dir()) + " && {\n" + command + "\n}").c_str());
  }
  Audit Check() { return test::AuditDirectory(bench_.InboundDir(), inbound_); }
  // After a run that left work, a plain run finishes it with nothing twice.
  void ExpectNextRunFinishes(const std::string& what) {
    test::ExeResult done = bench_.Run();
    EXPECT_EQ(done.exitCode, kExitOk) << what << "\n" << done.console;
    Audit audit = Check();
    EXPECT_TRUE(audit.Sound()) << what << ": " << audit.Summary();
    EXPECT_EQ(audit.oldPackets, 0) << what;
    EXPECT_EQ(audit.repeated, 0) << what;
  }

  test::ProgramBench bench_;
  Inbound inbound_;
};

TEST_F(HostileProcess, FileSizeLimitIsAFailedWrite) {
  if (Shell("prlimit --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
  inbound_ = test::MakeInbound(1, 8, 1 << 20, 11);  // one new packet of 1 MiB
  bench_.Fresh(inbound_);
  int status = bench_.RunUnder("prlimit --fsize=262144:262144");
  EXPECT_EQ(test::ExitCode(status), kExitWriteFailed) << "wait status " << status;
  std::string log = bench_.Log();
  EXPECT_NE(log.find("MVRA unable to write "), std::string::npos) << log;
  EXPECT_NE(log.find("MVRA reason: File too large"), std::string::npos) << log;
  Audit audit = Check();
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.tempFiles, 0);
  EXPECT_EQ(audit.oldPackets, 8);
  ExpectNextRunFinishes("after the limit");
}

// A poll's hundreds of small packets are looked at, read and checked on
// threads beside the intake (ThreadSanitizer watches this one in CI).
TEST_F(HostileProcess, ManySmallPacketsEachOnce) {
  inbound_ = test::MakeInbound(4, 700, 2 << 20, 19);
  bench_.Fresh(inbound_);
  test::ExeResult run = bench_.Run();
  EXPECT_EQ(run.exitCode, kExitOk) << run.console;
  Audit audit = Check();
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.oldPackets, 0);
  EXPECT_EQ(audit.repeated, 0);
  EXPECT_EQ(audit.newPackets, 4);
}

TEST_F(HostileProcess, ClosedStandardOutputKeepsTheLogClean) {
  inbound_ = test::MakeInbound(2, 4, 64 << 10, 12);
  bench_.Fresh(inbound_);
  int status = Shell(Quoted(Exe()) + " >&- 2>/dev/null </dev/null");
  EXPECT_EQ(test::ExitCode(status), kExitOk);
  std::istringstream lines(bench_.Log());
  const std::regex logLine(R"(([ !] \d\d [A-Z][a-z]{2} \d\d:\d\d:\d\d MVRA .*)?\r?)");
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, logLine)) << "not a log line: " << line;
  }
  EXPECT_EQ(Check().oldPackets, 0);
}

// Stops the program with SIGTERM as it enters the n-th openat() whose
// trace line mentions `mark` (on whichever thread), its console going into
// a pipe.
class StopSignal : public HostileProcess,
                   public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(StopSignal, StopsAtASafePointAndLosesNothing) {
  if (!test::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const auto [mark, nth] = GetParam();
  inbound_ = test::MakeInbound(3, 9, 256 << 10, 13);
  bench_.Fresh(inbound_);
  std::string trace = (bench_.Dir() / "trace.txt").string();
  ASSERT_EQ(test::ExitCode(bench_.RunUnder(test::Strace() + " -o '" + trace +
                                           "' -e trace=openat")),
            0);
  std::vector<test::TracedCall> calls = test::ReadTrace(test::ReadFile(trace));
  // The call is found again by its count on its thread, or, for an inbound
  // packet (small ones are opened on threads of their own, and strace counts
  // for every thread alike), by its file's name.
  int when = 0, seen = 0;
  std::string path;
  for (const test::TracedCall& c : calls) {
    if (c.line.find(mark) == std::string::npos || ++seen != nth) continue;
    when = c.n;
    size_t open = c.line.find('"');
    path = c.line.substr(open + 1, c.line.find('"', open + 1) - open - 1);
  }
  ASSERT_GT(when, 0) << "no openat #" << nth << " of " << mark;
  const bool byName = path.ends_with(".PKT");

  bench_.Fresh(inbound_);
  int status = Shell("(" + test::Strace() + " -o /dev/null " + (byName ? "-P " + Quoted(path) : "") +
                     " -e trace=openat -e inject=openat:signal=TERM:when=" +
                     std::to_string(byName ? 1 : when) + " " + Quoted(Exe()) +
                     " 2>&1 </dev/null; echo $? > code.txt) | cat > piped.txt");
  ASSERT_EQ(test::ExitCode(status), 0);
  EXPECT_EQ(test::ReadFile(bench_.Dir() / "code.txt"), std::to_string(kExitStopped) + "\n");
  std::string console = test::ReadFile(bench_.Dir() / "piped.txt");
  EXPECT_NE(console.find(std::string(kStoppedLine) + "\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\nKBytes: "), std::string::npos) << "the pipe got every line\n"
                                                            << console;
  Audit audit = Check();
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.tempFiles, 0);
  EXPECT_EQ(audit.repeated, 0);
  EXPECT_LT(audit.newPackets, 3) << "the stop came before the end";
  ExpectNextRunFinishes(std::string("after a stop at ") + mark);
}

INSTANTIATE_TEST_SUITE_P(
    WhileTakingAndWhileWriting, StopSignal,
    ::testing::Values(std::make_pair(".PKT\"", 4),       // the fourth inbound packet
                      std::make_pair(".PKT.tmp\"", 2)),  // the second new packet
    [](const auto& param) { return param.index == 0 ? std::string("Taking") : std::string("Writing"); });

// SIGTERM as the first new packet is named, SIGHUP right after it (what
// systemd sends with SendSIGHUP=yes): the second signal is a request like
// the first, the run ends at its own pace, and the next run writes nothing
// a second time.
TEST_F(HostileProcess, SecondStopSignalIsNoKill) {
  if (!test::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  inbound_ = test::MakeInbound(3, 9, 256 << 10, 17);
  bench_.Fresh(inbound_);
  std::string trace = (bench_.Dir() / "trace.txt").string();
  ASSERT_EQ(test::ExitCode(bench_.RunUnder(test::Strace() + " -o '" + trace +
                                           "' -e trace=renameat2,fsync")),
            0);
  int rename = 0, fsync = 0;
  for (const test::TracedCall& c : test::ReadTrace(test::ReadFile(trace))) {
    if (rename == 0 && c.call == "renameat2" && c.line.find(".PKT.tmp\"") != std::string::npos) {
      rename = c.n;
    } else if (rename != 0 && fsync == 0 && c.call == "fsync") {
      fsync = c.n;
    }
  }
  ASSERT_GT(rename, 0);
  ASSERT_GT(fsync, 0);

  bench_.Fresh(inbound_);
  int status = bench_.RunUnder(test::Strace() + " -o /dev/null -e trace=renameat2,fsync" +
                               " -e inject=renameat2:signal=TERM:when=" + std::to_string(rename) +
                               " -e inject=fsync:signal=HUP:when=" + std::to_string(fsync));
  int code = test::ExitCode(status);
  EXPECT_TRUE(code == kExitOk || code == kExitStopped) << "wait status " << status;
  Audit audit = Check();
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.repeated, 0);
  ExpectNextRunFinishes("after SIGTERM and SIGHUP");
}


// its real lock) while it writes its first new packet; a second run of the
// built program started then must wait, leave the first's temporary alone,
// and afterwards find the work done.
TEST_F(HostileProcess, SecondRunWaitsForTheFirst) {
  inbound_ = test::MakeInbound(3, 9, 128 << 10, 14);
  bench_.Fresh(inbound_);
  const fs::path exe = Exe();
  FakePlatform first;
  first.executableDirectory = (bench_.Dir() / "bin").string() + "/";
  bool started = false;
  first.fail = [&](Op op, const std::string& path) {
    if (op != Op::kWrite || !path.ends_with(".PKT.tmp") || started) return false;
    started = true;
    Shell("(" + Quoted(exe) + " > second.txt 2>&1 </dev/null; echo $? > second.code) &");
    const fs::path console = bench_.Dir() / "second.txt";
    for (int i = 0; i < 400; ++i) {
      if (test::ReadFile(console).find("waiting for another run") != std::string::npos) break;
      if (fs::exists(bench_.Dir() / "second.code")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(test::ReadFile(console).find("waiting for another run of Mivra on " +
                                           bench_.InboundDir().string()),
              std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::exists(bench_.InboundDir() / path)) << "the first run's temporary";
    EXPECT_EQ(Check().oldPackets, 9);
    return false;
  };
  {
    test::ScopedChdir here(bench_.Dir());
    EXPECT_EQ(RunProgram(first), kExitOk);
  }
  ASSERT_TRUE(started);
  for (int i = 0; i < 600 && !fs::exists(bench_.Dir() / "second.code"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test::ReadFile(bench_.Dir() / "second.code"), "0\n");
  EXPECT_NE(test::ReadFile(bench_.Dir() / "second.txt").find("\nMsgs..: 0\n"), std::string::npos)
      << test::ReadFile(bench_.Dir() / "second.txt");
  Audit audit = Check();
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.newPackets, 3);
  EXPECT_EQ(audit.repeated, 0);
  EXPECT_EQ(audit.tempFiles, 0);
}

TEST_F(HostileProcess, TwoRunsStartedTogetherWriteEachMessageOnce) {
  inbound_ = test::MakeInbound(4, 24, 2 << 20, 15);
  const std::string exe = Quoted(Exe());
  for (int round = 0; round < 5; ++round) {
    bench_.Fresh(inbound_);
    Shell("(" + exe + " > one.txt 2>&1 </dev/null; echo $? > one.code) & (" + exe +
          " > two.txt 2>&1 </dev/null; echo $? > two.code) & wait");
    EXPECT_EQ(test::ReadFile(bench_.Dir() / "one.code"), "0\n") << round;
    EXPECT_EQ(test::ReadFile(bench_.Dir() / "two.code"), "0\n") << round;
    Audit audit = Check();
    EXPECT_TRUE(audit.Sound()) << audit.Summary();
    EXPECT_EQ(audit.repeated, 0) << "round " << round;
    EXPECT_EQ(audit.oldPackets, 0) << "round " << round;
    if (HasFailure()) break;
  }
}

// The built program, run as one user in a sticky inbound where a bundle
// belongs to another (the mailer's): that bundle can be read but not
// removed, so it is left with its reason before anything of it is made,
// and the other bundle is unpacked, on this run and the next. Needs root,
// to hand the files to two other users, and setpriv.
TEST(StickyInbound, BundleOfAnotherUserHoldsBackNoOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to two other users";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
  if (!CanReadArchives()) GTEST_SKIP() << "this build cannot unpack";
  test::Inbound mail = test::MakeInbound(1, 2, 8 << 10, 9);
  test::ProgramBench bench;
  bench.Fresh(test::Inbound{});
  bench.AddSettings("UNPACK\n");
  test::WriteFile(bench.InboundDir() / "0000fff1.mo0",
                  test::MakeZip({{mail.files[0].name, mail.files[0].bytes}}));
  test::WriteFile(bench.InboundDir() / "0000fff2.mo0",
                  test::MakeZip({{mail.files[1].name, mail.files[1].bytes}}));
  constexpr uid_t kMailer = 65534;
  constexpr uid_t kRunner = 65533;
  ASSERT_EQ(::chown((bench.InboundDir() / "0000fff1.mo0").c_str(), kMailer, kMailer), 0);
  ASSERT_EQ(::chown((bench.InboundDir() / "0000fff2.mo0").c_str(), kRunner, kRunner), 0);
  fs::permissions(bench.InboundDir(), fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(bench.Dir(), fs::perms::all);
  fs::permissions(bench.Dir() / "bin", fs::perms::all);
  const std::string as = "setpriv --reuid=" + std::to_string(kRunner) + " --regid=" +
                         std::to_string(kRunner) + " --clear-groups";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(test::ExitCode(bench.RunUnder(as)), 4) << bench.Log();
    const std::string log = bench.Log();
    EXPECT_NE(log.find("0000fff1.mo0 not unpacked: it can't be deleted\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("reason: Operation not permitted\r\n"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(bench.InboundDir() / "0000fff1.mo0"));
    EXPECT_FALSE(fs::exists(bench.InboundDir() / "0000fff2.mo0"));
  }
  // Of the stuck bundle nothing is in the inbound besides the bundle.
  int packets = 0;
  for (const auto& entry : fs::directory_iterator(bench.InboundDir())) {
    packets += entry.path().extension() == ".PKT" ? 1 : 0;
  }
  EXPECT_EQ(packets, 1);
  EXPECT_NE(bench.Log().find("Msgs..: 0"), std::string::npos);
}

}  // namespace
}  // namespace mivra
