// The real program when the power goes. The inbound is a LazyFS mount (a
// FUSE file system that keeps written data in a cache of its own until the
// file is flushed, and drops on command whatever was not: what a power
// failure does to the page cache). A clean traced run names the calls that
// change the disk; for each, a run is killed as it enters that call, the
// unflushed data is dropped, the file system is mounted afresh, and the
// program runs again. Then every message is in exactly one whole packet,
// and the inbound holds nothing but "*.PKT" files: whatever the program
// keeps for itself while it works is gone again.
//
// LazyFS loses file data only: directory entries (creates, renames, links,
// unlinks) reach the backing directory at once and are never undone, so a
// cut here never loses a rename that a real disk could lose.
//
// The set-up test (lazyfs_setup) builds LazyFS into the build directory
// once; without it, without /dev/fuse or strace, the tests say why and
// skip.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/bundle_maker.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/program_bench.h"
#include "unpacking/archive_reader.h"

extern char** environ;

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::Audit;
using test::Inbound;

// More points than this in a run are sampled (the syncs, renames, links
// and deletes first, then evenly among the writes).
constexpr size_t kMaxPoints = 60;

std::optional<dev_t> DeviceOf(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

bool Shell(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// A LazyFS mount over `mountPoint`, backed by `work`/backing.
class LazyFs {
 public:
  LazyFs(const fs::path& work, const fs::path& mountPoint)
      : work_(work), mountPoint_(mountPoint) {
    fs::create_directories(Backing());
    faults_ = (work_ / "faults.fifo").string();
    const std::string done = (work_ / "faults_done.fifo").string();
    ::mkfifo(done.c_str(), 0600);
    // Held open for reading and writing, so that LazyFS, which opens it
    // for writing when it mounts, never waits for a reader.
    doneFd_ = ::open(done.c_str(), O_RDWR | O_CLOEXEC);
    test::WriteFile(work_ / "lazyfs.toml",
                    "[faults]\nfifo_path=\"" + faults_ + "\"\nfifo_path_completed=\"" + done +
                        "\"\n[cache]\napply_eviction=false\n[cache.simple]\n"
                        "custom_size=\"64mb\"\nblocks_per_page=1\n[filesystem]\n"
                        "log_all_operations=false\nlogfile=\"\"\n");
  }
  ~LazyFs() {
    Unmount();
    if (doneFd_ >= 0) ::close(doneFd_);
  }

  fs::path Backing() const { return work_ / "backing"; }

  // Mounts it; from the second mount on, again and again until it has the
  // device number of the first (the program's records name the device).
  // Empty on success, else why not.
  std::string Mount() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (std::string why = MountOnce(); !why.empty()) return why;
      if (!device_) device_ = DeviceOf(mountPoint_);
      if (DeviceOf(mountPoint_) == device_) return "";
      Unmount();
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + attempt * 5));
    }
    return "no mount got the device number of the first";
  }

  void Unmount() {
    if (pid_ < 0) return;
    if (!Shell("umount '" + mountPoint_.string() + "'") &&
        !Shell("fusermount3 -u '" + mountPoint_.string() + "'")) {
      Shell("umount -l '" + mountPoint_.string() + "'");
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);  // it ends with SIGABRT when unmounted: harmless
    pid_ = -1;
  }

  // Drops every byte written and not flushed since the mount; true once
  // LazyFS says it is done.
  bool PowerCut() {
    FILE* f = std::fopen(faults_.c_str(), "w");
    if (!f) return false;
    std::fputs("lazyfs::clear-cache\n", f);
    std::fclose(f);
    std::string reply;
    char c;
    while (::read(doneFd_, &c, 1) == 1 && c != '\n') reply += c;
    return reply.find("clear-cache") != std::string::npos;
  }

 private:
  std::string MountOnce() {
    const std::string bin = MIVRA_LAZYFS;
    const std::string log = (work_ / "lazyfs.out").string();
    const std::string config = (work_ / "lazyfs.toml").string();
    const std::string subdir = "subdir=" + Backing().string();
    std::vector<std::string> args = {bin, mountPoint_.string(), "--config-path", config,
                                     "-o", "modules=subdir", "-o", subdir, "-f"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int spawned = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "LazyFS could not be started";
    pid_ = pid;
    const auto parent = DeviceOf(mountPoint_.parent_path());
    for (int i = 0; i < 500; ++i) {
      if (DeviceOf(mountPoint_) != parent) return "";
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "LazyFS did not mount:\n" + test::ReadFile(log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Unmount();
    return "LazyFS did not mount within 5 s";
  }

  fs::path work_;
  fs::path mountPoint_;
  std::string faults_;
  int doneFd_ = -1;
  pid_t pid_ = -1;
  std::optional<dev_t> device_;
};

// Calls that change what is on disk.
bool ChangesTheDisk(const std::string& call) {
  static const std::set<std::string> kCalls = {
      "write",  "writev",   "pwrite64",  "splice", "ftruncate", "fsync",   "fdatasync",
      "syncfs", "sync_file_range", "rename", "renameat", "renameat2", "link", "linkat",
      "unlink", "unlinkat", "mkdir",     "mkdirat", "rmdir"};
  return kCalls.count(call) != 0;
}

// Where the order of the program's steps shows: these are all kept when
// the points are sampled.
bool OrdersTheDisk(const std::string& call) {
  return call != "write" && call != "writev" && call != "pwrite64" && call != "splice" &&
         call != "sync_file_range" && call != "ftruncate";
}

// The descriptor a call works on, the first argument ("write(5, ...").
int FirstArgument(const std::string& line) {
  size_t paren = line.find('(');
  return paren == std::string::npos ? -1 : std::atoi(line.c_str() + paren + 1);
}

// The calls of a traced run that change the inbound: what goes to the
// console, the log and the settings cache (outside the mount) is left out,
// and so is everything before the program reads its settings.
std::vector<test::TracedCall> PointsOf(const std::vector<test::TracedCall>& calls,
                                       const fs::path& inbound) {
  std::vector<test::TracedCall> points;
  std::map<int, bool> onMount;  // descriptor: opened under the inbound
  size_t start = test::FirstMention(calls, "MIVRA.CFG");
  for (size_t i = start; i < calls.size(); ++i) {
    const test::TracedCall& c = calls[i];
    if (c.call == "openat" || c.call == "open") {
      size_t eq = c.line.rfind("= ");
      if (eq != std::string::npos) {
        int fd = std::atoi(c.line.c_str() + eq + 2);
        // The program works in the inbound by relative names, or by its
        // full path; its log and settings lie elsewhere.
        size_t quote = c.line.find('"');
        bool relative = quote != std::string::npos && c.line[quote + 1] != '/';
        onMount[fd] = relative || c.line.find(inbound.string()) != std::string::npos;
      }
      continue;
    }
    if (!ChangesTheDisk(c.call)) continue;
    static const std::set<std::string> kOnDescriptor = {
        "write", "writev", "pwrite64", "ftruncate", "fsync", "fdatasync", "syncfs",
        "sync_file_range"};
    if (kOnDescriptor.count(c.call)) {
      auto it = onMount.find(FirstArgument(c.line));
      if (it == onMount.end() || !it->second) continue;
    } else if (c.line.find("mivra.log") != std::string::npos ||
               c.line.find("/bin/") != std::string::npos) {
      continue;
    }
    // strace counts the calls of each thread on its own and kills at the
    // first thread that reaches the count: where threads make calls of one
    // name, a point may be met in another thread than in the traced run,
    // which tries another order of their steps.
    points.push_back(c);
  }
  if (points.size() <= kMaxPoints) return points;
  std::vector<test::TracedCall> kept, writes;
  for (const test::TracedCall& p : points) (OrdersTheDisk(p.call) ? kept : writes).push_back(p);
  if (kept.size() > kMaxPoints) {
    std::vector<test::TracedCall> sampled;
    for (size_t i = 0; i < kMaxPoints; ++i) sampled.push_back(kept[i * kept.size() / kMaxPoints]);
    return sampled;
  }
  size_t room = kMaxPoints - kept.size();
  for (size_t i = 0; i < room && !writes.empty(); ++i) {
    kept.push_back(writes[i * writes.size() / room]);
  }
  return kept;
}

// What a cut left, and what the run after it left.
struct CutResult {
  std::string where;
  int lost = 0;
  int twice = 0;
  int malformed = 0;
  std::vector<std::string> leftovers;  // names other than "*.PKT"
  int exitCode = 0;
  int changed = 0;  // inputs the run after the cut took for changed ones
  int staleTimes = 0;  // files whose change time LazyFS misreported before the cut
};

class PowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(MIVRA_LAZYFS_BUILT)) {
      GTEST_SKIP() << "LazyFS is not built (" << MIVRA_LAZYFS
                   << "; the lazyfs_setup test builds it from ../shared/third_party/lazyfs)";
    }
    int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) GTEST_SKIP() << "/dev/fuse cannot be opened here: FUSE is missing";
    ::close(fuse);
    if (!test::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
    lazy_.emplace(bench_.Dir() / "lazyfs", bench_.InboundDir());
    if (std::string why = lazy_->Mount(); !why.empty()) {
      GTEST_SKIP() << "LazyFS cannot be mounted here: " << why;
    }
  }

  // The inbound as the mailer left it, flushed: written into the backing
  // directory while nothing is mounted.
  std::string Fresh() {
    lazy_->Unmount();
    bench_.Fresh(Inbound{});
    for (const auto& entry : fs::directory_iterator(lazy_->Backing())) {
      fs::remove_all(entry.path());
    }
    put_(lazy_->Backing());
    return lazy_->Mount();
  }

  // Non-"*.PKT" names left in the inbound.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bench_.InboundDir())) {
      std::string name = entry.path().filename().string();
      bool pkt = name.size() > 4 && (name.substr(name.size() - 4) == ".PKT" ||
                                     name.substr(name.size() - 4) == ".pkt");
      if (!pkt || !entry.is_regular_file()) names.push_back(name);
    }
    return names;
  }

  // Files of the inbound whose change time through the mount is not the
  // backing file's: LazyFS keeps the one a file had before the program
  // linked or renamed it, and gives the true one only once its cache is
  // dropped. A real file system reports the true one at once.
  int StaleChangeTimes() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(bench_.InboundDir())) {
      struct stat seen, backing;
      const fs::path behind = lazy_->Backing() / entry.path().filename();
      if (::stat(entry.path().c_str(), &seen) == 0 && ::stat(behind.c_str(), &backing) == 0 &&
          (seen.st_ctim.tv_sec != backing.st_ctim.tv_sec ||
           seen.st_ctim.tv_nsec != backing.st_ctim.tv_nsec)) {
        ++n;
      }
    }
    return n;
  }

  // "*.PKT" files that are not whole packets of the inbound's messages. (A
  // packet unpacked under a name of its own is whole but not the
  // inbound's by name; names of other kinds are counted apart.)
  static int Malformed(const Audit& audit) {
    int n = 0;
    for (const std::string& p : audit.problems) {
      n += p.find(" is not a whole packet") != std::string::npos ||
           p.find(" has a bad header") != std::string::npos ||
           p.find(" that no inbound packet had") != std::string::npos;
    }
    return n;
  }

  // One cut: the run killed as it enters the call `point` (or, without
  // one, after its end), the unflushed data dropped, a fresh mount, and a
  // run to the end.
  CutResult Cut(const std::optional<test::TracedCall>& point) {
    CutResult r;
    r.where = point ? "before " + point->call + " #" + std::to_string(point->n) +
                          ": " + point->line.substr(0, 160)
                    : "after the end of the run";
    if (std::string why = Fresh(); !why.empty()) {
      ADD_FAILURE() << r.where << ": " << why;
      return r;
    }
    if (point) {
      bench_.RunUnder(test::Strace() + " -o /dev/null -e trace=" + point->call +
                      " -e inject=" + point->call + ":signal=KILL:when=" +
                      std::to_string(point->n));
    } else {
      bench_.Run();
    }
    r.staleTimes = StaleChangeTimes();
    EXPECT_TRUE(lazy_->PowerCut()) << r.where;
    lazy_->Unmount();
    if (std::string why = lazy_->Mount(); !why.empty()) {
      ADD_FAILURE() << r.where << ": " << why;
      return r;
    }
    // Right after the cut the tosser may run: every "*.PKT" file is whole.
    Audit cut = test::AuditDirectory(bench_.InboundDir(), inbound_);
    r.malformed += Malformed(cut);
    EXPECT_EQ(Malformed(cut), 0) << r.where << ", right after the cut: " << cut.Summary();

    const size_t logBefore = bench_.Log().size();
    test::ExeResult done = bench_.Run();
    r.exitCode = done.exitCode;
    // An identity the program took of a file whose change time LazyFS
    // misreported no longer matches after the cut (see StaleChangeTimes):
    // counted, so that a fault it causes shows as such.
    const std::string log = bench_.Log();
    for (size_t at = log.find(" was changed during the run", logBefore);
         at != std::string::npos; at = log.find(" was changed during the run", at + 1)) {
      ++r.changed;
    }
    Audit audit = test::AuditDirectory(bench_.InboundDir(), inbound_);
    r.lost = audit.missing;
    r.twice = audit.repeated;
    r.malformed += Malformed(audit);
    r.leftovers = Leftovers();
    EXPECT_EQ(done.exitCode, 0) << r.where << "\n" << done.console;
    EXPECT_TRUE(audit.Sound()) << r.where << ", then a run: " << audit.Summary();
    EXPECT_EQ(audit.repeated, 0) << r.where << ", then a run: " << audit.Summary() << "\n"
                                 << log.substr(logBefore);
    EXPECT_EQ(audit.oldPackets, 0) << r.where << ", then a run";
    EXPECT_TRUE(r.leftovers.empty())
        << r.where << ", then a run, left: " << testing::PrintToString(r.leftovers);
    return r;
  }

  // The clean traced run, then a cut before each of its points and one
  // after its end.
  void CutEverywhere(const std::string& what) {
    ASSERT_TRUE(Fresh().empty());
    std::string trace = (bench_.Dir() / "trace.txt").string();
    const std::string calls = std::string(test::kFileCalls) + ",?syncfs,?mkdir,?mkdirat,?rmdir";
    ASSERT_EQ(test::ExitCode(bench_.RunUnder(test::Strace() + " -s 256 -o '" + trace +
                                             "' -e trace=" + calls)),
              0);
    Audit clean = test::AuditDirectory(bench_.InboundDir(), inbound_);
    ASSERT_TRUE(clean.Sound()) << clean.Summary() << "\n" << bench_.Log();
    ASSERT_EQ(clean.repeated, 0);
    std::vector<test::TracedCall> points =
        PointsOf(test::ReadTrace(test::ReadFile(trace)), bench_.InboundDir());
    ASSERT_GE(points.size(), 10u) << "the trace shows too few calls on the inbound";

    std::vector<CutResult> results;
    for (const test::TracedCall& p : points) results.push_back(Cut(p));
    results.push_back(Cut(std::nullopt));

    int lost = 0, twice = 0, malformed = 0, leftovers = 0, failed = 0;
    for (const CutResult& r : results) {
      lost += r.lost;
      twice += r.twice;
      malformed += r.malformed;
      leftovers += static_cast<int>(r.leftovers.size());
      if (r.lost || r.twice || r.malformed || !r.leftovers.empty() || r.exitCode != 0) {
        ++failed;
        std::cout << "[ cut      ] " << r.where << ": lost " << r.lost << ", twice "
                  << r.twice << ", malformed " << r.malformed << ", exit " << r.exitCode
                  << ", left " << testing::PrintToString(r.leftovers)
                  << ", inputs taken for changed " << r.changed
                  << " (files with a change time LazyFS misreported: " << r.staleTimes << ")\n";
      }
    }
    std::cout << "[ figures  ] " << results.size() << " power cuts " << what
              << " (before each call that changes the inbound, and after the end): "
              << failed << " with a fault; messages lost " << lost << ", twice " << twice
              << "; malformed packets " << malformed << "; other names left " << leftovers
              << "\n";
  }

  test::ProgramBench bench_;
  std::optional<LazyFs> lazy_;
  Inbound inbound_;
  std::function<void(const fs::path&)> put_;
};

TEST_F(PowerLoss, CutAnywhereInASort) {
  bench_.AddSettings("DELRE YES\n");
  inbound_ = test::MakeInbound(4, 12, 1 << 20, 21);
  put_ = [this](const fs::path& dir) { test::PutInbound(inbound_, dir); };
  CutEverywhere("in a sort");
}

TEST_F(PowerLoss, CutAnywhereInAnUnpacking) {
  if (!CanReadArchives()) GTEST_SKIP() << "this build cannot unpack";
  if (!test::HaveArchiver("zip")) GTEST_SKIP() << "zip is not installed";
  bench_.AddSettings("UNPACK\n");
  // Three bundles of three packets each from three links.
  inbound_ = test::MakeInbound(3, 9, 512 << 10, 22);
  fs::path made = bench_.Dir() / "bundles";
  ASSERT_TRUE(test::ZipIntoBundles(inbound_, 3, made));
  put_ = [made](const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(made)) {
      fs::copy_file(entry.path(), dir / entry.path().filename());
    }
  };
  CutEverywhere("in an unpacking");
}

}  // namespace
}  // namespace mivra
