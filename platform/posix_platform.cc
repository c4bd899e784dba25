// The platform on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <cstdio>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/platform.h"
#include "platform/posix_gather_write.h"
#include "platform/posix_mapped_body.h"
#include "platform/posix_platform.h"

namespace mivra {
namespace {

FileStat StatOf(const struct stat& st) {
  FileStat fs;
  fs.isFile = S_ISREG(st.st_mode);
  fs.isDirectory = S_ISDIR(st.st_mode);
  fs.size = st.st_size;
  fs.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
               st.st_mtim.tv_nsec;
  fs.changeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                st.st_ctim.tv_nsec;
  fs.device = static_cast<uint64_t>(st.st_dev);
  fs.file = static_cast<uint64_t>(st.st_ino);
  fs.permissions = static_cast<uint32_t>(st.st_mode & 0777);
  fs.links = static_cast<uint32_t>(st.st_nlink);
  return fs;
}

Status LastError() { return SystemError(errno); }

// Set by the stop signals' handler, read at the run's safe points.
volatile sig_atomic_t stopRequested = 0;

// A second signal (systemd sends SIGHUP right after SIGTERM) is still a
// request: the run stops at its next safe point all the same.
void OnStopSignal(int) { stopRequested = 1; }

// The directory stays open, and so locked, for as long as the object lives.
class PosixDirectoryLock final : public DirectoryLock {
 public:
  explicit PosixDirectoryLock(int fd) : fd_(fd) {}
  ~PosixDirectoryLock() override { ::close(fd_); }

 private:
  int fd_;
};

// Refuses a descriptor opened with O_NONBLOCK unless it is a regular file.
// The flag may stay: reads and writes of a regular file never wait for
// another process anyway.
Status RegularOnly(int fd, FileStat* info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return {EINVAL, "not a regular file"};
  if (info != nullptr) *info = StatOf(st);
  return Status::Ok();
}

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, const FileStat& info, ScanBuffer& scan)
      : fd_(fd), info_(info), scan_(scan) {}
  ~PosixReadableFile() override { ::close(fd_); }

  const FileStat& Info() const override { return info_; }

  int64_t Read(uint8_t* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      size_t chunk = std::min<size_t>(n - done, size_t{1} << 30);
      ssize_t got = ::read(fd_, buffer + done, chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        readError_ = LastError();
        return -1;
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
  }

  std::unique_ptr<FileBytes> ReadRest(size_t n) override;

 private:
  int fd_;
  FileStat info_;
  ScanBuffer& scan_;
};

// A large packet body is mapped rather than read into fresh memory: the
// pages of the page cache are written out as they are.
constexpr size_t kMapAtLeast = size_t{256} << 10;

std::unique_ptr<FileBytes> PosixReadableFile::ReadRest(size_t n) {
  if (n >= kMapAtLeast) {
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at >= 0 && static_cast<uint64_t>(info_.size) >= static_cast<uint64_t>(at) + n) {
      if (std::unique_ptr<FileBytes> body = MapBody(fd_, at, n, scan_)) return body;
    }
  }
  return ReadableFile::ReadRest(n);
}

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd), writer_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Write(std::span<const ConstBuffer> buffers) override {
    return writer_.Write(buffers);
  }

  // Hands the rest of the file to writeback, so that the device works on
  // it while the run goes on and the Sync() that follows has little left
  // to wait for.
  void StartSync() override {
#ifdef __linux__
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

  Status Sync() override {
    return ::fsync(fd_) == 0 ? Status::Ok() : LastError();
  }

  Status Close() override {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? Status::Ok() : LastError();
  }

 private:
  int fd_;
  GatherWriter writer_;
};

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }

  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }

  bool ReadAt(int64_t offset, uint8_t* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, buffer + done, n - done,
                            static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  bool Truncate(int64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
  }

  bool Append(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }

 private:
  int fd_;
};

// Reads a small file of the proc or cgroup file systems from its start.
std::string_view ReadSmallFile(int fd, char* buffer, size_t size) {
  ssize_t n = ::pread(fd, buffer, size - 1, 0);
  if (n <= 0) return {};
  return std::string_view(buffer, static_cast<size_t>(n));
}

// The first decimal number in the text, or -1.
int64_t FirstNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
  if (i == text.size()) return -1;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The limit, usage and statistics files of the memory controller of the
// process's cgroup, when it has a limit at all.
void FindCgroupFiles(std::string* limitFile, std::string* usageFile,
                     std::string* statFile) {
  std::ifstream cg("/proc/self/cgroup");
  std::string line;
  while (std::getline(cg, line)) {
    // cgroup v2: "0::/path"; v1 memory controller: "N:memory:/path".
    size_t c1 = line.find(':');
    size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
    std::string path = line.substr(c2 + 1);
    if (path == "/") path.clear();
    std::string limit, usage;
    if (controllers.empty()) {
      limit = "/sys/fs/cgroup" + path + "/memory.max";
      usage = "/sys/fs/cgroup" + path + "/memory.current";
    } else if (controllers.find("memory") != std::string::npos) {
      limit = "/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes";
      usage = "/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes";
    } else {
      continue;
    }
    if (::access(limit.c_str(), R_OK) == 0 && ::access(usage.c_str(), R_OK) == 0) {
      *limitFile = limit;
      *usageFile = usage;
      *statFile = limit.substr(0, limit.rfind('/')) + "/memory.stat";
      return;
    }
  }
}

// The figure of a "key value" line of a cgroup's memory.stat, or -1 when
// it has no such line.
int64_t StatFigure(std::string_view stat, std::string_view key) {
  for (size_t at = 0; at < stat.size();) {
    size_t end = stat.find('\n', at);
    if (end == std::string_view::npos) end = stat.size();
    std::string_view line = stat.substr(at, end - at);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
      return FirstNumber(line.substr(key.size()));
    }
    at = end + 1;
  }
  return -1;
}

}  // namespace

int64_t CgroupRoom(std::string_view limitText, std::string_view usageText,
                   std::string_view stat) {
  // A limit of "max" has no digits and counts as none, as does the huge
  // figure cgroup v1 shows for no limit.
  int64_t limit = FirstNumber(limitText);
  int64_t usage = FirstNumber(usageText);
  if (limit < 0 || limit >= (int64_t{1} << 60) || usage < 0) return -1;
  // The group's usage counts the page cache its reads filled, active or
  // not: the kernel takes file pages back from the group before it fails
  // an allocation in it. Dirty pages and those under writeback must be
  // written out first, so they do not count. cgroup v1 keeps the group's
  // own figures apart from those of its whole subtree ("total_"), which
  // its usage counts; v2 shows only the subtree's.
  const bool v1 = StatFigure(stat, "total_active_file") >= 0;
  auto figure = [&](std::string_view v1Key, std::string_view v2Key) {
    return std::max<int64_t>(0, StatFigure(stat, v1 ? v1Key : v2Key));
  };
  int64_t reclaimable = figure("total_active_file", "active_file") +
                        figure("total_inactive_file", "inactive_file") -
                        figure("total_dirty", "file_dirty") -
                        figure("total_writeback", "file_writeback");
  reclaimable = std::clamp<int64_t>(reclaimable, 0, usage);
  return std::max<int64_t>(0, limit - (usage - reclaimable));
}

bool NotFound(const Status& status) { return status.code == ENOENT; }

bool LastingFailure(const Status& status) {
  switch (status.code) {
    case EROFS: case EACCES: case EPERM: case ENOSPC: case EDQUOT:
    case ENOTDIR: case ELOOP: case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

Status SystemError(int code) {
  if (code == 0) return Status::Ok();
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return {code, text};
}

PosixPlatform::~PosixPlatform() {
  std::fflush(stdout);
  for (int fd : {meminfoFd_, cgroupLimitFd_, cgroupUsageFd_, cgroupStatFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

LocalTime PosixPlatform::Now() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm tm;
  ::localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = std::min(tm.tm_sec, 59);
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  t.epochSeconds = static_cast<int64_t>(ts.tv_sec);
  return t;
}

uint32_t PosixPlatform::TickMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                static_cast<uint64_t>(ts.tv_nsec / 1000000);
  return static_cast<uint32_t>(ms);
}

uint64_t PosixPlatform::TickUs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec / 1000);
}

void PosixPlatform::Sleep250Ms() {
  timespec ts{0, 250 * 1000 * 1000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void PosixPlatform::ConsoleWrite(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void PosixPlatform::ErrorWrite(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

Listing PosixPlatform::ListDirectory(const std::string& dir) {
  Listing listing;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    listing.status = LastError();
    return listing;
  }
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        listing.status = LastError();
        listing.entries.clear();
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      // A file system that does not tell the type: a look at the entry
      // itself tells it, and whether it is a link.
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = static_cast<unsigned char>(IFTODT(st.st_mode));
      }
    }
    entry.link = type == DT_LNK;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      // Only links (and entries that could not be looked at) cost a stat.
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) {
        type = DT_UNKNOWN;
      } else {
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
    }
    entry.kind = type == DT_REG   ? DirEntry::Kind::kFile
                 : type == DT_DIR ? DirEntry::Kind::kDirectory
                                  : DirEntry::Kind::kOther;
    listing.entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return listing;
}

bool PosixPlatform::Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileStat> PosixPlatform::Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return StatOf(st);
}

Opened<ReadableFile> PosixPlatform::OpenRead(const std::string& path) {
  // O_NONBLOCK: a FIFO put under the name must not hold the run at open;
  // it is refused below like every other file that is not a regular one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {nullptr, LastError()};
  FileStat info;
  if (Status status = RegularOnly(fd, &info); !status.ok()) {
    ::close(fd);
    return {nullptr, status};
  }
  return {std::make_unique<PosixReadableFile>(fd, info, scan_), Status::Ok()};
}

Opened<WritableFile> PosixPlatform::CreateOrReplace(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {nullptr, LastError()};
  return {std::make_unique<PosixWritableFile>(fd), Status::Ok()};
}

Opened<WritableFile> PosixPlatform::CreateNew(const std::string& path,
                                              uint32_t permissions) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(permissions & 0777));
  if (fd < 0) return {nullptr, LastError()};
  return {std::make_unique<PosixWritableFile>(fd), Status::Ok()};
}

Opened<AppendFile> PosixPlatform::OpenAppend(const std::string& path) {
  int fd = ::open(path.c_str(),
                  O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0666);
  if (fd < 0) return {nullptr, LastError()};
  if (Status status = RegularOnly(fd, nullptr); !status.ok()) {
    ::close(fd);
    return {nullptr, status};
  }
  return {std::make_unique<PosixAppendFile>(fd), Status::Ok()};
}

Status PosixPlatform::CheckAppend(const std::string& path) {
  // Opening an existing file for writing changes nothing of it; where it
  // is missing, the directory must let it be made.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    Status status = RegularOnly(fd, nullptr);
    ::close(fd);
    return status;
  }
  if (errno != ENOENT) return LastError();
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? Status::Ok() : LastError();
}

Status PosixPlatform::RenameNoReplace(const std::string& from,
                                      const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // The file system cannot rename without replacing: a hard link never
  // replaces an existing name, and the temporary name goes once the final
  // one is in place.
  if (::link(from.c_str(), to.c_str()) != 0) return LastError();
  ::unlink(from.c_str());
  return Status::Ok();
}

Status PosixPlatform::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? Status::Ok() : LastError();
}

Status PosixPlatform::MakeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 ? Status::Ok() : LastError();
}

Status PosixPlatform::RemoveDirectory(const std::string& path) {
  return ::rmdir(path.c_str()) == 0 ? Status::Ok() : LastError();
}

namespace {

// Opens the directory and flushes through it with `sync` (fsync: the
// directory's entries; syncfs: its whole file system).
Status SyncThroughDirectory(const std::string& dir, int (*sync)(int)) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  Status status = sync(fd) == 0 ? Status::Ok() : LastError();
  ::close(fd);
  return status;
}

}  // namespace

Status PosixPlatform::SyncDirectory(const std::string& dir) {
  return SyncThroughDirectory(dir, ::fsync);
}

Status PosixPlatform::SyncFileSystem(const std::string& dir) {
  return SyncThroughDirectory(dir, ::syncfs);
}

Status PosixPlatform::MakeRemovable(const std::string& path) {
  // Deleting on POSIX does not depend on mode bits: this step only makes
  // sure the file is there.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? Status::Ok() : LastError();
}

Status PosixPlatform::Unlink(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? Status::Ok() : LastError();
}

std::optional<std::string> PosixPlatform::CurrentDirectory() {
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::nullopt;
  return std::string(buf.data());
}

Status PosixPlatform::ChangeDirectory(const std::string& path) {
  return ::chdir(path.c_str()) == 0 ? Status::Ok() : LastError();
}

std::string PosixPlatform::ExecutableDirectory() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

LockAttempt PosixPlatform::TryLockDirectory(const std::string& dir) {
  LockAttempt attempt;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    attempt.status = LastError();
    return attempt;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    attempt.busy = errno == EWOULDBLOCK;
    if (!attempt.busy) attempt.status = LastError();
    ::close(fd);
    return attempt;
  }
  attempt.lock = std::make_unique<PosixDirectoryLock>(fd);
  return attempt;
}

bool PosixPlatform::StopRequested() { return stopRequested != 0; }

int64_t PosixPlatform::FreeDiskBytes(const std::string& dir) {
  struct statvfs fs;
  if (::statvfs(dir.c_str(), &fs) != 0) return -1;
  // A file system of no size tells nothing (FUSE file systems that do not
  // answer statfs report all zeros): not a full disk.
  if (fs.f_blocks == 0) return -1;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

// The files are opened on the first call and kept open; every call reads
// them anew.
int64_t PosixPlatform::FreeMemory() {
  if (!memoryFilesOpen_) {
    memoryFilesOpen_ = true;
    meminfoFd_ = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    std::string limit, usage, stat;
    FindCgroupFiles(&limit, &usage, &stat);
    if (!limit.empty()) {
      cgroupLimitFd_ = ::open(limit.c_str(), O_RDONLY | O_CLOEXEC);
      cgroupUsageFd_ = ::open(usage.c_str(), O_RDONLY | O_CLOEXEC);
      cgroupStatFd_ = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  char buffer[4096];
  int64_t available = -1;
  if (meminfoFd_ >= 0) {
    std::string_view text = ReadSmallFile(meminfoFd_, buffer, sizeof buffer);
    size_t at = text.find("MemAvailable:");
    if (at != std::string_view::npos) {
      int64_t kib = FirstNumber(text.substr(at));
      if (kib >= 0) available = kib * 1024;
    }
  }
  if (cgroupLimitFd_ >= 0 && cgroupUsageFd_ >= 0) {
    std::string limit(ReadSmallFile(cgroupLimitFd_, buffer, sizeof buffer));
    std::string usage(ReadSmallFile(cgroupUsageFd_, buffer, sizeof buffer));
    char stat[16384];
    std::string_view statText;
    if (cgroupStatFd_ >= 0) statText = ReadSmallFile(cgroupStatFd_, stat, sizeof stat);
    int64_t room = CgroupRoom(limit, usage, statText);
    if (room >= 0 && (available < 0 || room < available)) available = room;
  }
  if (available < 0) {
    // No MemAvailable (kernels before 3.14, no /proc): the free pages.
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
      available = static_cast<int64_t>(pages) * pageSize;
    }
  }
  return available < 0 ? 0 : available;
}

int64_t PosixPlatform::AddressSpaceRoom() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return INT64_MAX;
  }
  // The size of the address space now, in pages: the first number of statm.
  int64_t pages = -1;
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[256];
    pages = FirstNumber(ReadSmallFile(fd, buffer, sizeof buffer));
    ::close(fd);
  }
  if (pages < 0) return INT64_MAX;
  int64_t used = pages * ::sysconf(_SC_PAGESIZE);
  auto cap = static_cast<uint64_t>(limit.rlim_cur);
  if (cap > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return std::max<int64_t>(0, static_cast<int64_t>(cap) - used);
}

std::unique_ptr<Platform> MakeSystemPlatform() {
  // A console whose reader has gone (a pipe into a mail command that quit)
  // must not end the run halfway; the writes just fail. The same for a
  // file-size limit: a write past it fails with EFBIG.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  return std::make_unique<PosixPlatform>();
}

void SetUpProcess() {
  // open() takes the lowest free descriptor, so filling 0, 1 and 2 in
  // order puts each on its own number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the caller has the program ignore (nohup) stays ignored.
    struct sigaction before;
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace mivra
