#include "sorting/consumed.h"

#include <string>
#include <vector>

#include "sorting/intake.h"
#include "sorting/run_journal.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/remove_file.h"
#include "support/text.h"

namespace mivra {

bool LogRemoval(TLog& log, const std::string& name, const RemovalResult& result) {
  const std::string shown = EscapedName(name);
  bool deleted = true;
  if (result.outcome == RemovalResult::Outcome::kChanged) {
    // Replaced or written to since it was read: what it holds now is in
    // no new packet yet, so it stays for the next run.
    log.WriteLine(shown + kChangedDuringRun, kLevelError);
  } else if (result.outcome == RemovalResult::Outcome::kFailed) {
    LogFailure(log, shown + " can't be deleted", result.status);
    deleted = false;
  }
  if (!result.keptAs.empty()) {
    log.WriteLine(shown + " is kept as " + EscapedName(result.keptAs), kLevelError);
  }
  return deleted;
}

Deletion DeleteConsumed(Platform& platform, TLog& log, SortState& state) {
  Deletion result;
  std::vector<InboundPacket*> going;
  std::vector<FileToRemove> files;
  for (size_t i = 0; i < state.inbound.size(); ++i) {
    InboundPacket& in = state.inbound[i];
    in.body.reset();
    if (!in.outbound->written) continue;
    going.push_back(&in);
    files.push_back({in.fileName, in.seen, AsideName(i)});
  }
  std::vector<RemovalResult> removed = RemoveFilesAsRead(platform, files);
  for (size_t k = 0; k < going.size(); ++k) {
    InboundPacket& in = *going[k];
    if (!LogRemoval(log, in.fileName, removed[k])) result.allDeleted = false;
    if (removed[k].outcome != RemovalResult::Outcome::kDeleted) continue;
    // A second name of the file goes with it, so that the next run does
    // not take the same messages again; only if it still is that file.
    for (const std::string& other : in.otherNames) {
      std::optional<FileStat> now = platform.Stat(other);
      if (!now || !IsSameFile(*now, in.seen)) continue;
      if (Status status = RemoveFile(platform, other); !status.ok() && !NotFound(status)) {
        LogFailure(log, EscapedName(other) + " can't be deleted", status);
        result.allDeleted = false;
      }
    }
    result.consumedBytes += in.bodySize;
  }
  return result;
}

}  // namespace mivra
