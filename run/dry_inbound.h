// The inbound as a dry run sees it once the bundles would be unpacked: the
// directory as it is, and beside its files the packets that the unpacking
// would add, held in memory under the names the run would give them. The
// dry run takes the packets through this platform exactly as the run takes
// them from the disk; nothing is ever written or removed through it.
#ifndef MIVRA_RUN_DRY_INBOUND_H_
#define MIVRA_RUN_DRY_INBOUND_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "unpacking/unpack.h"

namespace mivra {

class DryInbound final : public Platform {
 public:
  // `base` is the platform of the run; `packets` are the unpacked packets,
  // taken to have been written now.
  DryInbound(Platform& base, std::vector<HeldPacket> packets);

  // The names of the held packets, in the order they were given.
  std::vector<std::string> HeldNames() const;

  // What the run would find: the held packets beside the directory's
  // entries (where the directory is the current one, ".").
  Listing ListDirectory(const std::string& dir) override;
  bool Exists(const std::string& path) override;
  std::optional<FileStat> Stat(const std::string& path) override;
  Opened<ReadableFile> OpenRead(const std::string& path) override;
  // The run would hold the held packets on the disk, not in memory: their
  // bytes count as room.
  int64_t FreeMemory() override;
  int64_t AddressSpaceRoom() override;

  // Nothing is written, renamed or removed: these fail at once.
  Opened<WritableFile> CreateOrReplace(const std::string& path) override;
  Opened<WritableFile> CreateNew(const std::string& path, uint32_t permissions) override;
  Opened<AppendFile> OpenAppend(const std::string& path) override;
  Status RenameNoReplace(const std::string& from, const std::string& to) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status MakeDirectory(const std::string& path) override;
  Status RemoveDirectory(const std::string& path) override;
  Status SyncDirectory(const std::string& dir) override;
  Status SyncFileSystem(const std::string& dir) override;
  Status MakeRemovable(const std::string& path) override;
  Status Unlink(const std::string& path) override;
  Status ChangeDirectory(const std::string& path) override;
  LockAttempt TryLockDirectory(const std::string& dir) override;

  // The rest is the platform's.
  LocalTime Now() override { return base_.Now(); }
  uint32_t TickMs() override { return base_.TickMs(); }
  uint64_t TickUs() override { return base_.TickUs(); }
  void Sleep250Ms() override { base_.Sleep250Ms(); }
  void ConsoleWrite(std::string_view bytes) override { base_.ConsoleWrite(bytes); }
  void ErrorWrite(std::string_view bytes) override { base_.ErrorWrite(bytes); }
  Status CheckAppend(const std::string& path) override { return base_.CheckAppend(path); }
  Opened<SharedLibrary> OpenLibrary(const std::string& name) override {
    return base_.OpenLibrary(name);
  }
  int64_t FreeDiskBytes(const std::string& dir) override { return base_.FreeDiskBytes(dir); }
  std::optional<std::string> CurrentDirectory() override { return base_.CurrentDirectory(); }
  std::string ExecutableDirectory() override { return base_.ExecutableDirectory(); }
  bool StopRequested() override { return base_.StopRequested(); }

 private:
  const HeldPacket* Held(const std::string& path) const;
  FileStat HeldStat(const HeldPacket& packet) const;

  Platform& base_;
  std::vector<HeldPacket> packets_;
  std::map<std::string, size_t> byName_;
  int64_t heldBytes_ = 0;
  int64_t writtenNs_ = 0;  // when the run would have written them
};

}  // namespace mivra

#endif  // MIVRA_RUN_DRY_INBOUND_H_
