// Finishing what a stopped run left, before anything else: under the
// inbound's lock, whatever the settings, for the sort and the unpacking
// alike, the way a database plays back a hot journal when it opens.
//
// Each private directory a run left (see private_dir.h) is finished in
// turn. With a record in it, its work is rolled forward: each new packet
// still waiting under its temporary name gets its name (its own, or a free
// one when another file has taken it), and then every input of those
// packets is deleted if it is still the file that was read; whatever else
// lies aside goes back into the inbound. Without a record, nothing in it
// stands for anything: temporaries are deleted and files moved aside go
// back. No file outlives the run under a private name.
//
// A record that cannot be read whole (damaged) is never obeyed: its
// directory is set aside as "MIVRA-xxxxxxxx.BAD" for the sysop with a '!'
// line, and the run ends before it takes anything; the next run sorts. A
// record of another version is refused the same way but stays, for the
// program that wrote it. A failure that trying again will not mend (a
// read-only file system, no right) ends the recovery at once, with its
// reason.
#ifndef MIVRA_COMMIT_RECOVERY_H_
#define MIVRA_COMMIT_RECOVERY_H_

#include <functional>
#include <string>
#include <vector>

#include "commit/record.h"
#include "platform/platform.h"

namespace mivra {

class TLog;

struct Recovery {
  // Something could not be finished, or cannot be trusted: the run must
  // end with exit code 3 before it takes anything.
  bool stop = false;
  bool allDeleted = true;  // false: an input could not be deleted
};

// Told, for an unpacking's record, of each bundle whose packets are named
// (with their names), before the bundles go: the log lines are the
// unpacking's to write.
using OnUnpacked =
    std::function<void(const std::string& bundle, const std::vector<std::string>& packets)>;

Recovery FinishStoppedRuns(Platform& platform, TLog& log, const NameShapes& shapes,
                           const OnUnpacked& onUnpacked);

// The same for a record a run has just written in its private directory
// `dir`: one way of finishing for a run and for a later one. `stop` here
// means that a packet could not be named or the
// inbound flushed, and the record stays.
Recovery FinishRecord(Platform& platform, TLog& log, const std::string& dir,
                      const CommitRecord& record, const OnUnpacked& onUnpacked);

}  // namespace mivra

#endif  // MIVRA_COMMIT_RECOVERY_H_
