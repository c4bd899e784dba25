#include "support/remove_file.h"

#include "platform/platform.h"
#include "support/crc32.h"
#include "support/file_identity.h"
#include "support/text.h"

namespace mivra {

namespace {

constexpr int kTries = 8;
// Free names tried for a file put back whose own name was taken.
constexpr uint32_t kOtherNames = 256;

using Outcome = RemovalResult::Outcome;

// Gives the file under the aside name a name a later run sees again.
RemovalResult PutBack(Platform& platform, const FileToRemove& file) {
  RemovalResult result{Outcome::kChanged, Status::Ok(), ""};
  Status status = platform.RenameNoReplace(file.aside, file.name);
  if (status.ok() || NotFound(status)) return result;
  uint32_t value = Crc32(reinterpret_cast<const uint8_t*>(file.name.data()), file.name.size());
  for (uint32_t i = 0; i < kOtherNames; ++i) {
    std::string other = HexText(value + i, 8) + ".PKT";
    if (platform.RenameNoReplace(file.aside, other).ok()) {
      result.keptAs = other;
      return result;
    }
  }
  // Nowhere to go: it stays under the aside name, which is said.
  result.keptAs = file.aside;
  return result;
}

// Deletes what lies under the aside name if it is the file that was read.
// A rename sets the change time, so only the rest of the state can tell.
RemovalResult FinishAside(Platform& platform, const FileToRemove& file,
                          bool patient) {
  std::optional<FileStat> now = platform.Stat(file.aside);
  if (!now) return {};  // taken away meanwhile: gone
  if (!IsUnchangedButRenamed(file.read, *now)) return PutBack(platform, file);
  Status status = patient ? RemoveFile(platform, file.aside) : platform.Unlink(file.aside);
  if (status.ok() || NotFound(status)) return {};
  if (!patient) return {Outcome::kFailed, status, ""};
  // It cannot be deleted: back where it was, as if never touched.
  RemovalResult result = PutBack(platform, file);
  return {Outcome::kFailed, status, result.keptAs};
}

// One try. `aside` is set once the file is under its aside name.
RemovalResult RemoveOne(Platform& platform, const FileToRemove& file, bool* aside,
                        bool patient) {
  if (!*aside) {
    std::optional<FileStat> now = platform.Stat(file.name);
    if (now && !IsUnchanged(file.read, *now)) return {Outcome::kChanged, Status::Ok(), ""};
    Status moved = platform.RenameNoReplace(file.name, file.aside);
    if (NotFound(moved)) return {};
    if (!moved.ok()) return {Outcome::kFailed, moved, ""};
    *aside = true;
  }
  return FinishAside(platform, file, patient);
}

}  // namespace

Status RemoveFile(Platform& platform, const std::string& name) {
  // A file still held by the mailer or a virus scanner usually frees up
  // within a second or two, hence the waits in the first step.
  Status status;
  for (int i = 0; i < kTries; ++i) {
    status = platform.MakeRemovable(name);
    if (status.ok()) break;
    platform.Sleep250Ms();
  }
  if (!status.ok()) return status;
  for (int i = 0; i < kTries; ++i) {
    status = platform.Unlink(name);
    if (status.ok()) break;
  }
  return status;
}

std::vector<RemovalResult> RemoveFilesAsRead(Platform& platform,
                                             const std::vector<FileToRemove>& files) {
  std::vector<RemovalResult> results(files.size());
  std::vector<char> aside(files.size(), 0);
  // Most files go at the first try, and many may go at once.
  platform.RunConcurrently(files.size(), [&](size_t i) {
    bool moved = false;
    results[i] = RemoveOne(platform, files[i], &moved, /*patient=*/false);
    aside[i] = moved ? 1 : 0;
  });
  for (size_t i = 0; i < files.size(); ++i) {
    if (results[i].outcome != Outcome::kFailed) continue;
    if (aside[i] != 0) {
      results[i] = FinishAside(platform, files[i], /*patient=*/true);
      continue;
    }
    bool moved = false;
    for (int t = 0; t < kTries && results[i].outcome == Outcome::kFailed && !moved; ++t) {
      platform.Sleep250Ms();
      results[i] = RemoveOne(platform, files[i], &moved, /*patient=*/true);
    }
  }
  return results;
}

RemovalResult RemoveAsideFile(Platform& platform, const FileToRemove& file) {
  return FinishAside(platform, file, /*patient=*/true);
}

}  // namespace mivra
