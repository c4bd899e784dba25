// The built executable, run as a mail schedule runs it: a copy in a
// directory of its own with its MIVRA.CFG beside it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <regex>

#include "platform/platform.h"
#include "tests/util/run_exe.h"
#include "tests/util/temp_dir.h"
#include "tools/packet_builder.h"

namespace mivra {
namespace {

using test::ReadFile;
using test::RunExe;
using test::WriteFile;

class Exe : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = test::InstallExe(dir.path() / "bin");
    std::filesystem::create_directories(work());
    std::filesystem::create_directories(inbound());
  }
  std::filesystem::path work() const { return dir.path() / "work"; }
  std::filesystem::path inbound() const { return dir.path() / "in"; }
  std::filesystem::path cfg() const { return dir.path() / "bin" / "MIVRA.CFG"; }
  std::filesystem::path bfg() const { return dir.path() / "bin" / "MIVRA.BFG"; }

  test::TempDir dir;
  std::filesystem::path exe;
};

// Log lines with their time stamps replaced by a fixed pattern.
std::string Stamped(const std::string& log) {
  // The first character is kept, since it is the line's mark (a space, or '!' on an error line);
  // only the day, month and clock time become <time>.
  static const std::regex stamp("^(.) \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                "\\d\\d:\\d\\d:\\d\\d MVRA ");
  std::string out;
  size_t pos = 0;
  // Lines are split on CRLF and rejoined with LF; a log ending in CRLF gives no empty last line,
  // while a leading CRLF shows as a leading empty line, as the expected texts here start with
  // "\n".
  while (pos < log.size()) {
    size_t end = log.find("\r\n", pos);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(pos, end - pos);
    out += std::regex_replace(line, stamp, "$1 <time> MVRA ") + "\n";
    pos = end + 2;
  }
  return out;
}

TEST_F(Exe, NoConfigRunsWithDefaultsInTheStartDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "the default log is C:\\MIVRA.LOG on Windows (win32_platform_test)";
#endif
  auto r = RunExe(exe, work());
  EXPECT_EQ(r.exitCode, 0);
  // Only the console text before "Timer" is compared, because the timer figure varies; the missing
  // config is named by its path beside the executable, not in the start directory.
  EXPECT_EQ(r.console.substr(0, r.console.find("Timer")),
            "Mivra v0.07\n" + cfg().string() + " not found. Using Defaults.\n"
            "Logfile...: MIVRA.LOG\nPktInDir..: .\nDelRe.....: No\n"
            "MakeAno...: No\nSplitSize.: -1\n");
  EXPECT_TRUE(std::regex_match(
      Stamped(ReadFile(work() / "MIVRA.LOG")),
      std::regex("\n  <time> MVRA Timer\\.: \\d+\\.\\d\\d sec\n"
                 "  <time> MVRA Msgs\\.\\.: 0\n  <time> MVRA KBytes: 0\n")));
  // Without a config text, no cache is written.
  EXPECT_FALSE(std::filesystem::exists(bfg()));
}

TEST_F(Exe, EveryKeywordAndTheCache) {
  std::string log = (dir.path() / "run.log").string();
  // CRLF endings, a comment line and mixed-case keywords are all accepted; only the last line is
  // reported unknown, and SPLITSIZE $4000 is read as hexadecimal, so 0x4000 echoes as 16384.
  WriteFile(cfg(), "; mivra settings\r\nLOGFILE " + log + "\r\nPKTINDIR " +
                       inbound().string() + kDirSeparator + "\r\ndelre no\r\nMakeAno\r\n"
                       "SPLITSIZE $4000\r\nCHARSET CP437 LATIN-1\r\nDELR\r\nWHAT IS THIS\r\n");
  WriteFile(inbound() / "0000abcd.PKT",
            tools::BuildPacket(tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3}),
                               {{.subject = "Re: hello", .text = "AREA:ECHO\r\x01PID: x\rbody\r"}}));
  const std::string echo = "Logfile...: " + log + "\nPktInDir..: " + inbound().string() +
                           "\nDelRe.....: Yes\nMakeAno...: Yes\nSplitSize.: 16384\n";
  auto r = RunExe(exe, work());
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(r.console.substr(0, r.console.find("0000abcd")),
            "Mivra v0.07\nunknown configline \"WHAT IS THIS\"\n" + echo);
  ASSERT_TRUE(std::filesystem::exists(bfg()));
  // This config's cache is 20 bytes larger than that of the two-line config written later, checked
  // at the end of the test.
  EXPECT_EQ(std::filesystem::file_size(bfg()), 526u + 20u);
  EXPECT_FALSE(std::filesystem::exists(inbound() / "0000abcd.PKT"));
  // The input packet's route is logged, then a new packet with an eight-hex-digit name is created
  // for the same route.
  EXPECT_TRUE(std::regex_search(Stamped(ReadFile(log)),
                                std::regex("\n  <time> MVRA 0000abcd\\.PKT 9:999/1\\.0 --> 9:999/2\\.3\n"
                                           "  <time> MVRA Creating [0-9a-f]{8}\\.PKT 9:999/1\\.0 --> 9:999/2\\.3\n")));

  // The cache answers while the text is not newer: no unknown-line message.
  r = RunExe(exe, work());
  EXPECT_EQ(r.exitCode, 0);
  // The console goes straight to the echoed settings, so the text was not parsed again.
  EXPECT_TRUE(r.console.starts_with("Mivra v0.07\n" + echo)) << r.console;

  // An edited text is parsed again and the cache rebuilt.
  WriteFile(cfg(), "LOGFILE " + log + "\nPKTINDIR " + inbound().string() + "\n");
  // The config is dated two seconds after the cache, so it counts as newer even where file times
  // are coarse.
  std::filesystem::last_write_time(
      cfg(), std::filesystem::last_write_time(bfg()) + std::chrono::seconds(2));
  r = RunExe(exe, work());
  EXPECT_NE(r.console.find("DelRe.....: No\n"), std::string::npos) << r.console;
  EXPECT_EQ(std::filesystem::file_size(bfg()), 526u);
}

TEST_F(Exe, MissingInboundEndsWithTwo) {
  // A relative name keeps the line unwrapped however long the temporary
  // directory's path is.
  std::string log = (dir.path() / "run.log").string();
  // The relative PKTINDIR is resolved against the start directory work, which holds no "gone".
  WriteFile(cfg(), "LOGFILE " + log + "\nPKTINDIR gone\n");
  auto r = RunExe(exe, work());
  EXPECT_EQ(r.exitCode, 2);
  // Exit code 2 comes with two error lines, the change of directory and its reason, after the
  // log's opening empty line.
  EXPECT_EQ(Stamped(ReadFile(log)),
            "\n! <time> MVRA unable to change to gone\n"
            "! <time> MVRA reason: No such file or directory\n");
  EXPECT_TRUE(r.console.ends_with("unable to change to gone\nreason: No such file or directory\n"));
}

TEST_F(Exe, LogInMissingDirectoryEndsWithOne) {
  // The log's directory does not exist, and the program must neither create it nor go on: exit
  // code 1.
  WriteFile(cfg(), "LOGFILE " + (dir.path() / "no" / "run.log").string() + "\n");
  auto r = RunExe(exe, work());
  EXPECT_EQ(r.exitCode, 1);
  // The console line stays as it is; standard error names the file and why.
  EXPECT_NE(r.console.find("SplitSize.: -1\nLog couldn't be started\n"), std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find((dir.path() / "no" / "run.log").string() +
                           ": No such file or directory\n"),
            std::string::npos)
      << r.console;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST_F(Exe, UnreadableInboundDirectoryGivesExitThree) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only attribute does not stop files being made in a directory on Windows";
#else
  // Root ignores permission bits, so the directory would not stop it.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
#endif
  std::string log = (dir.path() / "run.log").string();
  WriteFile(cfg(), "LOGFILE " + log + "\nPKTINDIR " + inbound().string() + "\n");
  WriteFile(inbound() / "A.PKT", tools::BuildPacket(tools::MakeHeader({1, 1, 1, 0}, {1, 1, 2, 0}), {}));
  // Read and execute only: the inbound can be listed and its packet read, but nothing can be
  // created or removed in it, which gives exit code 3 and leaves A.PKT.
  std::filesystem::permissions(inbound(), std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_exec);
  auto r = RunExe(exe, work());
  // Full permissions are restored straight after the run, so the temporary directory can be
  // removed whatever the checks find.
  std::filesystem::permissions(inbound(), std::filesystem::perms::owner_all);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(std::filesystem::exists(inbound() / "A.PKT"));
}

}  // namespace
}  // namespace mivra
