// A deterministic platform for tests: files are real (tests work in
// temporary directories), but the clock, the tick, the console, the free
// memory figure and the executable's directory are chosen by the test,
// sleeps return at once, any file operation can be made to fail, and every
// file operation asked for is kept in a journal.
#ifndef MIVRA_TESTS_UTIL_FAKE_PLATFORM_H_
#define MIVRA_TESTS_UTIL_FAKE_PLATFORM_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mivra {

// The file operations of the double, one for each place a failure can be
// injected.
enum class Op {
  kList,             // ListDirectory
  kStat,             // Stat
  kOpenRead,         // OpenRead
  kCreate,           // CreateOrReplace
  kCreateNew,        // CreateNew
  kWrite,            // WritableFile::Write
  kSync,             // WritableFile::Sync
  kClose,            // WritableFile::Close
  kOpenAppend,       // OpenAppend
  kAppend,           // AppendFile::Append
  kRename,           // RenameNoReplace and Rename (the path is the target name)
  kMakeDir,          // MakeDirectory
  kRemoveDir,        // RemoveDirectory
  kSyncDir,          // SyncDirectory
  kSyncFs,           // SyncFileSystem
  kMakeRemovable,  // MakeRemovable
  kUnlink,           // Unlink
  kChdir,            // ChangeDirectory
  kLock,             // TryLockDirectory
  kOpenLibrary,      // OpenLibrary (the path is the library's name)
};

std::string_view OpName(Op op);

class FakePlatform : public Platform {
 public:
  // The error a failed operation reports: access denied (EACCES,
  // "Permission denied", on POSIX).
  static Status InjectedError();

  FakePlatform();
  ~FakePlatform() override;

  // What the test chooses.
  LocalTime now;                 // returned by every Now()
  uint32_t tick = 1000;          // returned by TickMs(), then raised by tickStep
  uint32_t tickStep = 0;
  int64_t freeMemory = int64_t{8} << 30;
  int64_t addressSpaceRoom = INT64_MAX;
  // What FreeDiskBytes() answers; negative: what the real disk says.
  int64_t freeDisk = -1;
  std::string executableDirectory;
  // Asked before each file operation with the operation and its path;
  // returning true makes that operation fail with InjectedError().
  std::function<bool(Op op, const std::string& path)> fail;
  // Called after a file was opened for reading, while the run holds it:
  // the moment another program may replace or change the name.
  std::function<void(const std::string& path)> afterOpenRead;
  // Bytes that writes through CreateNew/CreateOrReplace files may still
  // put on disk before they fail, as on a full disk; negative: no limit.
  int64_t writeBudget = -1;
  // How many of the next TryLockDirectory calls find the lock busy;
  // negative: all of them. After those the real lock is taken.
  int lockBusy = 0;
  // What StopRequested() answers; a test may set it from `fail`.
  bool stopRequested = false;
  // RenameNoReplace as on a file system that refuses it (FUSE, some
  // network file systems): a link to the new name, then the old one
  // unlinked (that unlink is asked of `fail` as kUnlink).
  bool renameByLink = false;
  // The power is cut: from the moment it is set (a test sets it from
  // `fail`), every file operation fails and nothing more reaches the disk,
  // as for a process killed there. The run then ends as it can.
  bool cut = false;

  // What the test reads back.
  struct Call {
    Op op;
    std::string path;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> journal;  // every file operation, in order
  std::string renameFrom;     // the source of the latest RenameNoReplace
  std::string console;
  std::string errors;  // what went to standard error
  int sleeps = 0;

  // The paths of the journal's calls of one operation, in order.
  std::vector<std::string> Calls(Op op) const;

  LocalTime Now() override { return now; }
  uint32_t TickMs() override;
  void Sleep250Ms() override { ++sleeps; }
  void ConsoleWrite(std::string_view bytes) override { console += bytes; }
  void ErrorWrite(std::string_view bytes) override { errors += bytes; }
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
  std::string ExecutableDirectory() override { return executableDirectory; }
  LockAttempt TryLockDirectory(const std::string& dir) override;
  bool StopRequested() override { return stopRequested; }
  // Runs the work as late as the contract allows: when it is waited for
  // (or its handle destroyed), so that a caller that leans on it being done
  // before that shows.
  std::unique_ptr<BackgroundWork> StartBackground(std::function<void()> work) override;
  Opened<SharedLibrary> OpenLibrary(const std::string& name) override;
  int64_t FreeDiskBytes(const std::string& dir) override {
    return freeDisk >= 0 ? freeDisk : real_->FreeDiskBytes(dir);
  }
  int64_t FreeMemory() override { return freeMemory; }
  int64_t AddressSpaceRoom() override { return addressSpaceRoom; }

  // The error code of a failed operation, where not InjectedError()'s
  // (which the system would not change on a retry: see LastingFailure).
  int injectedCode = 0;
  Status Injected() const { return injectedCode != 0 ? SystemError(injectedCode) : InjectedError(); }

  // Records the call and says whether the test wants it to fail.
  bool Fails(Op op, const std::string& path);

 private:
  Opened<WritableFile> Wrap(Opened<WritableFile> opened, const std::string& path);
  std::unique_ptr<Platform> real_;
};

}  // namespace mivra

#endif  // MIVRA_TESTS_UTIL_FAKE_PLATFORM_H_
