// The platform on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <cstdio>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/packet_names.h"
#include "platform/platform.h"
#include "platform/posix_gather_write.h"
#include "platform/posix_mapped_body.h"
#include "platform/posix_platform.h"

namespace mivra {
namespace {

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, ScanBuffer& scan) : fd_(fd), scan_(scan) {}
  ~PosixReadableFile() override { ::close(fd_); }

  int64_t Read(uint8_t* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      size_t chunk = std::min<size_t>(n - done, size_t{1} << 30);
      ssize_t got = ::read(fd_, buffer + done, chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
  }

  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }

  std::unique_ptr<FileBytes> ReadRest(size_t n) override;

 private:
  int fd_;
  ScanBuffer& scan_;
};

// A large packet body is mapped rather than read into fresh memory: the
// pages of the page cache are written out as they are.
constexpr size_t kMapAtLeast = size_t{256} << 10;

std::unique_ptr<FileBytes> PosixReadableFile::ReadRest(size_t n) {
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  struct stat st;
  if (n >= kMapAtLeast && at >= 0 && ::fstat(fd_, &st) == 0 &&
      S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) >= static_cast<uint64_t>(at) + n) {
    if (std::unique_ptr<FileBytes> body = MapBody(fd_, at, n, scan_)) return body;
  }
  return ReadableFile::ReadRest(n);
}

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd), writer_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Write(std::span<const ConstBuffer> buffers) override {
    return writer_.Write(buffers);
  }

  bool Sync() override { return ::fsync(fd_) == 0; }

  bool Close() override {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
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

// The limit and usage files of the memory controller of the process's
// cgroup, when it has a limit at all.
void FindCgroupFiles(std::string* limitFile, std::string* usageFile) {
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
      return;
    }
  }
}

}  // namespace

PosixPlatform::~PosixPlatform() {
  std::fflush(stdout);
  for (int fd : {meminfoFd_, cgroupLimitFd_, cgroupUsageFd_}) {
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
  return t;
}

uint32_t PosixPlatform::TickMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                static_cast<uint64_t>(ts.tv_nsec / 1000000);
  return static_cast<uint32_t>(ms);
}

void PosixPlatform::Sleep250Ms() {
  timespec ts{0, 250 * 1000 * 1000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void PosixPlatform::ConsoleWrite(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::vector<std::string> PosixPlatform::ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

std::vector<std::string> PosixPlatform::FindPackets() {
  std::vector<std::string> found;
  for (std::string& name : ListDirectory(".")) {
    if (!EndsWithPkt(name)) continue;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back(std::move(name));
  }
  SortPacketNames(found);
  return found;
}

bool PosixPlatform::Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileStat> PosixPlatform::Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStat fs;
  fs.isFile = S_ISREG(st.st_mode);
  fs.isDirectory = S_ISDIR(st.st_mode);
  fs.size = st.st_size;
  fs.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
               st.st_mtim.tv_nsec;
  fs.device = static_cast<uint64_t>(st.st_dev);
  fs.file = static_cast<uint64_t>(st.st_ino);
  return fs;
}

std::unique_ptr<ReadableFile> PosixPlatform::OpenRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixReadableFile>(fd, scan_);
}

std::unique_ptr<WritableFile> PosixPlatform::CreateOrReplace(
    const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixWritableFile>(fd);
}

std::unique_ptr<WritableFile> PosixPlatform::CreateNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixWritableFile>(fd);
}

std::unique_ptr<AppendFile> PosixPlatform::OpenAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(fd);
}

bool PosixPlatform::RenameNoReplace(const std::string& from,
                                    const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename without replacing: a hard link never
  // replaces an existing name, and the temporary name goes once the final
  // one is in place.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool PosixPlatform::SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

int PosixPlatform::ClearAttributes(const std::string& path) {
  // Deleting on POSIX does not depend on mode bits: this step only makes
  // sure the file is there.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

int PosixPlatform::DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

std::optional<std::string> PosixPlatform::CurrentDirectory() {
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::nullopt;
  return std::string(buf.data());
}

bool PosixPlatform::ChangeDirectory(const std::string& path) {
  return ::chdir(path.c_str()) == 0;
}

std::string PosixPlatform::ExecutableDirectory() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The files are opened once: the figure is asked for every packet, and
// thousands of small packets must not cost thousands of opens.
int64_t PosixPlatform::FreeMemory() {
  if (!memoryFilesOpen_) {
    memoryFilesOpen_ = true;
    meminfoFd_ = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    std::string limit, usage;
    FindCgroupFiles(&limit, &usage);
    if (!limit.empty()) {
      cgroupLimitFd_ = ::open(limit.c_str(), O_RDONLY | O_CLOEXEC);
      cgroupUsageFd_ = ::open(usage.c_str(), O_RDONLY | O_CLOEXEC);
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
    // A limit of "max" has no digits and counts as none.
    int64_t limit = FirstNumber(ReadSmallFile(cgroupLimitFd_, buffer, sizeof buffer));
    int64_t usage = FirstNumber(ReadSmallFile(cgroupUsageFd_, buffer, sizeof buffer));
    if (limit >= 0 && limit < (int64_t{1} << 60) && usage >= 0) {
      int64_t room = std::max<int64_t>(0, limit - usage);
      if (available < 0 || room < available) available = room;
    }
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

std::unique_ptr<Platform> MakeSystemPlatform() {
  // A console whose reader has gone (a pipe into a mail command that quit)
  // must not end the run halfway; the writes just fail.
  ::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<PosixPlatform>();
}

}  // namespace mivra
