#include "sorting/consumed.h"

#include "sorting/intake.h"
#include "support/log.h"
#include "support/remove_file.h"
#include "support/text.h"

namespace mivra {

Deletion DeleteConsumed(Platform& platform, TLog& log, SortState& state) {
  Deletion result;
  for (InboundPacket& in : state.inbound) {
    in.body.reset();
    if (!in.outbound->written) continue;
    if (!SameFileAsRead(platform, in)) {
      log.WriteLine(EscapedName(in.fileName) + kChangedDuringRun, kLevelError);
      continue;
    }
    if (Status status = RemoveFile(platform, in.fileName); !status.ok()) {
      LogFailure(log, EscapedName(in.fileName) + " can't be deleted", status);
      result.allDeleted = false;
      continue;
    }
    // A second name of the file goes with it, so that the next run does
    // not take the same messages again; only if it still is that file.
    for (const std::string& other : in.otherNames) {
      std::optional<FileStat> now = platform.Stat(other);
      if (!now || now->device != in.seen.device || now->file != in.seen.file) continue;
      if (Status status = RemoveFile(platform, other); !status.ok()) {
        LogFailure(log, EscapedName(other) + " can't be deleted", status);
        result.allDeleted = false;
      }
    }
    result.consumedBytes += in.bodySize;
  }
  return result;
}

}  // namespace mivra
