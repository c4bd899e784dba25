#include "sorting/consumed.h"

#include <string>
#include <vector>

#include "sorting/intake.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/remove_file.h"
#include "support/text.h"

namespace mivra {

Deletion DeleteConsumed(Platform& platform, TLog& log, SortState& state) {
  Deletion result;
  std::vector<InboundPacket*> going;
  std::vector<std::string> names;
  for (InboundPacket& in : state.inbound) {
    in.body.reset();
    if (!in.outbound->written) continue;
    if (!NameHoldsAsRead(platform, in.fileName, in.seen)) {
      // Replaced since it was read: the new file's messages are not in any
      // new packet yet, so it stays for the next run.
      log.WriteLine(EscapedName(in.fileName) + kChangedDuringRun, kLevelError);
      continue;
    }
    going.push_back(&in);
    names.push_back(in.fileName);
  }
  // Most deletions succeed at the first try, and may go at once; a name
  // that resists gets the patient removal.
  std::vector<Status> first = platform.UnlinkAll(names);
  for (size_t k = 0; k < going.size(); ++k) {
    InboundPacket& in = *going[k];
    if (!first[k].ok()) {
      if (Status status = RemoveFile(platform, in.fileName); !status.ok()) {
        LogFailure(log, EscapedName(in.fileName) + " can't be deleted", status);
        result.allDeleted = false;
        continue;
      }
    }
    // A second name of the file goes with it, so that the next run does
    // not take the same messages again; only if it still is that file.
    for (const std::string& other : in.otherNames) {
      std::optional<FileStat> now = platform.Stat(other);
      if (!now || !IsSameFile(*now, in.seen)) continue;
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
