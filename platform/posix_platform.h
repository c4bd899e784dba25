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
  std::vector<std::string> FindPackets() override;
  std::vector<std::string> ListDirectory(const std::string& dir) override;
  bool Exists(const std::string& path) override;
  std::optional<FileStat> Stat(const std::string& path) override;
  std::unique_ptr<ReadableFile> OpenRead(const std::string& path) override;
  std::unique_ptr<WritableFile> CreateOrReplace(const std::string& path) override;
  std::unique_ptr<WritableFile> CreateNew(const std::string& path) override;
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  bool SyncDirectory(const std::string& dir) override;
  int ClearAttributes(const std::string& path) override;
  int DeleteFile(const std::string& path) override;
  std::vector<int> DeleteFiles(const std::vector<std::string>& paths) override;
  std::optional<std::string> CurrentDirectory() override;
  bool ChangeDirectory(const std::string& path) override;
  std::string ExecutableDirectory() override;
  int64_t FreeMemory() override;

 private:
  bool memoryFilesOpen_ = false;
  int meminfoFd_ = -1;
  int cgroupLimitFd_ = -1;
  int cgroupUsageFd_ = -1;
  ScanBuffer scan_;  // the readable copy of the latest mapped body
};

}  // namespace mivra

#endif  // MIVRA_PLATFORM_POSIX_PLATFORM_H_
