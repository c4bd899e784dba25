// The platform on POSIX systems.
#ifndef MIVRA_PLATFORM_POSIX_PLATFORM_H_
#define MIVRA_PLATFORM_POSIX_PLATFORM_H_

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix_mapped_body.h"
#include "platform/posix_thread_cache.h"

namespace mivra {

// The bytes a process may still take under a cgroup memory limit, from the
// texts of the group's limit, usage and memory.stat files (cgroup v1 or
// v2): the limit less the usage, with the file cache the kernel can take
// back counted as room. -1 when the group has no limit.
int64_t CgroupRoom(std::string_view limitText, std::string_view usageText,
                   std::string_view stat);

class PosixPlatform : public Platform {
 public:
  ~PosixPlatform() override;  // flushes the console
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
  using Platform::RunConcurrently;
  void RunConcurrently(size_t count, const std::function<void(size_t)>& work,
                       size_t atOnce) override;
  std::unique_ptr<BackgroundWork> StartBackground(std::function<void()> work) override;
  std::optional<std::string> CurrentDirectory() override;
  Status ChangeDirectory(const std::string& path) override;
  std::string ExecutableDirectory() override;
  LockAttempt TryLockDirectory(const std::string& dir) override;
  bool StopRequested() override;
  Opened<SharedLibrary> OpenLibrary(const std::string& name) override;
  int64_t FreeDiskBytes(const std::string& dir) override;
  int64_t FreeMemory() override;
  int64_t AddressSpaceRoom() override;

 private:
  bool memoryFilesOpen_ = false;
  int meminfoFd_ = -1;
  int cgroupLimitFd_ = -1;
  int cgroupUsageFd_ = -1;
  int cgroupStatFd_ = -1;
  ScanBuffer scan_;  // the readable copy of the latest mapped body
  // Last, so that its threads end before anything else of the platform.
  ThreadCache threads_;
};

}  // namespace mivra

#endif  // MIVRA_PLATFORM_POSIX_PLATFORM_H_
