#include "commit/private_dir.h"

#include <cstdint>
#include <optional>

#include "support/text.h"

namespace mivra {
namespace {

constexpr std::string_view kDirStart = "MIVRA-";
constexpr std::string_view kDirEnd = ".WRK";
constexpr std::string_view kOutputEnd = ".tmp";
constexpr std::string_view kAsideStart = "in.";

// Only the names this program makes, exactly: lower-case digits, as
// HexName writes them.
bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool IsPrivateDirName(std::string_view name) {
  return name.size() == kDirStart.size() + 8 + kDirEnd.size() && name.starts_with(kDirStart) &&
         name.ends_with(kDirEnd) && IsLowerHex(name.substr(kDirStart.size(), 8));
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
  // A look at each of the first names costs less than a listing of an
  // inbound of many files. A run makes its directory under the first free
  // name, so the listing is needed only where one of them is a directory (a
  // stopped run's, told from a symbolic link by the listing), or where all
  // of them are taken (files a link planted: the run went on further).
  bool list = true;
  for (uint32_t i = 0; i < kPrivateDirs; ++i) {
    std::optional<FileStat> st = platform.Stat(PrivateDirName(i));
    if (st && st->isDirectory) break;
    if (!platform.Exists(PrivateDirName(i))) {
      list = false;
      break;
    }
  }
  if (!list) return {};
  return PrivateDirsOf(platform.ListDirectory(".").entries);
}

Status PrivateDir::Ready() {
  if (!name_.empty()) return Status::Ok();
  // Never a fixed number of tries: however many names of the series a link
  // took with files, the next one is free.
  Status status;
  for (uint64_t i = 0; i <= UINT32_MAX; ++i) {
    std::string name = PrivateDirName(static_cast<uint32_t>(i));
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
