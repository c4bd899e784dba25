// The real program with UNPACK, killed with SIGKILL before any file-system
// call of its unpacking, and run again to its end: every message of every
// bundle is then in the new packets exactly once (never lost, never
// unpacked twice), and nothing of the bundles or of the unpacking is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/util/bundle_maker.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/program_bench.h"
#include "unpacking/archive_reader.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;

bool ChangesTheDisk(const std::string& call) {
  static const char* const kCalls[] = {"write",  "writev",   "pwrite64", "fsync",
                                       "fdatasync", "syncfs", "rename",  "renameat",
                                       "renameat2", "link",   "linkat",   "unlink",
                                       "unlinkat", "ftruncate", "mkdir",  "mkdirat",
                                       "rmdir"};
  return std::find_if(std::begin(kCalls), std::end(kCalls),
                      [&](const char* c) { return call == c; }) != std::end(kCalls);
}

TEST(UnpackKill, EveryMessageOfEveryBundleExactlyOnce) {
  if (!test::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  if (!CanReadArchives()) GTEST_SKIP() << "this build cannot unpack";
  if (!test::HaveArchiver("zip")) GTEST_SKIP() << "zip is not installed";

  // Five bundles of three packets each from three links.
  test::Inbound inbound = test::MakeInbound(3, 15, 256 << 10, 11);
  test::ProgramBench bench;
  fs::path cfg = bench.Dir() / "bin" / "MIVRA.CFG";
  test::WriteFile(cfg, test::ReadFile(cfg) + "UNPACK\n");
  fs::path made = bench.Dir() / "bundles";
  ASSERT_TRUE(test::ZipIntoBundles(inbound, 3, made));
  auto fresh = [&] {
    bench.Fresh(test::Inbound{});
    for (const auto& entry : fs::directory_iterator(made)) {
      fs::copy_file(entry.path(), bench.InboundDir() / entry.path().filename());
    }
  };

  // One whole run, traced, names every call of the unpacking: from the
  // settings to the removal of its private directory.
  fresh();
  std::string trace = (bench.Dir() / "trace.txt").string();
  const std::string calls = std::string(test::kFileCalls) + ",?syncfs";
  ASSERT_EQ(test::ExitCode(bench.RunUnder(test::Strace() + " -s 256 -o '" + trace +
                                          "' -e trace=" + calls)),
            0);
  std::vector<test::TracedCall> traced = test::ReadTrace(test::ReadFile(trace));
  size_t start = test::FirstMention(traced, "MIVRA.CFG");
  size_t end = start;
  for (size_t i = start; i < traced.size(); ++i) {
    if (traced[i].call == "rmdir" && traced[i].line.find(".WRK") != std::string::npos) end = i;
  }
  ASSERT_GT(end, start) << "the trace never shows the private directory go";

  std::vector<test::TracedCall> points;
  std::vector<test::TracedCall> others;
  for (size_t i = start; i <= end; ++i) {
    (ChangesTheDisk(traced[i].call) ? points : others).push_back(traced[i]);
  }
  size_t stride = std::max<size_t>(1, others.size() / 30);
  for (size_t i = 0; i < others.size(); i += stride) points.push_back(others[i]);

  int tried = 0;
  int repeated = 0;
  int leftovers = 0;
  for (const test::TracedCall& p : points) {
    const std::string where = "before " + p.call + " #" + std::to_string(p.n);
    fresh();
    int killed = bench.RunUnder(test::Strace() + " -o /dev/null -e trace=" + p.call +
                                " -e inject=" + p.call + ":signal=KILL:when=" +
                                std::to_string(p.n));
    if (test::KilledBySigkill(killed)) ++tried;
    test::ExeResult done = bench.Run();
    EXPECT_EQ(done.exitCode, 0) << where << "\n" << done.console;
    test::Audit audit = test::AuditDirectory(bench.InboundDir(), inbound);
    EXPECT_TRUE(audit.Sound()) << where << ": " << audit.Summary();
    EXPECT_EQ(audit.repeated, 0) << where << ": " << audit.Summary() << "\n" << bench.Log();
    EXPECT_EQ(audit.tempFiles + audit.journalFiles, 0) << where << ": " << audit.Summary();
    repeated += audit.repeated;
    leftovers += audit.tempFiles + audit.journalFiles;
    if (HasFailure()) break;
  }
  EXPECT_GE(tried * 10, static_cast<int>(points.size()) * 9);
  std::cout << "[ figures  ] " << tried << " kill points tried in the unpacking; messages "
            << "found twice after the next run: " << repeated
            << "; files left under private names: " << leftovers << "\n";
}

}  // namespace
}  // namespace mivra
