// The real program, killed with SIGKILL anywhere in its run, loses no mail
// and writes none twice. Right after each kill every message of the
// inbound is in a whole packet of the directory (an inbound one, a new one,
// or both); then a second run goes to the end, after which every message is
// there exactly once, every "*.PKT" file is a whole packet, no inbound
// packet, temporary or journal is left, and no half-written file was taken
// for a packet.
//
// Two ways of choosing the moment: before each file-system call of a run
// (strace sends the signal when the call is entered, so the call never
// happens), and at moments spread over a run (timeout), which also catch
// the program inside a long write or between two calls. The runs have
// several routes and the treatments switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/util/inbound_audit.h"
#include "tests/util/program_bench.h"

#if defined(__SANITIZE_ADDRESS__)
#define MIVRA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIVRA_SANITIZED 1
#endif
#endif

namespace mivra {
namespace {

using test::Audit;
using test::Inbound;

// Calls that change what is on disk, where a kill costs mail if the program
// does things in the wrong order: every one of them is tried. Of the others
// (opening, reading, closing, looking at names) an even sample.
bool ChangesTheDisk(const std::string& call) {
  static const char* const kCalls[] = {
      "write",    "writev",   "pwrite64",  "fsync", "fdatasync",
      "rename",   "renameat", "renameat2", "link",  "linkat",
      "unlink",   "unlinkat", "ftruncate", "splice", "sync_file_range",
      "mkdir",    "mkdirat",  "rmdir"};
  return std::find_if(std::begin(kCalls), std::end(kCalls), [&](const char* c) {
           return call == c;
         }) != std::end(kCalls);
}

// The sanitizer build runs the same tests on a program many times slower,
// with a smaller inbound and fewer points.
#ifdef MIVRA_SANITIZED
constexpr int kCallPackets = 12;
constexpr size_t kCallBytes = 1 << 20;
constexpr size_t kSampledCalls = 30;
constexpr size_t kMomentBytes = 4 << 20;
constexpr int kMoments = 8;
constexpr int kCommitMoments = 4;
#else
constexpr int kCallPackets = 24;
constexpr size_t kCallBytes = 2 << 20;
constexpr size_t kSampledCalls = 150;
constexpr size_t kMomentBytes = 12 << 20;
constexpr int kMoments = 30;
constexpr int kCommitMoments = 12;
#endif

// Three routes of about 38 MiB each.
constexpr size_t kCommitBytes = size_t{114} << 20;

struct KillPoint {
  std::string call;
  int n;  // the n-th call of that name since the process started
};

class KillAnywhere : public ::testing::Test {
 protected:
  void AuditAfterKill(const Inbound& inbound, const std::string& point) {
    Audit killed = test::AuditDirectory(bench_.InboundDir(), inbound);
    EXPECT_TRUE(killed.Sound()) << "right after a kill " << point << ": "
                                << killed.Summary();
    lost_ += killed.missing;

    test::ExeResult done = bench_.Run();
    EXPECT_EQ(done.exitCode, 0) << "after a kill " << point << "\n" << done.console;
    Audit audit = test::AuditDirectory(bench_.InboundDir(), inbound);
    EXPECT_TRUE(audit.Sound()) << "after a kill " << point << " and a run: "
                               << audit.Summary();
    EXPECT_EQ(audit.oldPackets, 0) << "after a kill " << point << " and a run";
    EXPECT_EQ(audit.repeated, 0) << "after a kill " << point << " and a run";
    EXPECT_EQ(audit.tempFiles, 0) << "after a kill " << point << " and a run";
    EXPECT_EQ(audit.journalFiles, 0) << "after a kill " << point << " and a run";
    std::string log = bench_.Log();
    EXPECT_EQ(log.find(".tmp"), std::string::npos)
        << "a temporary file was looked at after a kill " << point << "\n" << log;
    lost_ += audit.missing;
    repeated_ += audit.repeated;
    leftovers_ += audit.tempFiles + audit.journalFiles;
  }

  void Report(const std::string& how, int tried) {
    std::cout << "[ figures  ] " << tried << " kill points tried " << how
              << "; messages lost: " << lost_
              << "; messages found twice after the next run (summed): " << repeated_
              << "; temporary or journal files left after the next run (summed): "
              << leftovers_ << "\n";
  }

  void SetUp() override { bench_.AddSettings("DELRE YES\nMAKEANO YES\n"); }
  void KillAtMoments(const Inbound& inbound, int moments);

  test::ProgramBench bench_;
  int lost_ = 0;
  int repeated_ = 0;
  int leftovers_ = 0;
};

TEST_F(KillAnywhere, BeforeFileSystemCalls) {
  if (!test::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Inbound inbound = test::MakeInbound(5, kCallPackets, kCallBytes, 1);

  // One whole run, traced, names every call the program makes.
  bench_.Fresh(inbound);
  std::string trace = (bench_.Dir() / "trace.txt").string();
  int status = bench_.RunUnder(test::Strace() + " -s 1024 -o '" + trace +
                               "' -e trace=" + test::kFileCalls);
  ASSERT_EQ(test::ExitCode(status), 0);
  std::vector<test::TracedCall> calls = test::ReadTrace(test::ReadFile(trace));
  size_t start = test::FirstMention(calls, "MIVRA.CFG");
  ASSERT_LT(start, calls.size()) << "the trace never shows MIVRA.CFG";
  Audit clean = test::AuditDirectory(bench_.InboundDir(), inbound);
  ASSERT_TRUE(clean.Sound()) << clean.Summary();
  ASSERT_EQ(clean.repeated, 0);

  std::vector<KillPoint> changing, others;
  for (size_t i = start; i < calls.size(); ++i) {
    (ChangesTheDisk(calls[i].call) ? changing : others).push_back({calls[i].call, calls[i].n});
  }
  // The same point of two threads (the deleting threads count their calls
  // on their own) is tried once.
  auto byPoint = [](const KillPoint& a, const KillPoint& b) {
    return std::tie(a.call, a.n) < std::tie(b.call, b.n);
  };
  auto samePoint = [](const KillPoint& a, const KillPoint& b) {
    return a.call == b.call && a.n == b.n;
  };
  for (std::vector<KillPoint>* list : {&changing, &others}) {
    std::sort(list->begin(), list->end(), byPoint);
    list->erase(std::unique(list->begin(), list->end(), samePoint), list->end());
  }
  std::vector<KillPoint> points = changing;
  size_t stride = std::max<size_t>(1, (others.size() + kSampledCalls - 1) / kSampledCalls);
  for (size_t i = 0; i < others.size(); i += stride) points.push_back(others[i]);

  int tried = 0;
  for (const KillPoint& p : points) {
    bench_.Fresh(inbound);
    int killed = bench_.RunUnder(test::Strace() + " -o /dev/null -e trace=" + p.call +
                                 " -e inject=" + p.call +
                                 ":signal=KILL:when=" + std::to_string(p.n));
    if (test::KilledBySigkill(killed)) ++tried;
    AuditAfterKill(inbound, "before " + p.call + " #" + std::to_string(p.n));
    if (HasFailure()) break;
  }
  // The runtime may make a call more or less from run to run; nearly every
  // point must have been hit.
  EXPECT_GE(tried * 10, static_cast<int>(points.size()) * 9);
  Report("before file-system calls (" + std::to_string(changing.size()) +
             " that change the disk, all tried; " + std::to_string(others.size()) +
             " others, sampled)",
         tried);
}

// Kills runs on the inbound at `moments` moments spread over a whole run.
void KillAnywhere::KillAtMoments(const Inbound& inbound, int moments) {
  double seconds = 1e9;
  for (int i = 0; i < 2; ++i) {
    bench_.Fresh(inbound);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::ExitCode(bench_.RunUnder("timeout -s KILL 600")), 0);
    seconds = std::min(seconds, std::chrono::duration<double>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
  }

  int tried = 0;
  for (int i = 0; i < moments; ++i) {
    bench_.Fresh(inbound);
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.4f",
                  seconds * (0.02 + 0.93 * i / (moments - 1)));
    int status = bench_.RunUnder(std::string("timeout -s KILL ") + delay);
    if (test::KilledBySigkill(status)) ++tried;
    AuditAfterKill(inbound, std::string("after ") + delay + " s");
    if (HasFailure()) break;
  }
  Report("at moments spread over a run of " + std::to_string(seconds) + " s", tried);
}

TEST_F(KillAnywhere, AtMomentsSpreadOverTheRun) {
  // Large enough that a run lasts long enough to be hit inside it.
  KillAtMoments(test::MakeInbound(6, 24, kMomentBytes, 2), kMoments);
}

// A large poll's many small packets: they are read ahead on threads, and
// their inputs moved aside and deleted from several threads at once.
TEST_F(KillAnywhere, AtMomentsOfARunOfManySmallPackets) {
  KillAtMoments(test::MakeInbound(4, 1200, 8 << 20, 5), kMoments);
}

// Routes of more than 32 MiB of inbound packets each: the run names each
// new packet once it is flushed, with a journal of its own, and deletes its
// inputs while it writes the next.
TEST_F(KillAnywhere, AtMomentsOfARunThatNamesItsPacketsAsItGoes) {
  Inbound inbound = test::MakeInbound(3, 12, kCommitBytes, 3);
  if (test::StraceWorks()) {
    bench_.Fresh(inbound);
    std::string trace = (bench_.Dir() / "journals.txt").string();
    ASSERT_EQ(test::ExitCode(bench_.RunUnder(test::Strace() + " -o '" + trace +
                                             "' -e trace=rename,renameat,renameat2")),
              0);
    std::string calls = test::ReadFile(trace);
    int journals = 0;
    for (size_t at = 0; (at = calls.find("/record\",", at)) != std::string::npos; ++at) {
      ++journals;
    }
    ASSERT_EQ(journals, 3) << "one journal a new packet was expected\n" << calls;
  }
  KillAtMoments(inbound, kCommitMoments);
}

}  // namespace
}  // namespace mivra
