#include "commit/private_dir.h"

#include <optional>

#include "support/text.h"

namespace mivra {
namespace {

constexpr std::string_view kDirStart = "MIVRA-";
constexpr std::string_view kDirEnd = ".WRK";
constexpr std::string_view kOutputEnd = ".tmp";
constexpr std::string_view kAsideStart = "in.";

}  // namespace

bool IsPrivateDirName(std::string_view name) {
  // Only the exact names below are the program's; this is the quick look.
  if (!name.starts_with(kDirStart) || !IsHexName(name.substr(kDirStart.size()), kDirEnd)) {
    return false;
  }
  for (uint32_t i = 0; i < kPrivateDirs; ++i) {
    if (name == PrivateDirName(i)) return true;
  }
  return false;
}

std::vector<std::string> PrivateDirsOf(const std::vector<DirEntry>& entries) {
  std::vector<std::string> dirs;
  for (const DirEntry& entry : entries) {
    if (entry.kind == DirEntry::Kind::kDirectory && !entry.link && IsPrivateDirName(entry.name)) {
      dirs.push_back(entry.name);
    }
  }
  return dirs;
}

std::string OutputTemporary(std::string_view name) {
  return std::string(name) + std::string(kOutputEnd);
}

std::string AsideName(std::string_view name) {
  return std::string(kAsideStart) + std::string(name);
}

std::string InboundNameOf(std::string_view privateName) {
  if (privateName.starts_with(kAsideStart) && privateName.size() > kAsideStart.size()) {
    return std::string(privateName.substr(kAsideStart.size()));
  }
  if (IsOutputTemporary(privateName)) {
    return std::string(privateName.substr(0, privateName.size() - kOutputEnd.size()));
  }
  return {};
}

bool IsOutputTemporary(std::string_view privateName) {
  return !privateName.starts_with(kAsideStart) && privateName.ends_with(kOutputEnd) &&
         privateName.size() > kOutputEnd.size();
}

std::string PathIn(const std::string& dir, std::string_view name) {
  return dir + kDirSeparator + std::string(name);
}

std::string PrivateDirName(uint32_t i) {
  return std::string(kDirStart) + HexName(i, kDirEnd);
}

std::vector<std::string> FindPrivateDirs(Platform& platform) {
  // A look at each name of the series costs less than a listing of an
  // inbound of many files; only a directory found (a stopped run's) is
  // worth the listing that tells a real one from a symbolic link.
  bool any = false;
  for (uint32_t i = 0; i < kPrivateDirs && !any; ++i) {
    std::optional<FileStat> st = platform.Stat(PrivateDirName(i));
    any = st && st->isDirectory;
  }
  if (!any) return {};
  return PrivateDirsOf(platform.ListDirectory(".").entries);
}

Status PrivateDir::Ready() {
  if (!name_.empty()) return Status::Ok();
  Status status;
  for (uint32_t i = 0; i < kPrivateDirs; ++i) {
    std::string name = PrivateDirName(i);
    status = platform_.MakeDirectory(name);
    if (status.ok()) {
      name_ = std::move(name);
      return status;
    }
    // Only a taken name is worth another try.
    if (!platform_.Exists(name)) return status;
  }
  return status;
}

Status PrivateDir::Settle() {
  if (Status status = Ready(); !status.ok()) return status;
  if (settled_) return Status::Ok();
  Status status = platform_.SyncDirectory(".");
  settled_ = status.ok();
  return status;
}

void PrivateDir::RemoveIfEmpty() {
  if (name_.empty()) return;
  if (platform_.RemoveDirectory(name_).ok()) {
    name_.clear();
    settled_ = false;
  }
}

}  // namespace mivra
