// The run from banner to exit code, in process, with the deterministic
// platform: exact console and log bytes.
#include "run/program.h"

#include <gtest/gtest.h>

#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(StatisticsLines, FormatsAndPads) {
  struct Case {
    uint32_t ms;
    int32_t msgs;
    int64_t bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {2500, 120, 1024000,
       {"Timer.: 2.50 sec", "Msgs..: 120  --> 48.00 msgs/sec",
        "KBytes: 1000 --> 400.00 KBytes/sec"}},
      {0, 0, 0, {"Timer.: 0.01 sec", "Msgs..: 0", "KBytes: 0"}},
      {999, 12345, 1023, {"Timer.: 0.99 sec", "Msgs..: 12345", "KBytes: 0    "}},
      {1000, 3, 2048, {"Timer.: 1.00 sec", "Msgs..: 3 --> 3.00 msgs/sec",
                       "KBytes: 2 --> 2.00 KBytes/sec"}},
      // Past 2 GiB of bodies the byte count needs its 64 bits.
      {4000, 1, int64_t{3} << 30,
       {"Timer.: 4.00 sec", "Msgs..: 1       --> 0.25 msgs/sec",
        "KBytes: 3145728 --> 786432.00 KBytes/sec"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatisticsLines(c.ms, c.msgs, c.bytes), c.lines) << c.ms;
  }
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(inbound());
    platform.executableDirectory = bin().string() + "/";
    platform.now = LocalTime{2026, 3, 5, 14, 3, 59, 70};
    platform.tick = 5000;
    platform.tickStep = 250;
  }
  std::filesystem::path bin() const { return dir.path() / "bin"; }
  std::filesystem::path inbound() const { return dir.path() / "in"; }
  std::filesystem::path logPath() const { return dir.path() / "mivra.log"; }
  void Config(const std::string& extra) {
    WriteFile(bin() / "MIVRA.CFG",
              "LOGFILE " + logPath().string() + "\nPKTINDIR " +
                  inbound().string() + "\n" + extra);
  }
  int Run() {
    test::ScopedChdir here(dir.path());
    int code = RunProgram(platform);
    EXPECT_EQ(std::filesystem::current_path(), dir.path());  // went back
    return code;
  }

  TempDir dir;
  FakePlatform platform;
};

std::string LogLine(const std::string& text, char level = ' ') {
  return std::string(1, level) + " 05 Mar 14:03:59 MVRA " + text + "\r\n";
}

TEST_F(ProgramTest, EmptyInboundWithEveryKeyword) {
  Config("DELRE NO\nMAKEANO\nSPLITSIZE 16000\nCHARSET IBMPC LATIN-1\nBOGUS line\n");
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(platform.console,
            "Mivra v0.07\n"
            "unknown configline \"BOGUS line\"\n"
            "Logfile...: " + logPath().string() + "\n"
            "PktInDir..: " + inbound().string() + "\n"
            "DelRe.....: Yes\n"
            "MakeAno...: Yes\n"
            "SplitSize.: 16000\n"
            "Timer.: 0.25 sec\n"
            "Msgs..: 0\n"
            "KBytes: 0\n");
  EXPECT_EQ(ReadFile(logPath()), "\r\n" + LogLine("Timer.: 0.25 sec") +
                                     LogLine("Msgs..: 0") + LogLine("KBytes: 0"));
  EXPECT_TRUE(std::filesystem::exists(bin() / "MIVRA.BFG"));
}

TEST_F(ProgramTest, MissingInboundEndsWithTwo) {
  // A relative name keeps the line unwrapped however long the temporary
  // directory's path is.
  WriteFile(bin() / "MIVRA.CFG", "LOGFILE " + logPath().string() + "\nPKTINDIR in\n");
  std::filesystem::remove(inbound());
  EXPECT_EQ(Run(), kExitNoInbound);
  EXPECT_EQ(ReadFile(logPath()), "\r\n" + LogLine("unable to change to in", '!') +
                                     LogLine("reason: No such file or directory", '!'));
  EXPECT_NE(platform.console.find("unable to change to "), std::string::npos);
}

TEST_F(ProgramTest, LogInMissingDirectoryEndsWithOne) {
  WriteFile(bin() / "MIVRA.CFG",
            "LOGFILE " + (dir.path() / "nowhere" / "x.log").string() + "\n");
  EXPECT_EQ(Run(), kExitNoLog);
  EXPECT_NE(platform.console.find("\nLog couldn't be started\n"), std::string::npos);
  EXPECT_EQ(platform.errors,
            (dir.path() / "nowhere" / "x.log").string() + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

TEST_F(ProgramTest, NoConfigUsesDefaultsAndLogsInStartDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "the default log is C:\\MIVRA.LOG on Windows (win32_platform_test)";
#endif
  std::filesystem::create_directories(dir.path() / "work");
  platform.executableDirectory = bin().string() + "/";
  {
    test::ScopedChdir here(dir.path() / "work");
    EXPECT_EQ(RunProgram(platform), kExitOk);
  }
  EXPECT_EQ(platform.console.substr(0, platform.console.find("Timer")),
            "Mivra v0.07\n" + bin().string() + "/MIVRA.CFG not found. Using Defaults.\n"
            "Logfile...: MIVRA.LOG\n"
            "PktInDir..: .\n"
            "DelRe.....: No\n"
            "MakeAno...: No\n"
            "SplitSize.: -1\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "work" / "MIVRA.LOG"));
  EXPECT_FALSE(std::filesystem::exists(bin() / "MIVRA.BFG"));
}

}  // namespace
}  // namespace mivra
