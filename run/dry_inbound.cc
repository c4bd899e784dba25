/*
 * Shows the inbound as a dry run would find it after unpacking: the base platform's files plus
 * packets held in memory under their would-be names, with a held name hiding a disk file of that
 * name. Listing, existence, stat and reads consult the held packets first, and the rest goes to
 * the base. The exceptions are calls that write, rename, remove, sync, change directory or lock,
 * which fail with kDryRun.
 */
#include "run/dry_inbound.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace mivra {
namespace {

// The error every writing call returns in place of any change.
const Status kDryRun = ProgramError("a dry run changes nothing");

class HeldFile final : public ReadableFile {
 public:
  // Keeps a reference to the packet, so the packet (an element of DryInbound's vector) must
  // outlive the file; that vector is not changed after construction.
  HeldFile(const HeldPacket& packet, FileStat info) : packet_(packet), info_(info) {}

  const FileStat& Info() const override { return info_; }
  int64_t Read(uint8_t* buffer, size_t n) override {
    // Clamped to the bytes left, so position_ never passes the end: with 10 bytes at position 8, a
    // read of 5 copies 2 and the next read returns 0.
    n = std::min(n, packet_.bytes.size() - position_);
    if (n > 0) std::memcpy(buffer, packet_.bytes.data() + position_, n);
    position_ += n;
    return static_cast<int64_t>(n);
  }
  std::unique_ptr<FileBytes> ReadRest(size_t n) override {
    // Takes exactly n bytes or none; a short remainder sets readError_ and leaves the position
    // where it was.
    if (n > packet_.bytes.size() - position_) {
      readError_ = ProgramError("the file ended before its size said");
      return nullptr;
    }
    auto bytes = std::make_unique<HeldBytes>(packet_.bytes.data() + position_, n);
    position_ += n;
    return bytes;
  }

 private:
  const HeldPacket& packet_;
  FileStat info_;
  size_t position_ = 0;
};

// Adds held to a room figure, stopping at the int64 maximum instead of overflowing: max - 3 plus
// 10 gives max.
int64_t PlusHeld(int64_t figure, int64_t held) {
  return figure > std::numeric_limits<int64_t>::max() - held
             ? std::numeric_limits<int64_t>::max()
             : figure + held;
}

}  // namespace

DryInbound::DryInbound(Platform& base, std::vector<HeldPacket> packets)
    : base_(base), packets_(std::move(packets)) {
  for (size_t i = 0; i < packets_.size(); ++i) {
    // emplace keeps the first index for a repeated name.
    byName_.emplace(packets_[i].name, i);
    heldBytes_ += static_cast<int64_t>(packets_[i].bytes.size());
  }
  // Whole seconds only: every held packet gets the same mtime, the construction time.
  writtenNs_ = base_.Now().epochSeconds * 1000000000;
}

std::vector<std::string> DryInbound::HeldNames() const {
  std::vector<std::string> names;
  for (const HeldPacket& packet : packets_) names.push_back(packet.name);
  return names;
}

const HeldPacket* DryInbound::Held(const std::string& path) const {
  auto it = byName_.find(path);
  return it == byName_.end() ? nullptr : &packets_[it->second];
}

FileStat DryInbound::HeldStat(const HeldPacket& packet) const {
  FileStat info;
  info.isFile = true;
  info.size = static_cast<int64_t>(packet.bytes.size());
  info.mtimeNs = writtenNs_;
  return info;
}

Listing DryInbound::ListDirectory(const std::string& dir) {
  Listing listing = base_.ListDirectory(dir);
  // Held packets are added only to a successful listing of ".", after the disk's entries.
  if (dir == "." && listing.status.ok()) {
    for (const HeldPacket& packet : packets_) {
      listing.entries.push_back({packet.name, DirEntry::Kind::kFile, false});
    }
  }
  return listing;
}

bool DryInbound::Exists(const std::string& path) {
  return Held(path) != nullptr || base_.Exists(path);
}

std::optional<FileStat> DryInbound::Stat(const std::string& path) {
  if (const HeldPacket* packet = Held(path)) return HeldStat(*packet);
  return base_.Stat(path);
}

Opened<ReadableFile> DryInbound::OpenRead(const std::string& path) {
  if (const HeldPacket* packet = Held(path)) {
    return {std::make_unique<HeldFile>(*packet, HeldStat(*packet)), Status::Ok()};
  }
  return base_.OpenRead(path);
}

int64_t DryInbound::FreeMemory() { return PlusHeld(base_.FreeMemory(), heldBytes_); }

int64_t DryInbound::AddressSpaceRoom() {
  return PlusHeld(base_.AddressSpaceRoom(), heldBytes_);
}

Opened<WritableFile> DryInbound::CreateOrReplace(const std::string&) { return {nullptr, kDryRun}; }

Opened<WritableFile> DryInbound::CreateNew(const std::string&, uint32_t) {
  return {nullptr, kDryRun};
}

Opened<AppendFile> DryInbound::OpenAppend(const std::string&) { return {nullptr, kDryRun}; }

Status DryInbound::RenameNoReplace(const std::string&, const std::string&) { return kDryRun; }

Status DryInbound::Rename(const std::string&, const std::string&) { return kDryRun; }

Status DryInbound::MakeDirectory(const std::string&) { return kDryRun; }

Status DryInbound::RemoveDirectory(const std::string&) { return kDryRun; }

Status DryInbound::SyncDirectory(const std::string&) { return kDryRun; }

Status DryInbound::SyncFileSystem(const std::string&) { return kDryRun; }

Status DryInbound::MakeRemovable(const std::string&) { return kDryRun; }

Status DryInbound::Unlink(const std::string&) { return kDryRun; }

Status DryInbound::ChangeDirectory(const std::string&) { return kDryRun; }

LockAttempt DryInbound::TryLockDirectory(const std::string&) { return {nullptr, false, kDryRun}; }

}  // namespace mivra
