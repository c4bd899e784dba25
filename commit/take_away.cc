#include "commit/take_away.h"

#include "commit/private_dir.h"
#include "support/crc32.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/remove_file.h"
#include "support/text.h"

namespace mivra {
namespace {

constexpr int kTries = 8;
// Free names tried for a file put back whose own name was taken.
constexpr uint32_t kOtherNames = 256;

using Outcome = RemovalResult::Outcome;

bool IsPacketName(const std::string& name) {
  return name.size() > 4 && UpperAscii(std::string_view(name).substr(name.size() - 4)) == ".PKT";
}

// The n-th name like `name` that may be free.
std::string OtherName(const std::string& name, uint32_t n) {
  if (IsPacketName(name)) {
    uint32_t value = Crc32(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    return HexName(value + n, ".PKT");
  }
  static constexpr std::string_view kLast = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string other = name;
  other.back() = kLast[n % kLast.size()];
  if (n >= kLast.size()) other += "." + DecimalText(n / kLast.size());
  return other;
}

// One name of a file that may be moved aside.
struct NameState {
  std::string name;
  std::string aside;  // its path in the private directory
  bool moved = false;
};

// One try at moving the names that still hold the file aside. The first
// name decides: another file under it, or this one changed, stops it.
RemovalResult MoveNames(Platform& platform, const FileToRemove& file,
                        std::vector<NameState>& names,
                        std::vector<std::pair<std::string, Status>>& left) {
  bool anyAside = false;
  for (const NameState& n : names) anyAside = anyAside || n.moved;
  for (size_t k = 0; k < names.size(); ++k) {
    NameState& n = names[k];
    if (n.moved) continue;
    std::optional<FileStat> now = platform.Stat(n.name);
    if (!now) continue;  // gone
    // Once one of its names is aside (or the first is gone), a move or an
    // unlink of this program has set the file's change time.
    bool ours = (k == 0 && !anyAside) ? IsUnchanged(file.read, *now)
                                      : IsUnchangedButRenamed(file.read, *now);
    if (!ours) {
      if (k == 0 && !anyAside) return {Outcome::kChanged, Status::Ok(), "", {}};
      continue;  // another file under a further name: not this one's
    }
    Status moved = platform.Rename(n.name, n.aside);
    if (NotFound(moved)) continue;
    if (!moved.ok()) {
      if (!anyAside) return {Outcome::kFailed, moved, "", {}};
      left.emplace_back(n.name, moved);  // the file goes; this name of it stays
      continue;
    }
    n.moved = true;
    anyAside = true;
  }
  return {};
}

}  // namespace

PutBackResult PutBack(Platform& platform, const std::string& privatePath,
                      const std::string& name) {
  Status first;
  for (uint32_t n = 0; n <= kOtherNames; ++n) {
    const std::string target = n == 0 ? name : OtherName(name, n - 1);
    Status status = platform.RenameNoReplace(privatePath, target);
    if (n == 0) first = status;
    if (status.ok()) return {n == 0 ? std::string() : target, status};
    std::optional<FileStat> mine = platform.Stat(privatePath);
    if (!mine) return {};  // taken away meanwhile
    std::optional<FileStat> there = platform.Stat(target);
    if (there && IsSameFile(*mine, *there) && (mine->device != 0 || mine->file != 0)) {
      // The link of a move cut short: the file has its name already.
      status = platform.Unlink(privatePath);
      return {n == 0 ? std::string() : target, status};
    }
    if (!there) return {privatePath, status};  // refused, not a taken name
  }
  return {privatePath, first};
}

bool LogRemoval(TLog& log, const std::string& name, const RemovalResult& result) {
  const std::string shown = EscapedName(name);
  bool deleted = true;
  if (result.outcome == RemovalResult::Outcome::kChanged) {
    // Replaced or written to since it was read: what it holds now is in
    // no new packet yet, so it stays for the next run.
    log.WriteLine(shown + kWasChanged, kLevelError);
  } else if (result.outcome == RemovalResult::Outcome::kFailed) {
    LogFailure(log, shown + " can't be deleted", result.status);
    deleted = false;
  }
  if (!result.keptAs.empty()) {
    log.WriteLine(shown + " is kept as " + EscapedName(result.keptAs), kLevelError);
  }
  for (const auto& [other, status] : result.othersLeft) {
    LogFailure(log, EscapedName(other) + " can't be deleted", status);
    deleted = false;
  }
  return deleted;
}

RemovalResult SetAsideAsRead(Platform& platform, const std::string& dir, const FileToRemove& file,
                             std::vector<std::string>& toDelete, AsideBefore before) {
  std::vector<NameState> names;
  for (const std::string& name : file.names) {
    NameState& n = names.emplace_back();
    n.name = name;
    n.aside = PathIn(dir, AsideName(name));
    n.moved = before == AsideBefore::kMaybe && platform.Stat(n.aside).has_value();
  }
  std::vector<std::pair<std::string, Status>> left;
  RemovalResult result = MoveNames(platform, file, names, left);
  for (int t = 0; t < kTries && result.outcome == Outcome::kFailed && !LastingFailure(result.status);
       ++t) {
    platform.Sleep250Ms();
    result = MoveNames(platform, file, names, left);
  }
  result.othersLeft = std::move(left);
  // Each name aside is checked: the file read is to be deleted, the rest
  // goes back.
  for (NameState& n : names) {
    if (!n.moved) continue;
    std::optional<FileStat> now = platform.Stat(n.aside);
    if (!now) continue;  // taken away meanwhile: gone
    if (IsUnchangedButRenamed(file.read, *now)) {
      toDelete.push_back(n.aside);
      continue;
    }
    std::string kept = PutBack(platform, n.aside, n.name).keptAs;
    if (result.outcome == Outcome::kDeleted) {
      result.outcome = Outcome::kChanged;
      result.keptAs = kept;
    }
  }
  return result;
}

void DeleteAside(Platform& platform, const std::string& path, RemovalResult& result) {
  // It was just found there as read: one plain unlink nearly always does.
  // Only where that is refused come the steps and waits of RemoveFile (a
  // read-only attribute to clear, a scanner holding the file).
  Status status = platform.Unlink(path);
  if (!status.ok() && !NotFound(status)) status = RemoveFile(platform, path);
  if (status.ok() || NotFound(status)) return;
  // Its messages are in a named packet: it stays where no tosser takes it,
  // and its record with it.
  result.stillAside = true;
  if (result.outcome == Outcome::kDeleted) {
    result.outcome = Outcome::kFailed;
    result.status = status;
  }
}

RemovalResult RemoveAsRead(Platform& platform, const std::string& dir, const FileToRemove& file) {
  std::vector<std::string> toDelete;
  RemovalResult result = SetAsideAsRead(platform, dir, file, toDelete);
  for (const std::string& path : toDelete) DeleteAside(platform, path, result);
  return result;
}

RemovalResult MoveAside(Platform& platform, const std::string& dir, const std::string& name,
                        const FileStat& read) {
  const std::string aside = PathIn(dir, AsideName(name));
  std::optional<FileStat> now = platform.Stat(name);
  if (!now || !IsUnchanged(read, *now)) return {Outcome::kChanged, Status::Ok(), "", {}};
  Status moved = platform.Rename(name, aside);
  if (!moved.ok()) return {Outcome::kFailed, moved, "", {}};
  now = platform.Stat(aside);
  if (now && IsUnchangedButRenamed(read, *now)) return {};
  // Another program put a file under the name between the look and the move.
  return {Outcome::kChanged, Status::Ok(), PutBack(platform, aside, name).keptAs, {}};
}

}  // namespace mivra
