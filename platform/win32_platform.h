// The platform on Windows (the console build, 32 and 64 bits).
//
// This header leaves <windows.h> out on purpose: its macros would leak into
// every file that includes it.
#ifndef MIVRA_PLATFORM_WIN32_PLATFORM_H_
#define MIVRA_PLATFORM_WIN32_PLATFORM_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace mivra {

class Win32Platform : public Platform {
 public:
  ~Win32Platform() override;  // flushes the console
  LocalTime Now() override;
  uint32_t TickMs() override;
  uint64_t TickUs() override;
  void Sleep250Ms() override;
  void ConsoleWrite(std::string_view bytes) override;
  void ErrorWrite(std::string_view bytes) override;
  Listing ListDirectory(const std::string& dir) override;
  bool Exists(const std::string& path) override;
  std::optional<FileStat> Stat(const std::string& path) override;
  Opened<ReadableFile> OpenRead(const std::string& path) override;
  Opened<WritableFile> CreateOrReplace(const std::string& path) override;
  Opened<WritableFile> CreateNew(const std::string& path,
                                 uint32_t permissions) override;
  Opened<AppendFile> OpenAppend(const std::string& path) override;
  Status CheckAppend(const std::string& path) override;
  Status RenameNoReplace(const std::string& from, const std::string& to) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status MakeDirectory(const std::string& path) override;
  Status RemoveDirectory(const std::string& path) override;
  Status SyncDirectory(const std::string& dir) override;
  Status SyncFileSystem(const std::string& dir) override;
  Status MakeRemovable(const std::string& path) override;
  Status Unlink(const std::string& path) override;
  std::optional<std::string> CurrentDirectory() override;
  Status ChangeDirectory(const std::string& path) override;
  std::string ExecutableDirectory() override;
  LockAttempt TryLockDirectory(const std::string& dir) override;
  bool StopRequested() override;
  Opened<SharedLibrary> OpenLibrary(const std::string& name) override;
  int64_t FreeDiskBytes(const std::string& dir) override;
  int64_t FreeMemory() override;
  int64_t AddressSpaceRoom() override;
};

// The directory part of a Windows path: everything up to and including its
// last ':' or '\'; empty when the path has neither.
std::string WindowsDirectoryOf(std::string_view path);

// The free-memory figure from the system's memory status: the smaller of
// available physical memory plus available paging file, and the available
// virtual address space of the process. Never negative.
int64_t WindowsFreeMemoryFigure(uint64_t availPhys, uint64_t availPageFile,
                                uint64_t availVirtual);

}  // namespace mivra

#endif  // MIVRA_PLATFORM_WIN32_PLATFORM_H_
