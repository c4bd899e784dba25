// A new packet that cannot be written (the disk fills up part-way, or a
// create, write, flush, close, rename or directory flush fails) costs no
// mail: the inbound packets of that group stay, the log says
// "unable to write ", the run ends with exit code 3, and the next run, with
// room again, finishes the job.
//
// In-process runs on the platform double fail at every position of the
// byte stream a run writes and at every single file operation of the
// writer. The built program meets a real full disk on a small tmpfs (when
// the test may mount one) and real errors returned by the system (when
// strace can inject them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "run/program.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/program_bench.h"
#include "tests/util/sort_fixture.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::Audit;
using test::Inbound;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

const std::string kUnable = "MVRA unable to write ";

// Every group either kept all of its inbound packets or none. Gives the
// number of groups that kept theirs.
int GroupsKept(const Audit& audit, const Inbound& inbound) {
  std::vector<int> files(static_cast<size_t>(inbound.groups), 0);
  for (const test::InboundFile& f : inbound.files) ++files[static_cast<size_t>(f.group)];
  int kept = 0;
  for (size_t g = 0; g < files.size(); ++g) {
    EXPECT_TRUE(audit.groupFilesLeft[g] == 0 || audit.groupFilesLeft[g] == files[g])
        << "group " << g << " kept " << audit.groupFilesLeft[g] << " of " << files[g];
    if (audit.groupFilesLeft[g] == files[g]) ++kept;
  }
  return kept;
}

// ---- In-process runs on the platform double --------------------------------

class WriteFailure : public test::SortFixture {
 protected:
  void SetUp() override {
    SortFixture::SetUp();
    inbound_ = test::MakeInbound(4, 9, 96 << 10, 3);
  }

  void Fresh() {
    for (const auto& entry : fs::directory_iterator(inbound())) fs::remove_all(entry.path());
    test::PutInbound(inbound_, inbound());
    Config("");
    fs::remove(logPath());
    platform.fail = nullptr;
    platform.writeBudget = -1;
  }

  // After a run in which some new packets could not be written (none
  // when `fails` is false); gives how many.
  int ExpectFailedRun(int code, bool fails, const std::string& what) {
    std::string log = Log();
    int failures = Count(log, kUnable);
    EXPECT_EQ(failures > 0, fails) << what << "\n" << log;
    EXPECT_EQ(code, fails ? kExitWriteFailed : kExitOk) << what;
    // No other error is reported: each failure has its line and the
    // system's reason.
    EXPECT_EQ(Count(log, "\n! "), 2 * failures) << what << "\n" << log;
    Audit audit = test::AuditDirectory(inbound(), inbound_);
    EXPECT_TRUE(audit.Sound()) << what << ": " << audit.Summary();
    EXPECT_EQ(audit.tempFiles, 0) << what;
    EXPECT_EQ(GroupsKept(audit, inbound_), failures) << what;
    lost_ += audit.missing;
    return failures;
  }

  // The next run, with room again, finishes the job, and no message is
  // written twice.
  void ExpectNextRunFinishes(const std::string& what) {
    platform.fail = nullptr;
    platform.writeBudget = -1;
    EXPECT_EQ(Run(), kExitOk) << what;
    Audit audit = test::AuditDirectory(inbound(), inbound_);
    EXPECT_TRUE(audit.Sound()) << what << ", then a run with room: " << audit.Summary();
    EXPECT_EQ(audit.oldPackets, 0) << what;
    EXPECT_EQ(audit.tempFiles, 0) << what;
    EXPECT_EQ(audit.journalFiles, 0) << what;
    EXPECT_EQ(audit.repeated, 0) << what;
    lost_ += audit.missing;
  }

  Inbound inbound_;
  int lost_ = 0;
};

TEST_F(WriteFailure, DiskFullAtEveryPacketBoundary) {
  // A run with room records the operations and the bytes it writes: the
  // settings cache first, then the new packets in the order they are made.
  Fresh();
  std::vector<std::string> created;
  platform.fail = [&](Op op, const std::string& path) {
    if (op == Op::kCreateNew && path.ends_with(".PKT.tmp")) {
      std::string name = fs::path(path).filename().string();
      created.push_back(name.substr(0, name.size() - 4));
    }
    return false;
  };
  constexpr int64_t kPlenty = int64_t{1} << 40;
  platform.writeBudget = kPlenty;
  ASSERT_EQ(Run(), kExitOk);
  const int64_t total = kPlenty - platform.writeBudget;
  ASSERT_EQ(created.size(), static_cast<size_t>(inbound_.groups));

  std::vector<int64_t> ends;  // where each file of the stream ends
  int64_t at = static_cast<int64_t>(fs::file_size(dir.path() / "bin" / "MIVRA.BFG"));
  ends.push_back(at);
  std::set<int64_t> budgets = {0, 1, total - 1, total};
  for (const std::string& name : created) {
    int64_t start = at;
    at += static_cast<int64_t>(fs::file_size(inbound() / name));
    ends.push_back(at);
    // Inside the header, after it, before and after the terminator.
    for (int64_t b : {start, start + 1, start + 57, start + 58, start + 59,
                      at - 3, at - 2, at - 1, at, at + 1}) {
      budgets.insert(b);
    }
  }
  ASSERT_LT(at, total);  // the journal comes last
  for (int64_t b = 0; b < total; b += total / 61) budgets.insert(b);

  int injected = 0;
  for (int64_t budget : budgets) {
    if (budget < 0 || budget > total) continue;
    Fresh();
    platform.writeBudget = budget;
    int code = Run();
    // Every byte of the stream is needed, the journal's included; a packet
    // that did not fit is given up, and so is each packet whose room the
    // journal then still lacks.
    std::string what = "disk full after " + std::to_string(budget) + " of " +
                       std::to_string(total) + " bytes";
    if (ExpectFailedRun(code, budget < total, what) > 0) ++injected;
    ExpectNextRunFinishes(what);
    if (HasFailure()) break;
  }
  std::cout << "[ figures  ] " << injected << " runs with the disk full part-way ("
            << budgets.size() << " positions in " << total
            << " bytes); messages lost: " << lost_ << "\n";
}

TEST_F(WriteFailure, EachOperationOfTheWriterFails) {
  Fresh();
  // The writer's calls: not those of the settings cache, nor the moves of
  // consumed packets to the names they are deleted under.
  auto writes = [](const std::string& path) {
    return path.find("MIVRA.BFG") == std::string::npos &&
           !fs::path(path).filename().string().starts_with("in.");
  };
  std::vector<Op> ops;
  platform.fail = [&](Op op, const std::string& path) {
    if (writes(path)) ops.push_back(op);
    return false;
  };
  ASSERT_EQ(Run(), kExitOk);
  const int packets = inbound_.groups;

  int injected = 0;
  for (Op op : {Op::kCreateNew, Op::kWrite, Op::kSync, Op::kClose, Op::kRename, Op::kSyncDir}) {
    int calls = static_cast<int>(std::count(ops.begin(), ops.end(), op));
    // The directory is flushed once for the journal and once for the names.
    ASSERT_GE(calls, op == Op::kSyncDir ? 2 : packets) << OpName(op);
    // Each single call in turn, then every call of the kind (0).
    for (int failing = 1; failing <= calls + 1; ++failing) {
      bool every = failing > calls;
      Fresh();
      int seen = 0;
      platform.fail = [&](Op o, const std::string& path) {
        if (o != op || !writes(path)) return false;
        ++seen;
        return every || seen == failing;
      };
      int code = Run();
      std::string what = std::string(OpName(op)) + (every ? std::string(" failing every time")
                                     : " failing at call " + std::to_string(failing));
      int failures = ExpectFailedRun(code, true, what);
      if (every) {
        EXPECT_EQ(failures, packets) << what;
      }
      // Once the packets are named, a failed directory flush leaves them
      // all in place, their inputs too, and the journal for the next run.
      if (!every && !(op == Op::kSyncDir && failing == calls)) {
        EXPECT_EQ(failures, 1) << what;
      }
      ExpectNextRunFinishes(what);
      ++injected;
      if (HasFailure()) return;
    }
  }
  std::cout << "[ figures  ] " << injected
            << " runs with a failing create, write, flush, close, rename or "
               "directory flush; messages lost: "
            << lost_ << "\n";
}

// ---- The built program -------------------------------------------------------

int64_t PageSize() { return static_cast<int64_t>(sysconf(_SC_PAGESIZE)); }
// The pages a file of `bytes` takes on a tmpfs.
int64_t Pages(int64_t bytes) { return (bytes + PageSize() - 1) / PageSize(); }

// A tmpfs mounted over a directory for the life of the object.
class TmpfsMount {
 public:
  explicit TmpfsMount(const fs::path& dir) : dir_(dir) {
    mounted_ = Shell("mount -t tmpfs -o size=64k mivra-test '" + dir_.string() + "'");
  }
  ~TmpfsMount() {
    if (mounted_) Shell("umount '" + dir_.string() + "'");
  }
  bool mounted() const { return mounted_; }
  bool Resize(int64_t pages) {
    return Shell("mount -o remount,size=" + std::to_string(pages * PageSize()) + " '" +
                 dir_.string() + "'");
  }

 private:
  static bool Shell(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
  }
  fs::path dir_;
  bool mounted_ = false;
};

TEST(DiskFull, BuiltProgramOnASmallTmpfs) {
  test::ProgramBench bench;
  TmpfsMount mount(bench.InboundDir());
  if (!mount.mounted()) GTEST_SKIP() << "this test may not mount a tmpfs";

  Inbound inbound = test::MakeInbound(3, 6, 640 << 10, 4);
  int64_t inboundPages = 0;
  std::vector<int64_t> groupBytes(3, 0);
  for (const test::InboundFile& f : inbound.files) {
    inboundPages += Pages(static_cast<int64_t>(f.bytes.size()));
    groupBytes[static_cast<size_t>(f.group)] += static_cast<int64_t>(f.bytes.size());
  }
  int64_t largest = *std::max_element(groupBytes.begin(), groupBytes.end());
  int64_t smallest = *std::min_element(groupBytes.begin(), groupBytes.end());
  ASSERT_LT(largest - smallest, smallest / 2);
  // Room for the inbound and the largest new packet, but not for two: the
  // first group written gets its packet, the others find the disk full.
  ASSERT_TRUE(mount.Resize(inboundPages + Pages(largest) + 2));
  bench.Fresh(inbound);

  test::ExeResult full = bench.Run();
  EXPECT_EQ(full.exitCode, kExitWriteFailed) << full.console;
  std::string log = bench.Log();
  int failures = Count(log, kUnable);
  EXPECT_EQ(failures, 2) << log;
  Audit audit = test::AuditDirectory(bench.InboundDir(), inbound);
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.tempFiles, 0);
  EXPECT_EQ(audit.newPackets, 1);
  EXPECT_EQ(GroupsKept(audit, inbound), failures);

  ASSERT_TRUE(mount.Resize(2 * inboundPages + 64));
  test::ExeResult roomy = bench.Run();
  EXPECT_EQ(roomy.exitCode, kExitOk) << roomy.console;
  audit = test::AuditDirectory(bench.InboundDir(), inbound);
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.oldPackets, 0);
  EXPECT_EQ(audit.repeated, 0);
  EXPECT_EQ(audit.newPackets, 3);
  std::cout << "[ figures  ] " << failures
            << " new packets refused by a full tmpfs; messages lost: " << audit.missing
            << "\n";
}

// Real errors from the system at each call of the writer: the built program
// sees them as a sysop's machine would.
TEST(WriteErrors, BuiltProgramWithErrorsFromTheSystem) {
  if (!test::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  test::ProgramBench bench;
  Inbound inbound = test::MakeInbound(3, 6, 256 << 10, 5);

  bench.Fresh(inbound);
  std::string trace = (bench.Dir() / "trace.txt").string();
  ASSERT_EQ(test::ExitCode(bench.RunUnder(test::Strace() + " -s 256 -o '" + trace +
                                          "' -e trace=" + test::kFileCalls)),
            0);
  std::vector<test::TracedCall> calls = test::ReadTrace(test::ReadFile(trace));

  // The calls that write a new packet, with the error each is given.
  struct Injection {
    std::string call;
    int n;
    std::string error;
    int exitCode;
  };
  std::vector<Injection> injections;
  std::string tempFd;
  for (const test::TracedCall& c : calls) {
    const std::string& line = c.line;
    if (c.call == "openat" && line.find(".PKT.tmp\"") != std::string::npos &&
        line.find("O_EXCL") != std::string::npos) {
      injections.push_back({c.call, c.n, "ENOSPC", kExitWriteFailed});
      tempFd = line.substr(line.rfind("= ") + 2);
    } else if (!tempFd.empty() && c.call == "writev" &&
               line.find("writev(" + tempFd + ",") != std::string::npos) {
      injections.push_back({c.call, c.n, "ENOSPC", kExitWriteFailed});
      injections.push_back({c.call, c.n, "EIO", kExitWriteFailed});
    } else if (!tempFd.empty() && c.call == "splice" &&
               line.find(", NULL, " + tempFd + ", NULL,") != std::string::npos) {
      // An I/O error from the zero-copy path is a failed write like any
      // other; a splice the file refuses is not: writev takes over from
      // where the file stands.
      injections.push_back({c.call, c.n, "EIO", kExitWriteFailed});
      injections.push_back({c.call, c.n, "EINVAL", kExitOk});
    } else if (c.call == "fsync") {  // the packets', the journal's, the directory's
      injections.push_back({c.call, c.n, "EIO", kExitWriteFailed});
    } else if (c.call == "close" && !tempFd.empty() &&
               line.find("close(" + tempFd + ")") != std::string::npos) {
      injections.push_back({c.call, c.n, "EIO", kExitWriteFailed});
      tempFd.clear();
    } else if (c.call == "renameat2" && line.find(".tmp\",") != std::string::npos) {
      // The journal's name, then the new packets'.
      injections.push_back({c.call, c.n, "EIO", kExitWriteFailed});
      // A file system that cannot rename without replacing: the program
      // links the new name instead, and the run succeeds.
      injections.push_back({c.call, c.n, "EINVAL", kExitOk});
    }
  }
  ASSERT_GE(injections.size(), 6u * 3);
  // Wherever the system refuses vmsplice (no such call, a seccomp filter,
  // a kernel that takes no such pages), writes do the same job; an I/O
  // error fails that packet.
  for (const char* error : {"ENOSYS", "EPERM", "EINVAL", "EOPNOTSUPP"}) {
    injections.push_back({"vmsplice", 1, error, kExitOk});
  }
  injections.push_back({"vmsplice", 1, "EIO", kExitWriteFailed});
  // An I/O error at the second splice, after bytes of the packet reached
  // it: once taken for a refusal, it ended the run with exit 0 and no line.
  injections.push_back({"splice", 2, "EIO", kExitWriteFailed});

  int lost = 0;
  for (const Injection& in : injections) {
    std::string what = in.error + " from " + in.call + " #" + std::to_string(in.n);
    bench.Fresh(inbound);
    int status = bench.RunUnder(test::Strace() + " -o '" + trace + "' -e trace=" + in.call +
                                " -e inject=" + in.call + ":error=" + in.error +
                                ":when=" + std::to_string(in.n));
    const int code = test::ExitCode(status);
    EXPECT_EQ(code, in.exitCode) << what;
    if (in.call == "vmsplice" && in.exitCode == kExitOk) {
      // Refused once, it is not asked again for the rest of the run.
      EXPECT_EQ(test::ReadTrace(test::ReadFile(trace)).size(), 1u) << what;
    }
    std::string log = bench.Log();
    // One packet fails; a failed flush of the directory after the names
    // were given fails them all, and leaves the journal for the next run.
    // strace counts the calls of each thread apart, and the bytes of the
    // packets are written on threads that are used again for later ones:
    // an error injected there fails each packet whose writing thread makes
    // its first such call, one to all three.
    int failures = Count(log, kUnable);
    const bool onWritingThreads =
        in.call == "writev" || in.call == "splice" || in.call == "vmsplice";
    EXPECT_TRUE(in.exitCode == kExitOk      ? failures == 0
                : onWritingThreads          ? failures >= 1 && failures <= 3
                                            : failures == 1 || failures == 3)
        << what << "\n" << log;
    if (in.error == "EIO") {
      EXPECT_NE(log.find("Input/output error"), std::string::npos) << what << "\n" << log;
    }
    Audit audit = test::AuditDirectory(bench.InboundDir(), inbound);
    EXPECT_TRUE(audit.Sound()) << what << ": " << audit.Summary();
    EXPECT_EQ(audit.tempFiles, 0) << what;
    EXPECT_EQ(GroupsKept(audit, inbound), failures) << what;
    lost += audit.missing;

    test::ExeResult next = bench.Run();
    EXPECT_EQ(next.exitCode, kExitOk) << what;
    audit = test::AuditDirectory(bench.InboundDir(), inbound);
    EXPECT_TRUE(audit.Sound()) << what << ", then a run: " << audit.Summary();
    EXPECT_EQ(audit.oldPackets, 0) << what;
    EXPECT_EQ(audit.repeated, 0) << what;
    EXPECT_EQ(audit.journalFiles, 0) << what;
    lost += audit.missing;
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "[ figures  ] " << injections.size()
            << " runs of the built program with an error from the system; "
               "messages lost: "
            << lost << "\n";
}

}  // namespace
}  // namespace mivra
