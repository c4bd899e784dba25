// The platform on Windows: the console build's directory search, files,
// clock and memory figure, through the ANSI functions of the Win32 API.
// GetFileInformationByHandleEx (the change time of a file) came with Vista.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/platform.h"
#include "platform/win32_platform.h"

namespace mivra {
namespace {

// Largest amount handed to one ReadFile or WriteFile call.
constexpr size_t kMaxIo = size_t{1} << 30;
// Small buffers of a gather write are copied together up to this size, so
// that a packet of many short messages takes few system calls.
constexpr size_t kStageSize = size_t{256} << 10;

Status LastError() {
  DWORD code = ::GetLastError();
  // A failed step must never read as success.
  return SystemError(code == 0 ? static_cast<int>(ERROR_GEN_FAILURE)
                               : static_cast<int>(code));
}

int64_t HandleSize(HANDLE handle) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle, &size)) return -1;
  return size.QuadPart;
}

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr int64_t kEpochDifference = 116444736000000000;

int64_t FileTimeNs(const FILETIME& time) {
  uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - kEpochDifference) * 100;
}

// When the file last changed in any way, from the open handle: NTFS sets
// it on every write, rename and change of attributes, and unlike the last
// write time no program can set it. 0 where the file system does not keep it.
int64_t ChangeTimeNs(HANDLE handle) {
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      basic.ChangeTime.QuadPart == 0) {
    return 0;
  }
  return (basic.ChangeTime.QuadPart - kEpochDifference) * 100;
}

bool WriteAll(HANDLE handle, const uint8_t* data, size_t n) {
  while (n > 0) {
    auto chunk = static_cast<DWORD>(std::min(n, kMaxIo));
    DWORD put = 0;
    if (!::WriteFile(handle, data, chunk, &put, nullptr) || put == 0) {
      return false;
    }
    data += put;
    n -= put;
  }
  return true;
}

// ReadRest keeps the portable read into a buffer rather than mapping the
// file: inbound directories often lie on network shares, where a mapped
// view turns a lost connection into a crash instead of a read error.
class Win32ReadableFile final : public ReadableFile {
 public:
  Win32ReadableFile(HANDLE handle, const FileStat& info)
      : handle_(handle), info_(info) {}
  ~Win32ReadableFile() override { ::CloseHandle(handle_); }

  const FileStat& Info() const override { return info_; }

  int64_t Read(uint8_t* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      auto chunk = static_cast<DWORD>(std::min(n - done, kMaxIo));
      DWORD got = 0;
      if (!::ReadFile(handle_, buffer + done, chunk, &got, nullptr)) {
        readError_ = LastError();
        return -1;
      }
      if (got == 0) break;
      done += got;
    }
    return static_cast<int64_t>(done);
  }

 private:
  HANDLE handle_;
  FileStat info_;
};

class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(HANDLE handle) : handle_(handle) {}
  ~Win32WritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  // Windows has no gather write for ordinary buffered files: short buffers
  // are copied together, long ones go out as they are.
  Status Write(std::span<const ConstBuffer> buffers) override {
    for (const ConstBuffer& b : buffers) {
      if (b.size == 0) continue;
      if (stage_.size() + b.size > kStageSize && !Flush()) return LastError();
      if (b.size >= kStageSize) {
        if (!WriteAll(handle_, b.data, b.size)) return LastError();
        continue;
      }
      stage_.insert(stage_.end(), b.data, b.data + b.size);
    }
    return Flush() ? Status::Ok() : LastError();
  }

  Status Sync() override {
    return ::FlushFileBuffers(handle_) ? Status::Ok() : LastError();
  }

  Status Close() override {
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return ::CloseHandle(handle) ? Status::Ok() : LastError();
  }

 private:
  bool Flush() {
    bool ok = WriteAll(handle_, stage_.data(), stage_.size());
    stage_.clear();
    return ok;
  }

  HANDLE handle_;
  std::vector<uint8_t> stage_;
};

// The handle has append access only, so every write lands at the end of
// the file even while other programs append to the same log.
class Win32AppendFile final : public AppendFile {
 public:
  Win32AppendFile(HANDLE handle, std::string path)
      : handle_(handle), path_(std::move(path)) {}
  ~Win32AppendFile() override { ::CloseHandle(handle_); }

  int64_t Size() override { return HandleSize(handle_); }

  bool ReadAt(int64_t offset, uint8_t* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      auto at = static_cast<uint64_t>(offset) + done;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      auto chunk = static_cast<DWORD>(std::min(n - done, kMaxIo));
      DWORD got = 0;
      if (!::ReadFile(handle_, buffer + done, chunk, &got, &where) || got == 0) {
        return false;
      }
      done += got;
    }
    return true;
  }

  // Append access cannot cut a file: a second handle with write access
  // does, which the sharing of the first one allows.
  bool Truncate(int64_t size) override {
    HANDLE writer = ::CreateFileA(path_.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = size;
    bool ok = ::SetFilePointerEx(writer, end, nullptr, FILE_BEGIN) &&
              ::SetEndOfFile(writer);
    ::CloseHandle(writer);
    return ok;
  }

  bool Append(std::string_view bytes) override {
    return WriteAll(handle_, reinterpret_cast<const uint8_t*>(bytes.data()),
                    bytes.size());
  }

 private:
  HANDLE handle_;
  std::string path_;
};

// Set by the console's control handler, read at the run's safe points.
volatile LONG stopRequested = 0;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // Asked again, it is still a request: ending the process between naming
  // new packets and deleting their inputs would leave work for a later run.
  ::InterlockedExchange(&stopRequested, 1);
  return TRUE;
}

// The lock file stays open, unshared, for as long as the object lives;
// closing it (or the end of the process) deletes it.
class Win32DirectoryLock final : public DirectoryLock {
 public:
  explicit Win32DirectoryLock(HANDLE handle) : handle_(handle) {}
  ~Win32DirectoryLock() override { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

Opened<WritableFile> CreateForWriting(const std::string& path,
                                      DWORD disposition) {
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, LastError()};
  return {std::make_unique<Win32WritableFile>(handle), Status::Ok()};
}

}  // namespace

bool NotFound(const Status& status) {
  return status.code == ERROR_FILE_NOT_FOUND || status.code == ERROR_PATH_NOT_FOUND;
}

bool LastingFailure(const Status& status) {
  switch (status.code) {
    case ERROR_WRITE_PROTECT: case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_READY: case ERROR_INVALID_NAME: case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_PRIVILEGE_NOT_HELD:
      return true;
    default:
      return false;
  }
}

Status SystemError(int code) {
  if (code == 0) return Status::Ok();
  char* text = nullptr;
  DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string reason = n > 0 && text != nullptr ? std::string(text, n)
                                                : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return {code, reason};
}

std::string WindowsDirectoryOf(std::string_view path) {
  size_t last = path.find_last_of(":\\");
  if (last == std::string_view::npos) return std::string();
  return std::string(path.substr(0, last + 1));
}

int64_t WindowsFreeMemoryFigure(uint64_t availPhys, uint64_t availPageFile,
                                uint64_t availVirtual) {
  // Worked out in 64 bits: in 32 bits the sum wraps on any machine with
  // more than 2 GiB to spare and can come out near zero, which would make
  // every packet look too large.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t committable = availPageFile > kMax - std::min(availPhys, kMax)
                             ? kMax
                             : std::min(availPhys, kMax) + availPageFile;
  return static_cast<int64_t>(std::min({committable, availVirtual, kMax}));
}

Win32Platform::~Win32Platform() { std::fflush(stdout); }

LocalTime Win32Platform::Now() {
  // One reading of the clock gives both the local time and the seconds
  // since 1970.
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  SYSTEMTIME utc;
  SYSTEMTIME st;
  if (!::FileTimeToSystemTime(&now, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &st)) {
    ::GetLocalTime(&st);
  }
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = std::min<int>(st.wSecond, 59);
  t.millisecond = st.wMilliseconds;
  t.epochSeconds = FileTimeNs(now) / 1000000000;
  return t;
}

uint32_t Win32Platform::TickMs() { return ::GetTickCount(); }

uint64_t Win32Platform::TickUs() {
  LARGE_INTEGER count, frequency;
  ::QueryPerformanceCounter(&count);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<uint64_t>(count.QuadPart / frequency.QuadPart * 1000000 +
                               count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

void Win32Platform::Sleep250Ms() { ::Sleep(250); }

void Win32Platform::ConsoleWrite(std::string_view bytes) {
  // Standard output stays in the C runtime's text mode, so each line ends
  // in CR LF as Windows programs expect when the output is redirected.
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void Win32Platform::ErrorWrite(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

Listing Win32Platform::ListDirectory(const std::string& dir) {
  std::string pattern = dir;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
      pattern.back() != ':') {
    pattern += '\\';
  }
  pattern += '*';
  // Hidden, system and read-only files are listed as well: the search
  // filters on nothing but the name. Only the long name is given, so
  // "a.pktx" never passes for a packet through its short name.
  Listing listing;
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    listing.status = LastError();
    return listing;
  }
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = std::move(name);
    e.kind = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? DirEntry::Kind::kDirectory
             : (entry.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)  ? DirEntry::Kind::kOther
                                                                  : DirEntry::Kind::kFile;
    e.link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    listing.entries.push_back(std::move(e));
  } while (::FindNextFileA(search, &entry));
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    listing.status = LastError();
    listing.entries.clear();
  }
  ::FindClose(search);
  return listing;
}

bool Win32Platform::Exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<FileStat> Win32Platform::Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  FileStat fs;
  fs.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fs.isFile = !fs.isDirectory &&
              (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  fs.size = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) |
                                 data.nFileSizeLow);
  fs.mtimeNs = FileTimeNs(data.ftLastWriteTime);
  // The file number and the change time need an open handle; a brief one
  // that only reads attributes and shares everything disturbs no other
  // program.
  HANDLE handle = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info)) {
      fs.device = info.dwVolumeSerialNumber;
      fs.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
      fs.links = info.nNumberOfLinks;
    }
    fs.changeNs = ChangeTimeNs(handle);
    ::CloseHandle(handle);
  }
  return fs;
}

Opened<ReadableFile> Win32Platform::OpenRead(const std::string& path) {
  // Others may read the file while it is open but not change it under the
  // run. A directory cannot be opened this way.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, LastError()};
  // Which file this is, from the open handle: a name reused by another
  // program since cannot pass for the file that was read.
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info) ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    Status status = LastError();
    ::CloseHandle(handle);
    return {nullptr, status};
  }
  FileStat fs;
  fs.isFile = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  fs.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) |
                                 info.nFileSizeLow);
  fs.mtimeNs = FileTimeNs(info.ftLastWriteTime);
  fs.device = info.dwVolumeSerialNumber;
  fs.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  fs.links = info.nNumberOfLinks;
  fs.changeNs = ChangeTimeNs(handle);
  return {std::make_unique<Win32ReadableFile>(handle, fs), Status::Ok()};
}

Opened<WritableFile> Win32Platform::CreateOrReplace(const std::string& path) {
  return CreateForWriting(path, CREATE_ALWAYS);
}

Opened<WritableFile> Win32Platform::CreateNew(const std::string& path,
                                              uint32_t /*permissions*/) {
  return CreateForWriting(path, CREATE_NEW);
}

Opened<AppendFile> Win32Platform::OpenAppend(const std::string& path) {
  // Shared for reading and writing: other mail tools keep writing to the
  // same log while the run holds it.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, LastError()};
  return {std::make_unique<Win32AppendFile>(handle, path), Status::Ok()};
}

Status Win32Platform::CheckAppend(const std::string& path) {
  // An existing log must open for appending; a missing one is made by the
  // run, which the dry run cannot try without making it.
  HANDLE handle = ::CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return Status::Ok();
  }
  Status status = LastError();
  return status.code == ERROR_FILE_NOT_FOUND ? Status::Ok() : status;
}

Status Win32Platform::RenameNoReplace(const std::string& from,
                                      const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)
             ? Status::Ok()
             : LastError();
}

Status Win32Platform::Rename(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? Status::Ok()
             : LastError();
}

Status Win32Platform::MakeDirectory(const std::string& path) {
  // The inbound's own rights are inherited; Windows has no mode bits.
  return ::CreateDirectoryA(path.c_str(), nullptr) ? Status::Ok() : LastError();
}

Status Win32Platform::RemoveDirectory(const std::string& path) {
  return ::RemoveDirectoryA(path.c_str()) ? Status::Ok() : LastError();
}

Status Win32Platform::SyncFileSystem(const std::string&) {
  // Flushing a volume takes an administrator's rights.
  return SystemError(ERROR_NOT_SUPPORTED);
}

Status Win32Platform::SyncDirectory(const std::string&) {
  // Windows offers no flush of a directory to an ordinary process; the
  // rename above was made with MOVEFILE_WRITE_THROUGH, and NTFS journals
  // its directory entries, so there is nothing left to do here.
  return Status::Ok();
}

Status Win32Platform::MakeRemovable(const std::string& path) {
  // A read-only, hidden or system packet could not be deleted otherwise.
  return ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL)
             ? Status::Ok()
             : LastError();
}

Status Win32Platform::Unlink(const std::string& path) {
  return ::DeleteFileA(path.c_str()) ? Status::Ok() : LastError();
}

std::optional<std::string> Win32Platform::CurrentDirectory() {
  DWORD need = ::GetCurrentDirectoryA(0, nullptr);
  if (need == 0) return std::nullopt;
  std::string dir(need, '\0');
  DWORD got = ::GetCurrentDirectoryA(need, dir.data());
  if (got == 0 || got >= need) return std::nullopt;
  dir.resize(got);
  return dir;
}

Status Win32Platform::ChangeDirectory(const std::string& path) {
  return ::SetCurrentDirectoryA(path.c_str()) ? Status::Ok() : LastError();
}

std::string Win32Platform::ExecutableDirectory() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    auto size = static_cast<DWORD>(path.size());
    DWORD got = ::GetModuleFileNameA(nullptr, path.data(), size);
    if (got == 0) return std::string();
    if (got < size) {
      path.resize(got);
      return WindowsDirectoryOf(path);
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
}

// The Windows program links its libraries in (the archive library too).
Opened<SharedLibrary> Win32Platform::OpenLibrary(const std::string&) {
  return {nullptr, SystemError(ERROR_NOT_SUPPORTED)};
}

int64_t Win32Platform::FreeDiskBytes(const std::string& dir) {
  ULARGE_INTEGER free;
  if (!::GetDiskFreeSpaceExA(dir.c_str(), &free, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(std::min<uint64_t>(free.QuadPart, INT64_MAX));
}

int64_t Win32Platform::FreeMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return WindowsFreeMemoryFigure(status.ullAvailPhys, status.ullAvailPageFile,
                                 status.ullAvailVirtual);
}

// A handle on the directory itself cannot serve: without read sharing it
// would stop every other program from listing the inbound. A lock file
// that no other open may share, deleted when its last handle closes, gives
// the same exclusion, and the system closes the handle of a process that
// dies; after a crash of the machine the file is there but not held, and
// the next run takes it as usual.
LockAttempt Win32Platform::TryLockDirectory(const std::string& dir) {
  LockAttempt attempt;
  std::string path = dir;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += "MIVRA.LCK";
  HANDLE handle = ::CreateFileA(
      path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // Access is denied, too, while the last holder's file is being deleted.
    attempt.busy = code == ERROR_SHARING_VIOLATION ||
                   (code == ERROR_ACCESS_DENIED &&
                    ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (!attempt.busy) attempt.status = SystemError(static_cast<int>(code));
    return attempt;
  }
  attempt.lock = std::make_unique<Win32DirectoryLock>(handle);
  return attempt;
}

bool Win32Platform::StopRequested() { return stopRequested != 0; }

int64_t Win32Platform::AddressSpaceRoom() {
  // The free-memory figure already counts the address space left.
  return std::numeric_limits<int64_t>::max();
}

std::unique_ptr<Platform> MakeSystemPlatform() {
  return std::make_unique<Win32Platform>();
}

void SetUpProcess() {
  // The log is written through a handle of its own, never through the C
  // runtime's descriptor 1, so a missing standard handle cannot mix the
  // console into it; writes to a missing console just fail.
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace mivra
