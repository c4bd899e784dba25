// A deterministic platform for tests: files are real (tests work in
// temporary directories), but the clock, the tick, the console, the free
// memory figure and the executable's directory are chosen by the test,
// sleeps return at once, and any file operation can be made to fail.
#ifndef MIVRA_PLATFORM_FAKE_PLATFORM_H_
#define MIVRA_PLATFORM_FAKE_PLATFORM_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace mivra {

class FakePlatform : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // What the test chooses.
  LocalTime now;                 // returned by every Now()
  uint32_t tick = 1000;          // returned by TickMs(), then raised by tickStep
  uint32_t tickStep = 0;
  int64_t freeMemory = int64_t{8} << 30;
  std::string executableDirectory;
  // Called before each file operation with its name ("open-read",
  // "create", "create-new", "write", "sync", "close", "rename", "sync-dir",
  // "clear-attributes", "delete", "open-append", "append", "chdir") and
  // path; returning true makes that operation fail.
  std::function<bool(const std::string& op, const std::string& path)> fail;
  // Bytes that writes through CreateNew/CreateOrReplace files may still
  // put on disk before they fail, as on a full disk; negative: no limit.
  int64_t writeBudget = -1;

  // What the test reads back.
  std::string console;
  int sleeps = 0;

  LocalTime Now() override { return now; }
  uint32_t TickMs() override;
  void Sleep250Ms() override { ++sleeps; }
  void ConsoleWrite(std::string_view bytes) override { console += bytes; }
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
  std::optional<std::string> CurrentDirectory() override;
  bool ChangeDirectory(const std::string& path) override;
  std::string ExecutableDirectory() override { return executableDirectory; }
  int64_t FreeMemory() override { return freeMemory; }

  bool Fails(const std::string& op, const std::string& path) {
    return fail && fail(op, path);
  }

 private:
  std::unique_ptr<WritableFile> Wrap(std::unique_ptr<WritableFile> file,
                                     const std::string& path);
  std::unique_ptr<Platform> real_;
};

}  // namespace mivra

#endif  // MIVRA_PLATFORM_FAKE_PLATFORM_H_
