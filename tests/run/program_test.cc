// The run from banner to exit code. One table of scenarios goes through two
// runners: in process on the deterministic platform, and the built
// executable as a mail schedule starts it (a copy in a directory of its own
// with its MIVRA.CFG beside it). Both must give the same console, log and
// files; only the time stamps, the timer and the time-made packet names are
// read as patterns, and the in-process runner pins those exactly too.
#include "run/program.h"
#include "run/runners.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/util/fake_platform.h"
#include "tests/util/run_exe.h"
#include "tests/util/temp_dir.h"
#include "tools/packet_builder.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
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

// The directories of a scenario: the program's own (bin), the one it is
// started in (work) and the inbound (in).
struct Layout {
  fs::path root;
  fs::path bin() const { return root / "bin"; }
  fs::path work() const { return root / "work"; }
  fs::path in() const { return root / "in"; }
  fs::path cfg() const { return bin() / "MIVRA.CFG"; }
  fs::path bfg() const { return bin() / "MIVRA.BFG"; }
  fs::path log() const { return root / "run.log"; }
  fs::path logNowhere() const { return root / "no" / "run.log"; }
};

// What one run showed: its exit code, its console and what it appended to
// the log, time stamps, timer and new packet names replaced by "<time>",
// "<t>" and "<name>".
struct Outcome {
  int exitCode = -1;
  std::string console;
  std::string log;
};

// One run of a scenario: what is changed before it, and what it must show.
// `console` and `log` may name the layout's paths as {log}, {nowhere}, {in}
// and {cfg}.
struct Step {
  std::function<void(const Layout&)> arrange;
  int exitCode;
  std::string console;
  std::string log;                           // appended to `logFile`
  std::function<void(const Layout&)> check;  // the files afterwards
  fs::path logFile = "run.log";              // under the layout's root
};

struct Scenario {
  const char* name;
  std::function<bool()> skip;  // set: a reason to skip may apply
  const char* skipReason;
  std::vector<Step> steps;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Expand(std::string text, const Layout& l) {
  // The system's words for a missing file and a missing directory on the
  // way to it (2 is ENOENT and ERROR_FILE_NOT_FOUND; Windows tells the
  // second apart as ERROR_PATH_NOT_FOUND).
  text = Replace(text, "{no file}", SystemError(2).reason);
#ifdef _WIN32
  text = Replace(text, "{no path}", SystemError(3).reason);
#else
  text = Replace(text, "{no path}", SystemError(2).reason);
#endif
  text = Replace(text, "{log}", l.log().string());
  text = Replace(text, "{nowhere}", l.logNowhere().string());
  text = Replace(text, "{in}", l.in().string());
  return Replace(text, "{cfg}", l.cfg().string());
}

// A log line as it stands after the stamp was replaced.
std::string Logged(const std::string& text, char level = ' ') {
  return std::string(1, level) + " <time> MVRA " + text + "\r\n";
}

// New packets are named after the clock.
std::string NamesReplaced(const std::string& text) {
  static const std::regex named("(Creating |unable to write )[0-9a-f]{8}\\.PKT");
  static const std::regex handled("[0-9a-f]{8}\\.PKT already handled");
  return std::regex_replace(std::regex_replace(text, named, "$1<name>"), handled,
                            "<name> already handled");
}

// Runs the program once in the layout and reads what it showed.
class Runner {
 public:
  virtual ~Runner() = default;
  Outcome Run(const Layout& l, const fs::path& logFile) {
    size_t before = fs::exists(logFile) ? fs::file_size(logFile) : 0;
    Outcome out = Start(l);
    out.log = fs::exists(logFile) ? ReadFile(logFile).substr(before) : "";
    out.console = NamesReplaced(Patterns(out.console));
    out.log = NamesReplaced(Patterns(out.log));
    return out;
  }

 protected:
  virtual Outcome Start(const Layout& l) = 0;
  // Replaces time stamps and timer by "<time>" and "<t>".
  virtual std::string Patterns(const std::string& text) = 0;
};

// In process on the deterministic platform, whose clock and tick make the
// stamps and the timer exact: only those exact texts are replaced.
class InProcess : public Runner {
 protected:
  Outcome Start(const Layout& l) override {
    FakePlatform platform;
    platform.executableDirectory = l.bin().string() + kDirSeparator;
    platform.now = LocalTime{2026, 3, 5, 14, 3, 59, 70};
    platform.tick = 5000;
    platform.tickStep = 250;
    Outcome out;
    {
      test::ScopedChdir here(l.work());
      out.exitCode = RunProgram(platform);
      EXPECT_EQ(fs::current_path(), l.work());  // went back
    }
    // As the executable runner sees it: standard error after the console.
    out.console = platform.console + platform.errors;
    return out;
  }
  std::string Patterns(const std::string& text) override {
    return Replace(Replace(text, " 05 Mar 14:03:59 MVRA ", " <time> MVRA "), "Timer.: 0.25 sec",
                   "Timer.: <t> sec");
  }
};

// The built executable on the real clock. A run of a second or more adds
// rates to the statistics lines, which are dropped.
class Executable : public Runner {
 protected:
  Outcome Start(const Layout& l) override {
    test::ExeResult r = test::RunExe(test::InstallExe(l.bin()), l.work());
    return {r.exitCode, r.console, ""};
  }
  std::string Patterns(const std::string& text) override {
    static const std::regex stamp(
        "(^|\n)(.) \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d\\d:\\d\\d:\\d\\d MVRA ");
    static const std::regex timer("Timer\\.: \\d+\\.\\d\\d sec");
    static const std::regex rate(" --> [0-9.]+ (msgs|KBytes)/sec");
    std::string out = std::regex_replace(text, stamp, "$1$2 <time> MVRA ");
    out = std::regex_replace(out, timer, "Timer.: <t> sec");
    return std::regex_replace(out, rate, "");
  }
};

void Config(const Layout& l, const std::string& extra) {
  WriteFile(l.cfg(), "LOGFILE " + l.log().string() + "\nPKTINDIR " + l.in().string() + "\n" +
                         extra);
}

const std::string kStatistics = "Timer.: <t> sec\nMsgs..: 0\nKBytes: 0\n";
const std::string kLoggedStatistics =
    Logged("Timer.: <t> sec") + Logged("Msgs..: 0") + Logged("KBytes: 0");

std::vector<Scenario> Scenarios() {
  const std::string everyKeywordEcho =
      "Logfile...: {log}\nPktInDir..: {in}\nDelRe.....: Yes\nMakeAno...: Yes\n"
      "SplitSize.: 16384\n";
  const std::string route = "9:999/1.0 --> 9:999/2.3";
  return {
      {"NoConfigUsesDefaultsAndLogsInTheStartDirectory",
#ifdef _WIN32
       [] { return true; },
       "the default log is C:\\MIVRA.LOG on Windows (win32_platform_test)",
#else
       nullptr, "",
#endif
       {{nullptr, kExitOk,
         "Mivra v0.07\n{cfg} not found. Using Defaults.\nLogfile...: MIVRA.LOG\n"
         "PktInDir..: .\nDelRe.....: No\nMakeAno...: No\nSplitSize.: -1\n" + kStatistics,
         "\r\n" + kLoggedStatistics,
         [](const Layout& l) { EXPECT_FALSE(fs::exists(l.bfg())); }, "work/MIVRA.LOG"}}},
      {"EveryKeywordAPacketAndTheCache", nullptr, "",
       {{[](const Layout& l) {
           WriteFile(l.cfg(), "; mivra settings\r\nLOGFILE " + l.log().string() +
                                  "\r\nPKTINDIR " + l.in().string() + kDirSeparator +
                                  "\r\ndelre no\r\nMakeAno\r\nSPLITSIZE $4000\r\n"
                                  "CHARSET CP437 LATIN-1\r\nDELR\r\nWHAT IS THIS\r\n");
           WriteFile(l.in() / "0000abcd.PKT",
                     tools::BuildPacket(
                         tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3}),
                         {tools::MessageWithText("AREA:ECHO\r\x01PID: x\rbody\r", "Re: hello")}));
         },
         kExitOk,
         "Mivra v0.07\nunknown configline \"WHAT IS THIS\"\n" + everyKeywordEcho +
             "0000abcd.PKT " + route + "\nCreating <name> " + route +
             "\nTimer.: <t> sec\nMsgs..: 1\nKBytes: 0\n",
         "\r\n" + Logged("0000abcd.PKT " + route) + Logged("Creating <name> " + route) +
             Logged("Timer.: <t> sec") + Logged("Msgs..: 1") + Logged("KBytes: 0"),
         [](const Layout& l) {
           EXPECT_EQ(fs::file_size(l.bfg()), 526u + 20u);
           EXPECT_FALSE(fs::exists(l.in() / "0000abcd.PKT"));
         }},
        // The cache answers while the text is not newer: no unknown-line
        // message. The new packet is left for the tosser.
        {nullptr, kExitOk,
         "Mivra v0.07\n" + everyKeywordEcho + "<name> already handled\n" + kStatistics,
         "\r\n" + Logged("<name> already handled") + kLoggedStatistics, nullptr},
        // An edited text is parsed again and the cache rebuilt.
        {[](const Layout& l) {
           Config(l, "");
           fs::last_write_time(l.cfg(), fs::last_write_time(l.bfg()) + std::chrono::seconds(2));
         },
         kExitOk,
         "Mivra v0.07\nLogfile...: {log}\nPktInDir..: {in}\nDelRe.....: No\nMakeAno...: No\n"
         "SplitSize.: -1\n<name> already handled\n" + kStatistics,
         "\r\n" + Logged("<name> already handled") + kLoggedStatistics,
         [](const Layout& l) { EXPECT_EQ(fs::file_size(l.bfg()), 526u); }}}},
      {"MissingInboundEndsWithTwo", nullptr, "",
       // A relative name keeps the line unwrapped however long the
       // temporary directory's path is.
       {{[](const Layout& l) { WriteFile(l.cfg(), "LOGFILE " + l.log().string() + "\nPKTINDIR gone\n"); },
         kExitNoInbound,
         "Mivra v0.07\nLogfile...: {log}\nPktInDir..: gone\nDelRe.....: No\nMakeAno...: No\n"
         "SplitSize.: -1\nunable to change to gone\nreason: {no file}\n",
         "\r\n" + Logged("unable to change to gone", '!') +
             Logged("reason: {no file}", '!'),
         nullptr}}},
      {"LogInMissingDirectoryEndsWithOne", nullptr, "",
       {{[](const Layout& l) {
           WriteFile(l.cfg(), "LOGFILE " + l.logNowhere().string() + "\n");
         },
         kExitNoLog,
         "Mivra v0.07\nLogfile...: {nowhere}\nPktInDir..: .\nDelRe.....: No\n"
         "MakeAno...: No\nSplitSize.: -1\nLog couldn't be started\n"
         "{nowhere}: {no path}\n",
         "", [](const Layout& l) { EXPECT_FALSE(fs::exists(l.root / "no")); }}}},
      {"UnwritableInboundEndsWithThree",
       [] {
#ifdef _WIN32
         return true;
#else
         return geteuid() == 0;
#endif
       },
       "root writes into read-only directories, and a read-only attribute does not stop "
       "files being made in a directory on Windows",
       {{[](const Layout& l) {
           Config(l, "");
           WriteFile(l.in() / "A.PKT",
                     tools::BuildPacket(tools::MakeHeader({1, 1, 1, 0}, {1, 1, 2, 0}), {}));
           fs::permissions(l.in(), fs::perms::owner_read | fs::perms::owner_exec);
         },
         kExitWriteFailed,
         "Mivra v0.07\nLogfile...: {log}\nPktInDir..: {in}\nDelRe.....: No\nMakeAno...: No\n"
         "SplitSize.: -1\nA.PKT 1:1/1.0 --> 1:1/2.0\nCreating <name> 1:1/1.0 --> 1:1/2.0\n"
         "unable to write <name>\nreason: Permission denied\n" + kStatistics,
         "\r\n" + Logged("A.PKT 1:1/1.0 --> 1:1/2.0") +
             Logged("Creating <name> 1:1/1.0 --> 1:1/2.0") +
             Logged("unable to write <name>", '!') +
             Logged("reason: Permission denied", '!') + kLoggedStatistics,
         [](const Layout& l) {
           fs::permissions(l.in(), fs::perms::owner_all);
           EXPECT_TRUE(fs::exists(l.in() / "A.PKT"));
         }}}},
  };
}

enum class RunnerKind { kInProcess, kExecutable };

void PrintTo(RunnerKind kind, std::ostream* os) {
  *os << (kind == RunnerKind::kInProcess ? "InProcess" : "Executable");
}

class ProgramScenario
    : public ::testing::TestWithParam<std::tuple<RunnerKind, size_t>> {};

TEST_P(ProgramScenario, ShowsWhatItShould) {
  const auto [kind, index] = GetParam();
  const Scenario scenario = Scenarios()[index];
  if (scenario.skip && scenario.skip()) GTEST_SKIP() << scenario.skipReason;
  test::TempDir dir;
  const Layout l{dir.path()};
  for (const fs::path& d : {l.bin(), l.work(), l.in()}) fs::create_directories(d);
  InProcess inProcess;
  Executable executable;
  Runner& runner = kind == RunnerKind::kInProcess ? static_cast<Runner&>(inProcess) : executable;

  for (size_t k = 0; k < scenario.steps.size(); ++k) {
    SCOPED_TRACE("run " + std::to_string(k + 1));
    const Step& step = scenario.steps[k];
    if (step.arrange) step.arrange(l);
    Outcome out = runner.Run(l, l.root / step.logFile);
    EXPECT_EQ(out.exitCode, step.exitCode) << out.console;
    EXPECT_EQ(out.console, Expand(step.console, l));
    EXPECT_EQ(out.log, Expand(step.log, l));
    if (step.check) step.check(l);
  }
}

std::string ScenarioName(
    const ::testing::TestParamInfo<std::tuple<RunnerKind, size_t>>& info) {
  const auto [kind, index] = info.param;
  return ::testing::PrintToString(kind) + "_" + Scenarios()[index].name;
}

INSTANTIATE_TEST_SUITE_P(
    BothRunners, ProgramScenario,
    ::testing::Combine(::testing::Values(RunnerKind::kInProcess, RunnerKind::kExecutable),
                       ::testing::Range(size_t{0}, Scenarios().size())),
    ScenarioName);

}  // namespace
}  // namespace mivra
