// The platform on POSIX systems.
#ifndef MIVRA_PLATFORM_POSIX_PLATFORM_H_
#define MIVRA_PLATFORM_POSIX_PLATFORM_H_

#include "platform/platform.h"
#include "platform/posix_mapped_body.h"

namespace mivra {

class PosixPlatform : public Platform {
 public:
  ~PosixPlatform() override;  // flushes the console
  LocalTime Now() override;
  uint32_t TickMs() override;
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
  Status SyncDirectory(const std::string& dir) override;
  Status SyncFileSystem(const std::string& dir) override;
  Status ClearAttributes(const std::string& path) override;
  Status Unlink(const std::string& path) override;
  std::vector<Status> UnlinkAll(const std::vector<std::string>& paths) override;
  std::optional<std::string> CurrentDirectory() override;
  Status ChangeDirectory(const std::string& path) override;
  std::string ExecutableDirectory() override;
  LockAttempt TryLockDirectory(const std::string& dir) override;
  bool StopRequested() override;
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
};

}  // namespace mivra

#endif  // MIVRA_PLATFORM_POSIX_PLATFORM_H_
