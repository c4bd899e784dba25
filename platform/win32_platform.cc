// The platform on Windows: the console build's directory search, files,
// clock and memory figure, through the ANSI functions of the Win32 API.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <windows.h> maps DeleteFile to DeleteFileA, which would rename the
// Platform member of that name.
#undef DeleteFile

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/packet_names.h"
#include "platform/platform.h"
#include "platform/win32_platform.h"

namespace mivra {
namespace {

// Largest amount handed to one ReadFile or WriteFile call.
constexpr size_t kMaxIo = size_t{1} << 30;
// Small buffers of a gather write are copied together up to this size, so
// that a packet of many short messages takes few system calls.
constexpr size_t kStageSize = size_t{256} << 10;

// The pattern "*.PKT" also finds names such as "a.pktx" whose generated
// short name ends in ".PKT": only the long name counts.
int LastErrorCode() {
  DWORD code = ::GetLastError();
  // A failed step must never read as success.
  return code == 0 ? static_cast<int>(ERROR_GEN_FAILURE)
                   : static_cast<int>(code);
}

int64_t HandleSize(HANDLE handle) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle, &size)) return -1;
  return size.QuadPart;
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

// Calls `visit` with every entry that a search for `pattern` returns.
template <typename Visit>
void ForEachEntry(const std::string& pattern, Visit visit) {
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    visit(entry);
  } while (::FindNextFileA(search, &entry));
  ::FindClose(search);
}

// ReadRest keeps the portable read into a buffer rather than mapping the
// file: inbound directories often lie on network shares, where a mapped
// view turns a lost connection into a crash instead of a read error.
class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}
  ~Win32ReadableFile() override { ::CloseHandle(handle_); }

  int64_t Read(uint8_t* buffer, size_t n) override {
    size_t done = 0;
    while (done < n) {
      auto chunk = static_cast<DWORD>(std::min(n - done, kMaxIo));
      DWORD got = 0;
      if (!::ReadFile(handle_, buffer + done, chunk, &got, nullptr)) return -1;
      if (got == 0) break;
      done += got;
    }
    return static_cast<int64_t>(done);
  }

  int64_t Size() override { return HandleSize(handle_); }

 private:
  HANDLE handle_;
};

class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(HANDLE handle) : handle_(handle) {}
  ~Win32WritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  // Windows has no gather write for ordinary buffered files: short buffers
  // are copied together, long ones go out as they are.
  bool Write(std::span<const ConstBuffer> buffers) override {
    for (const ConstBuffer& b : buffers) {
      if (b.size == 0) continue;
      if (stage_.size() + b.size > kStageSize && !Flush()) return false;
      if (b.size >= kStageSize) {
        if (!WriteAll(handle_, b.data, b.size)) return false;
        continue;
      }
      stage_.insert(stage_.end(), b.data, b.data + b.size);
    }
    return Flush();
  }

  bool Sync() override { return ::FlushFileBuffers(handle_) != 0; }

  bool Close() override {
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return ::CloseHandle(handle) != 0;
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

std::unique_ptr<WritableFile> CreateForWriting(const std::string& path,
                                               DWORD disposition) {
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32WritableFile>(handle);
}

}  // namespace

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
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = std::min<int>(st.wSecond, 59);
  t.millisecond = st.wMilliseconds;
  return t;
}

uint32_t Win32Platform::TickMs() { return ::GetTickCount(); }

void Win32Platform::Sleep250Ms() { ::Sleep(250); }

void Win32Platform::ConsoleWrite(std::string_view bytes) {
  // Standard output stays in the C runtime's text mode, so each line ends
  // in CR LF as Windows programs expect when the output is redirected.
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::vector<std::string> Win32Platform::ListDirectory(const std::string& dir) {
  std::string pattern = dir;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
      pattern.back() != ':') {
    pattern += '\\';
  }
  pattern += '*';
  std::vector<std::string> names;
  ForEachEntry(pattern, [&](const WIN32_FIND_DATAA& entry) {
    std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(std::move(name));
  });
  return names;
}

std::vector<std::string> Win32Platform::FindPackets() {
  // Hidden, system and read-only packets are found as well: FindFirstFileA
  // filters on nothing but the name.
  std::vector<std::string> found;
  ForEachEntry("*.PKT", [&](const WIN32_FIND_DATAA& entry) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
    std::string name = entry.cFileName;
    if (!EndsWithPkt(name)) return;
    found.push_back(std::move(name));
  });
  // The same order as the POSIX build, whatever the file system returns,
  // so that both builds merge and order messages alike.
  SortPacketNames(found);
  return found;
}

bool Win32Platform::Exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<FileStat> Win32Platform::Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  // FILETIME counts 100 ns steps since 1601-01-01.
  constexpr int64_t kEpochDifference = 116444736000000000;
  uint64_t ticks = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  FileStat fs;
  fs.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fs.isFile = !fs.isDirectory &&
              (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  fs.size = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) |
                                 data.nFileSizeLow);
  fs.mtimeNs = (static_cast<int64_t>(ticks) - kEpochDifference) * 100;
  return fs;
}

std::unique_ptr<ReadableFile> Win32Platform::OpenRead(const std::string& path) {
  // Others may read the file while it is open but not change it under the
  // run. A directory cannot be opened this way.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32ReadableFile>(handle);
}

std::unique_ptr<WritableFile> Win32Platform::CreateOrReplace(
    const std::string& path) {
  return CreateForWriting(path, CREATE_ALWAYS);
}

std::unique_ptr<WritableFile> Win32Platform::CreateNew(const std::string& path) {
  return CreateForWriting(path, CREATE_NEW);
}

std::unique_ptr<AppendFile> Win32Platform::OpenAppend(const std::string& path) {
  // Shared for reading and writing: other mail tools keep writing to the
  // same log while the run holds it.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32AppendFile>(handle, path);
}

bool Win32Platform::RenameNoReplace(const std::string& from,
                                    const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool Win32Platform::SyncDirectory(const std::string&) {
  // Windows offers no flush of a directory to an ordinary process; the
  // rename above was made with MOVEFILE_WRITE_THROUGH, and NTFS journals
  // its directory entries, so there is nothing left to do here.
  return true;
}

int Win32Platform::ClearAttributes(const std::string& path) {
  // A read-only, hidden or system packet could not be deleted otherwise.
  return ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL)
             ? 0
             : LastErrorCode();
}

int Win32Platform::DeleteFile(const std::string& path) {
  return ::DeleteFileA(path.c_str()) ? 0 : LastErrorCode();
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

bool Win32Platform::ChangeDirectory(const std::string& path) {
  return ::SetCurrentDirectoryA(path.c_str()) != 0;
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

int64_t Win32Platform::FreeMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return WindowsFreeMemoryFigure(status.ullAvailPhys, status.ullAvailPageFile,
                                 status.ullAvailVirtual);
}

std::unique_ptr<Platform> MakeSystemPlatform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace mivra
