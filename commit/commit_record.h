// Putting a run's commit record in its private directory and taking it
// away: the writer and the unpacking ask for nothing else of it.
#ifndef MIVRA_COMMIT_COMMIT_RECORD_H_
#define MIVRA_COMMIT_COMMIT_RECORD_H_

#include "commit/private_dir.h"
#include "commit/record.h"
#include "platform/platform.h"

namespace mivra {

// Puts the record in the directory (made if need be): written under its
// temporary name, flushed, named and the directory flushed. On failure
// nothing of it is left, and nothing it names may be named or deleted.
Status WriteRecord(Platform& platform, PrivateDir& dir, const CommitRecord& record);

// Removes it once every input it names is deleted (or given up). Ok when
// it is gone; otherwise the record stays for the next run to finish.
Status RemoveRecord(Platform& platform, const PrivateDir& dir);

}  // namespace mivra

#endif  // MIVRA_COMMIT_COMMIT_RECORD_H_
