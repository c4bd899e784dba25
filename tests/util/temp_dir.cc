/*
 * Gives tests disposable directories and whole-file helpers, plus two ways to alter file times.
 * RewriteInPlace changes content, puts the modification time back, and waits until the change time
 * moves. SetModifiedTime sets a chosen modification time through the Windows API there, so
 * directories work too. ScopedChdir changes the process-wide working directory, which every thread
 * sees.
 */
#include "tests/util/temp_dir.h"

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <iterator>
#include <random>
#include <stdexcept>

namespace mivra::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name already exists, so a clash just tries another
  // random name. Only 100 clashes in a row throw.
  for (int i = 0; i < 100; ++i) {
    auto candidate = base / ("mivra-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added first, since a test may have left the directory unwritable and
  // remove_all would then fail. Errors go into ec so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  // A missing or unreadable file gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // Truncates any existing file; a failed write is not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void RewriteInPlace(const std::filesystem::path& path, std::string_view bytes) {
  std::unique_ptr<Platform> system = MakeSystemPlatform();
  const std::optional<FileStat> before = system->Stat(path.string());
  // The sizes must match so that the write covers the whole file and the size stays the same.
  if (!before || static_cast<size_t>(before->size) != bytes.size()) {
    throw std::runtime_error("RewriteInPlace needs a file of the same size");
  }
  const auto mtime = std::filesystem::last_write_time(path);
  // A platform that keeps no change time (0) has nothing to wait for.
  for (int tries = 0; tries < 2000; ++tries) {
    {
      // Opening for both reading and writing keeps the same file without truncating it, so only
      // the bytes change.
      std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The modification time is put back after every write, leaving the change time as the only
    // trace.
    std::filesystem::last_write_time(path, mtime);
    std::optional<FileStat> after = system->Stat(path.string());
    if (after && (after->changeNs != before->changeNs || before->changeNs == 0)) return;
    // The system's clock for file times moves in ticks of a few
    // milliseconds; the next write falls into a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("the change time of " + path.string() + " never moved");
}

void SetModifiedTime(const std::filesystem::path& path, std::chrono::sys_seconds when) {
#ifdef _WIN32
  // A directory opens only with backup semantics; the time is in 100 ns
  // ticks since 1601.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path.string() + " to set its time");
  }
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  // Seconds are multiplied by ten million and shifted by the 1601 offset, so the Unix epoch itself
  // gives 116444736000000000. FILETIME then takes the low and high 32-bit halves.
  const auto ticks = static_cast<uint64_t>(when.time_since_epoch().count() * 10000000 +
                                           kTicksFrom1601To1970);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  // Only the last-write time is set; null leaves the creation and access times as they were.
  const BOOL set = ::SetFileTime(h, nullptr, nullptr, &time);
  ::CloseHandle(h);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
#else
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
#endif
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  // Errors go into ec so the destructor never throws; a removed directory simply leaves the
  // working directory unchanged.
  std::filesystem::current_path(saved_, ec);
}

}  // namespace mivra::test
