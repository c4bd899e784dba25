// The built program's arguments: none sorts; --help, --version and an
// unknown argument touch nothing; --check reads everything and changes
// nothing. Also the program under an address-space limit.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "run/program.h"
#include "tests/util/bundle_maker.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/run_exe.h"
#include "tests/util/temp_dir.h"
#include "tools/packet_builder.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Every file of a directory tree with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(
    const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    files[fs::relative(e.path(), root).string()] = {ReadFile(e.path()),
                                                     fs::last_write_time(e.path())};
  }
  return files;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = test::InstallExe(dir.path() / "bin");
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "work");
    WriteFile(dir.path() / "bin" / "MIVRA.CFG",
              "LOGFILE " + (dir.path() / "run.log").string() + "\nPKTINDIR " +
                  (dir.path() / "in").string() + "\nDELRE\nMAKEANO\nSPLITSIZE 200\n");
    tools::Message re;
    re.subject = "Re: hello";
    re.text = "AREA:ECHO\r\x01PID: x\r" + std::string(500, 'y') + "\r";
    tools::Message net;
    net.text = "netmail";
    PacketHeader h = tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 0});
    WriteFile(dir.path() / "in" / "a.pkt", tools::BuildPacket(h, {re, net}));
    WriteFile(dir.path() / "in" / "b.PKT", tools::BuildPacket(h, {net}));
    WriteFile(dir.path() / "in" / "cut.PKT", tools::BuildPacket(h, {net}).substr(0, 70));
    tools::Message longName = net;
    longName.to = std::string(36, 'n');
    WriteFile(dir.path() / "in" / "long.PKT", tools::BuildPacket(h, {longName, net}));
  }

  test::ExeResult Run(const std::string& args, const std::string& before = "") {
    return test::RunExe(exe, dir.path() / "work", args, before);
  }

  test::TempDir dir;
  fs::path exe;
};

TEST_F(CommandLine, HelpVersionAndUnknownArgumentsTouchNothing) {
  auto before = Snapshot(dir.path());
  struct Case {
    const char* args;
    int code;
    const char* shows;
  };
  for (const Case& c : {Case{"--help", 0, "Usage: mivra [--check | --help | --version]"},
                        Case{"-h", 0, "--check    show what a run would do"},
                        Case{"--help", 0,
                             "and build\n\nExit codes: 0 done, 1 no log, 2 no inbound, 3 a new "
                             "packet not written,\n4 a taken packet not deleted, 5 out of "
                             "memory, 6 stopped by a signal,\n7 another run holds the inbound, "
                             "8 bundles left: no archive library,\n64 unknown argument. See "
                             "mivra(1).\n"},
                        Case{"--version", 0, "Mivra v0.07\nbuilt for Linux"},
                        Case{"--sort", kExitUsage,
                             "mivra: unknown argument '--sort'; 'mivra --help' lists"},
                        Case{"--help extra", kExitUsage, "unknown argument 'extra'"}}) {
    SCOPED_TRACE(c.args);
    test::ExeResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_NE(r.console.find(c.shows), std::string::npos) << r.console;
    EXPECT_EQ(Snapshot(dir.path()), before);  // no log, no cache, no packet
  }
}

TEST_F(CommandLine, CheckShowsTheRunAndChangesNothing) {
  auto before = Snapshot(dir.path());
  test::ExeResult r = Run("--check");
  EXPECT_EQ(r.exitCode, kExitOk);
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir.path() / "bin" / "MIVRA.BFG"));
  for (const char* line :
       {"Dry run (--check): nothing is written or deleted.\n",
        "a.pkt 9:999/1.0 --> 9:999/2.0\n", "cut.PKT is damaged at offset 58\n",
        "long.PKT has an overlong name or subject at offset 58\n",
        "New packet 1: 9:999/1.0 --> 9:999/2.0\n", "  from: a.pkt b.PKT\n",
        "  *NETMAIL: 2 messages\n", "  ECHO: 4 messages\n",  // the parts of the split one
        "DELRE would remove the reply marker of 1 subject\n",
        "MAKEANO would remove PID/TID lines from 1 message\n",
        "SPLITSIZE would split 1 message\n",
        "Would delete 2 packets (0 KBytes) and read 3 messages\n"}) {
    EXPECT_NE(r.console.find(line), std::string::npos) << line << "\n" << r.console;
  }
  // The run it foretold.
  test::ExeResult real = Run("");
  EXPECT_EQ(real.exitCode, kExitOk);
  EXPECT_NE(real.console.find("Msgs..: 3"), std::string::npos) << real.console;
  EXPECT_TRUE(fs::exists(dir.path() / "in" / "cut.PKT"));
  EXPECT_TRUE(fs::exists(dir.path() / "in" / "long.PKT"));
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "a.pkt"));
}

// The archive library and the compression, XML and text libraries it
// needs are mapped only by a run that has bundles to unpack, never by
// --help, --version or a run without UNPACK or without bundles: the
// dynamic loader names each library it looks for (LD_DEBUG).
TEST_F(CommandLine, OnlyARunWithBundlesLoadsTheArchiveLibrary) {
#ifndef __linux__
  GTEST_SKIP() << "LD_DEBUG is the GNU loader's";
#else
  auto loaded = [&](const std::string& args) {
    test::ExeResult r = Run(args, "export LD_DEBUG=libs;");
    std::string found;
    for (const char* library : {"libarchive", "libxml2", "libicu", "liblzma", "libnettle"}) {
      if (r.console.find(std::string("find library=") + library) != std::string::npos) {
        found += std::string(" ") + library;
      }
    }
    return found;
  };
  const std::string config = ReadFile(dir.path() / "bin" / "MIVRA.CFG");
  EXPECT_EQ(loaded("--help"), "");
  EXPECT_EQ(loaded("--version"), "");
  WriteFile(dir.path() / "bin" / "MIVRA.CFG", config + "UNPACK\n");
  EXPECT_EQ(loaded(""), "");  // no bundle
  const std::string packet = tools::BuildPacket(tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 0}),
                                                {tools::MessageWithText("x")});
  WriteFile(dir.path() / "in" / "0000fff1.mo0", test::MakeZip({{"a.pkt", packet}}));
  WriteFile(dir.path() / "bin" / "MIVRA.CFG", config);
  EXPECT_EQ(loaded(""), "");
  EXPECT_EQ(loaded("--check"), "");
  EXPECT_TRUE(fs::exists(dir.path() / "in" / "0000fff1.mo0"));
  // The library's own dependencies differ between systems; itself it is
  // looked for once a bundle is there.
  WriteFile(dir.path() / "bin" / "MIVRA.CFG", config + "UNPACK\n");
  EXPECT_NE(loaded("--check").find("libarchive"), std::string::npos);
  EXPECT_NE(loaded("").find("libarchive"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "0000fff1.mo0"));
#endif
}

// The first-hour trap: a log the mail user cannot open. The dry run says
// so as the run would, and makes nothing.
TEST_F(CommandLine, CheckOfALogThatCannotBeOpenedEndsWithOne) {
  fs::path nowhere = dir.path() / "no" / "run.log";
  WriteFile(dir.path() / "bin" / "MIVRA.CFG", "LOGFILE " + nowhere.string() + "\n");
  auto before = Snapshot(dir.path());
  test::ExeResult r = Run("--check");
  EXPECT_EQ(r.exitCode, kExitNoLog);
  EXPECT_NE(r.console.find("Log couldn't be started\n" + nowhere.string() +
                           ": No such file or directory\n"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

TEST_F(CommandLine, CheckOfAMissingInboundEndsWithTwo) {
  fs::remove_all(dir.path() / "in");
  test::ExeResult r = Run("--check");
  EXPECT_EQ(r.exitCode, kExitNoInbound);
  EXPECT_NE(r.console.find("reason: No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "run.log"));
}

// Under an address-space limit the run takes the packets that fit and
// leaves the rest for the next run, instead of aborting on a failed
// allocation; runs one after another sort everything.
TEST_F(CommandLine, AddressSpaceLimitLeavesWorkForTheNextRunNeverAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
  PacketHeader h = tools::MakeHeader({9, 999, 3, 0}, {9, 999, 2, 0});
  tools::Message big;
  big.text = "AREA:BIG\r" + std::string(4 << 20, 'z');
  for (int i = 0; i < 24; ++i) {
    WriteFile(dir.path() / "in" / ("big" + std::to_string(10 + i) + ".PKT"),
              tools::BuildPacket(h, {big}));
  }
  // Room for the program and a few bodies, not for all 96 MiB.
  const std::string limit = "ulimit -v 120000;";
  int runs = 0;
  for (; runs < 12; ++runs) {
    test::ExeResult r = Run("", limit);
    ASSERT_EQ(r.exitCode, kExitOk) << r.console;
    ASSERT_EQ(r.console.find("too large"), std::string::npos) << r.console;
    bool left = r.console.find("left for the next run: memory is short") != std::string::npos;
    if (!left) break;
  }
  EXPECT_GE(runs, 1);  // the limit did bite
  EXPECT_LT(runs, 12);
  for (const auto& e : fs::directory_iterator(dir.path() / "in")) {
    EXPECT_EQ(e.path().filename().string().find("big"), std::string::npos)
        << e.path() << " was never sorted";
  }
#endif
}

// The address space the built program needs to start (its libraries), in
// KiB, to 2 MiB.
int StartNeedKiB(const fs::path& exe, const fs::path& workDir) {
  int kib = 8192;
  while (kib < (1 << 20) &&
         test::RunExe(exe, workDir, "--version", "ulimit -v " + std::to_string(kib) + ";")
                 .exitCode != 0) {
    kib += 2048;
  }
  return kib;
}

// An inbound that holds many other files beside a few large packets: the
// listings of it take a good part of the address space. Every run with 54
// MiB beyond what the program needs to start sorts at least one packet
// until all are sorted, and never ends out of memory; the dry run gets as
// far. With too little for the listing itself, both end with one line and
// exit code 5, never aborted.
TEST_F(CommandLine, AddressSpaceLimitWithManyOtherFilesSortsAPacketEveryRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
  fs::remove_all(dir.path() / "in");
  fs::create_directories(dir.path() / "in");
  WriteFile(dir.path() / "bin" / "MIVRA.CFG",
            "LOGFILE " + (dir.path() / "run.log").string() + "\nPKTINDIR " +
                (dir.path() / "in").string() + "\n");
  test::Inbound inbound = test::MakeInbound(1, 3, size_t{33} << 20, 13);  // 11 MiB each
  test::PutInbound(inbound, dir.path() / "in");
  for (int i = 0; i < 200000; ++i) {
    std::ofstream((dir.path() / "in" / ("other-file-number-" + std::to_string(i) + ".tic")).string());
  }
  const int start = StartNeedKiB(exe, dir.path() / "work");
  const std::string limit = "ulimit -v " + std::to_string(start + 54 * 1024) + ";";
  test::ExeResult check = Run("--check", limit);
  EXPECT_EQ(check.exitCode, kExitOk) << check.console;
  EXPECT_NE(check.console.find("Would delete "), std::string::npos) << check.console;
  int runs = 0;
  for (test::Audit audit; runs < 3; ++runs) {
    test::ExeResult r = Run("", limit);
    ASSERT_EQ(r.exitCode, kExitOk) << r.console;
    test::Audit after = test::AuditDirectory(dir.path() / "in", inbound);
    ASSERT_EQ(after.missing, 0);
    ASSERT_EQ(after.repeated, 0);
    ASSERT_EQ(after.problems.size(), 200000u);  // the other files, each "unexpected"
    ASSERT_LT(after.oldPackets, runs == 0 ? 3 : audit.oldPackets) << r.console;
    audit = after;
    if (audit.oldPackets == 0) break;
  }
  EXPECT_LT(runs, 3);
  std::cout << "[ figures  ] three 11 MiB packets beside 200,000 other files under ulimit -v "
            << start / 1024 << " + 54 MiB: " << runs + 1 << " runs\n";

  const std::string tight = "ulimit -v " + std::to_string(start + 8 * 1024) + ";";
  for (const char* args : {"--check", ""}) {
    test::ExeResult r = Run(args, tight);
    EXPECT_EQ(r.exitCode, kExitOutOfMemory) << r.console;
    EXPECT_NE(r.console.find("out of memory: the listing of "), std::string::npos) << r.console;
  }
#endif
}

// The memory controller's directory of this process (cgroup v1), where a
// child group may be made; empty where there is none to write to.
fs::path OwnMemoryCgroup() {
  std::string text = ReadFile("/proc/self/cgroup");
  size_t at = text.find(":memory:");
  if (at == std::string::npos) return {};
  size_t end = text.find('\n', at);
  fs::path dir = "/sys/fs/cgroup/memory" + text.substr(at + 8, end - at - 8);
  std::error_code error;
  fs::path probe = dir / "mivra-probe";
  if (!fs::create_directory(probe, error)) return {};
  fs::remove(probe, error);
  return dir;
}

// Installs the program in dir/bin with settings that sort dir/in, no
// option on, and log to dir/run.log; returns the program's path.
fs::path InstallPlainRun(const fs::path& dir) {
  fs::path exe = test::InstallExe(dir / "bin");
  fs::create_directories(dir / "in");
  WriteFile(dir / "bin" / "MIVRA.CFG", "LOGFILE " + (dir / "run.log").string() +
                                           "\nPKTINDIR " + (dir / "in").string() + "\n");
  return exe;
}

// In a memory cgroup much smaller than the inbound (a systemd MemoryMax=),
// the page cache the run fills is charged to it as well: no packet may be
// called too large for that, no run may be killed, and runs one after
// another sort everything.
TEST(MemoryCgroup, SmallLimitSortsAnInboundSeveralTimesItsSizeInRuns) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit a small memory limit";
#else
  fs::path parent = OwnMemoryCgroup();
  if (parent.empty()) GTEST_SKIP() << "no writable cgroup v1 memory controller (needs root)";
  test::TempDir dir;
  fs::path exe = InstallPlainRun(dir.path());
  test::Inbound inbound = test::MakeInbound(4, 4000, size_t{160} << 20, 11);
  test::PutInbound(inbound, dir.path() / "in");

  fs::path group = parent / ("mivra-test-" + dir.path().filename().string());
  fs::create_directory(group);
  WriteFile(group / "memory.limit_in_bytes", std::to_string(64 << 20));
  const std::string enter = "echo $$ > '" + (group / "cgroup.procs").string() + "';";
  int runs = 0;
  bool killed = false, tooLarge = false;
  for (; runs < 20 && !killed && !tooLarge; ++runs) {
    test::ExeResult r = test::RunExe(exe, dir.path(), "", enter);
    killed = r.exitCode != kExitOk;
    tooLarge = r.console.find("too large") != std::string::npos;
    if (r.console.find("left for the next run") == std::string::npos) break;
  }
  std::error_code error;
  fs::remove(group, error);
  EXPECT_FALSE(killed);
  EXPECT_FALSE(tooLarge);
  test::Audit audit = test::AuditDirectory(dir.path() / "in", inbound);
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.oldPackets, 0) << "after " << runs << " runs";
  EXPECT_EQ(audit.repeated, 0);
  std::cout << "[ figures  ] 160 MiB in 4000 packets sorted under a 64 MiB limit in "
            << runs + 1 << " runs\n";
#endif
}

// A cgroup full of file cache the kernel keeps active (a tosser that just
// read its message base): the cache is room all the same, since the
// kernel takes it back before it fails an allocation in the group.
TEST(MemoryCgroup, ActiveFileCacheIsRoomForALargePacket) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit a small memory limit";
#else
  fs::path parent = OwnMemoryCgroup();
  if (parent.empty()) GTEST_SKIP() << "no writable cgroup v1 memory controller (needs root)";
  test::TempDir dir;
  fs::path exe = InstallPlainRun(dir.path());
  test::Inbound inbound = test::MakeInbound(1, 1, 25000000, 12);
  test::PutInbound(inbound, dir.path() / "in");

  fs::path group = parent / ("mivra-cache-" + dir.path().filename().string());
  fs::create_directory(group);
  WriteFile(group / "memory.limit_in_bytes", std::to_string(128 << 20));
  const std::string enter = "echo $$ > '" + (group / "cgroup.procs").string() + "';";
  // 90 MiB written (and flushed: dirty pages are no room until written) and
  // read three times in the group: its pages are charged to it and active.
  const std::string cache = (dir.path() / "cache").string();
  const std::string fill = enter + "head -c " + std::to_string(90 << 20) +
                           " /dev/zero > '" + cache + "' && sync '" + cache + "' && cat '" +
                           cache + "' '" + cache + "' '" + cache + "' > /dev/null";
  ASSERT_EQ(std::system(fill.c_str()), 0);
  std::string stat = ReadFile(group / "memory.stat");
  size_t at = stat.find("\ntotal_active_file ");
  int64_t active = at == std::string::npos ? 0 : std::stoll(stat.substr(at + 19));
  test::ExeResult r;
  if (active >= (int64_t{64} << 20)) r = test::RunExe(exe, dir.path(), "", enter);
  fs::remove(cache);
  std::error_code error;
  fs::remove(group, error);
  if (active < (int64_t{64} << 20)) {
    GTEST_SKIP() << "the kernel kept only " << active << " bytes of the cache active";
  }
  EXPECT_EQ(r.exitCode, kExitOk) << r.console;
  EXPECT_EQ(r.console.find("too large"), std::string::npos) << r.console;
  test::Audit audit = test::AuditDirectory(dir.path() / "in", inbound);
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.oldPackets, 0);
  std::cout << "[ figures  ] " << active / (1 << 20)
            << " MiB of active file cache in a 128 MiB group: a 25 MB packet sorted\n";
#endif
}

}  // namespace
}  // namespace mivra

#endif  // !_WIN32
