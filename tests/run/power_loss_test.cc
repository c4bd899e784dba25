// The real program when the power goes. The inbound is a LazyFS mount (a
// FUSE file system that keeps written data in a cache of its own until the
// file is flushed, and drops on command whatever was not: what a power
// failure does to the page cache). A clean traced run names the calls that
// change the disk; for each, a run is killed as it enters that call, the
// unflushed data is dropped, and the program runs again. Then every message is in exactly one whole packet,
// and the inbound holds nothing but "*.PKT" files: whatever the program
// keeps for itself while it works is gone again.
//
// LazyFS loses file data only: directory entries (creates, renames, links,
// unlinks) reach the backing directory at once and are never undone, so a
// cut here never loses a rename that a real disk could lose.
//
// The mount stays for the whole test: the program's records name the
// device, and a fresh FUSE mount gets whatever anonymous device number is
// free at that moment (another mount anywhere on the machine may have taken
// the old one). Dropping the cache is a faithful cut for what the test
// looks at: LazyFS forgets every file it cached (data, sizes, times, which
// name is which file), exactly the state of a fresh mount, and the kernel
// keeps nothing of it either (LazyFS asks for no attribute or name caching,
// and a file's pages are read again at each open). The program is killed
// before the cache is dropped, so no handle of it survives the cut.
//
// LazyFS is built with lazyfs_change_times.patch: unpatched, it reports a
// file's change time from before a link, rename or unlink (or the fsync
// that wrote it back) until its cache is dropped, so that a file the
// program saw before the cut seems changed after it; a real file system
// moves the change time at once.
//
// The set-up test (lazyfs_setup) builds LazyFS into the build directory
// once; without it, without /dev/fuse or strace, the tests say why and
// skip.
#include <fcntl.h>
#include <poll.h>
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

// Where the cuts fall: before every call that orders the disk (a sync,
// rename, link, unlink, mkdir or rmdir: where a half-done step shows), up
// to a bound that only a run far larger than these reaches (then evenly
// among them), and before this many writes, evenly among all (a packet or
// record half written).
constexpr size_t kMaxOrderingPoints = 150;
constexpr size_t kWritePoints = 12;

// No wait of the test is without end: a run of the program, LazyFS's answer
// to a command, its start and its end.
constexpr int kRunSeconds = 120;
constexpr int kAnswerMs = 30000;

// The program behind a wrapper (strace or nothing), killed if it runs
// longer than any run here may.
std::string Bounded(const std::string& wrapper) {
  // "env" runs a wrapper that begins with variables, such as Strace().
  return "timeout -s KILL " + std::to_string(kRunSeconds) + " env " + wrapper;
}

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

  // Mounts it, waiting a bounded time. Empty on success, else why not.
  std::string Mount() { return MountOnce(); }

  void Unmount() {
    if (pid_ < 0) return;
    if (!Shell("umount '" + mountPoint_.string() + "'") &&
        !Shell("fusermount3 -u '" + mountPoint_.string() + "'")) {
      Shell("umount -l '" + mountPoint_.string() + "'");
    }
    // It ends with SIGABRT when unmounted: harmless. One that does not end
    // is killed.
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      Shell("umount -l '" + mountPoint_.string() + "'");
    }
    pid_ = -1;
  }

  // Drops every byte written and not flushed, and everything LazyFS knows
  // of the files: empty once LazyFS says it is done, else why not.
  std::string PowerCut() {
    // Without a reader (LazyFS gone) the open fails at once, never waits.
    int fd = ::open(faults_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "LazyFS does not read its commands (" + faults_ + ")";
    static const char kCommand[] = "lazyfs::clear-cache\n";
    bool sent = ::write(fd, kCommand, sizeof kCommand - 1) == sizeof kCommand - 1;
    ::close(fd);
    if (!sent) return "the command to clear the cache could not be sent";
    std::string reply;
    pollfd ready = {doneFd_, POLLIN, 0};
    char c = 0;
    while (c != '\n') {
      if (::poll(&ready, 1, kAnswerMs) != 1) {
        return "LazyFS did not clear its cache within " + std::to_string(kAnswerMs / 1000) +
               " s";
      }
      if (::read(doneFd_, &c, 1) != 1) return "LazyFS's answer could not be read";
      if (c != '\n') reply += c;
    }
    if (reply.find("clear-cache") == std::string::npos) {
      return "LazyFS answered \"" + reply + "\"";
    }
    return "";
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
    // A loaded machine (the whole suite in parallel) can take seconds to
    // start a FUSE daemon.
    for (int i = 0; i < 6000; ++i) {
      if (DeviceOf(mountPoint_) != parent) return "";
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "LazyFS did not mount:\n" + test::ReadFile(log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Unmount();
    return "LazyFS did not mount within 60 s";
  }

  fs::path work_;
  fs::path mountPoint_;
  std::string faults_;
  int doneFd_ = -1;
  pid_t pid_ = -1;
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
// Evenly `n` of `all` (all of them when there are no more).
std::vector<test::TracedCall> Sample(const std::vector<test::TracedCall>& all, size_t n) {
  if (all.size() <= n) return all;
  std::vector<test::TracedCall> sampled;
  for (size_t i = 0; i < n; ++i) sampled.push_back(all[i * all.size() / n]);
  return sampled;
}

// The cut points of a traced run, and a line that says which they are.
struct Points {
  std::vector<test::TracedCall> cuts;
  std::string summary;
};

Points PointsOf(const std::vector<test::TracedCall>& calls, const fs::path& inbound) {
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
    // A call that failed changed nothing: a cut before it is the cut
    // before the next change (a refused "rename, no replace" and its link).
    if (c.line.find(") = -1 ") != std::string::npos) continue;
    // strace counts the calls of each thread on its own and kills at the
    // first thread that reaches the count: where threads make calls of one
    // name, a point may be met in another thread than in the traced run,
    // which tries another order of their steps.
    points.push_back(c);
  }
  std::vector<test::TracedCall> ordering, writes;
  for (const test::TracedCall& p : points) {
    (OrdersTheDisk(p.call) ? ordering : writes).push_back(p);
  }
  Points chosen;
  chosen.cuts = Sample(ordering, kMaxOrderingPoints);
  std::map<std::string, int> kinds;
  for (const test::TracedCall& p : chosen.cuts) ++kinds[p.call];
  for (const test::TracedCall& p : Sample(writes, kWritePoints)) chosen.cuts.push_back(p);
  chosen.summary = std::to_string(chosen.cuts.size() - std::min(writes.size(), kWritePoints)) +
                   " of " + std::to_string(ordering.size()) + " ordering calls (";
  for (const auto& [call, n] : kinds) {
    chosen.summary += (chosen.summary.back() == '(' ? "" : ", ") + call + " " +
                      std::to_string(n);
  }
  chosen.summary += "), " + std::to_string(std::min(writes.size(), kWritePoints)) + " of " +
                    std::to_string(writes.size()) + " writes";
  return chosen;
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
  // directory, then LazyFS's cache dropped so that it sees only that.
  std::string Fresh() {
    bench_.Fresh(Inbound{});
    for (const auto& entry : fs::directory_iterator(lazy_->Backing())) {
      fs::remove_all(entry.path());
    }
    put_(lazy_->Backing());
    return lazy_->PowerCut();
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
  // backing file's. Unpatched, LazyFS keeps the one a file had before the
  // program linked or renamed it, and gives the true one only once its
  // cache is dropped; a real file system reports the true one at once.
  // With lazyfs_change_times.patch none should be: counted at every cut,
  // so that a fault that comes from LazyFS shows as such.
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
  // one, after its end), the unflushed data dropped, and a run to the end.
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
      bench_.RunUnder(Bounded(test::Strace() + " -o /dev/null -e trace=" + point->call +
                              " -e inject=" + point->call + ":signal=KILL:when=" +
                              std::to_string(point->n)));
    } else {
      bench_.RunUnder(Bounded(""));
    }
    r.staleTimes = StaleChangeTimes();
    if (std::string why = lazy_->PowerCut(); !why.empty()) {
      ADD_FAILURE() << r.where << ": " << why;
      return r;
    }
    // Right after the cut the tosser may run: every "*.PKT" file is whole.
    Audit cut = test::AuditDirectory(bench_.InboundDir(), inbound_);
    r.malformed += Malformed(cut);
    EXPECT_EQ(Malformed(cut), 0) << r.where << ", right after the cut: " << cut.Summary();

    const size_t logBefore = bench_.Log().size();
    r.exitCode = test::ExitCode(bench_.RunUnder(Bounded("")));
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
    EXPECT_EQ(r.exitCode, 0) << r.where << "\n"
                             << test::ReadFile(bench_.Dir() / "console.txt");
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
    ASSERT_EQ(test::ExitCode(bench_.RunUnder(
                  Bounded(test::Strace() + " -s 256 -o '" + trace + "' -e trace=" + calls))),
              0);
    Audit clean = test::AuditDirectory(bench_.InboundDir(), inbound_);
    ASSERT_TRUE(clean.Sound()) << clean.Summary() << "\n" << bench_.Log();
    ASSERT_EQ(clean.repeated, 0);
    Points points = PointsOf(test::ReadTrace(test::ReadFile(trace)), bench_.InboundDir());
    ASSERT_GE(points.cuts.size(), 10u) << "the trace shows too few calls on the inbound";
    std::cout << "[ points   ] " << what << ": " << points.summary << "\n";

    std::vector<CutResult> results;
    for (const test::TracedCall& p : points.cuts) results.push_back(Cut(p));
    results.push_back(Cut(std::nullopt));

    int lost = 0, twice = 0, malformed = 0, leftovers = 0, failed = 0, stale = 0;
    for (const CutResult& r : results) {
      stale += r.staleTimes;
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
              << " (before the points above, and after the end): "
              << failed << " with a fault; messages lost " << lost << ", twice " << twice
              << "; malformed packets " << malformed << "; other names left " << leftovers
              << "; change times LazyFS misreported at a cut " << stale << "\n";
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

// Many small packets: read ahead on threads, their names looked at from
// threads, their inputs moved aside and deleted from several at once.
TEST_F(PowerLoss, CutAnywhereInASortOfManySmallPackets) {
  inbound_ = test::MakeInbound(4, 600, 4 << 20, 23);
  put_ = [this](const fs::path& dir) { test::PutInbound(inbound_, dir); };
  CutEverywhere("in a sort of many small packets");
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
