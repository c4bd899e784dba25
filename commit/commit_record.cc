/*
 * Writes a run's commit record durably into its private directory, and unlinks it again.
 */
#include "commit/commit_record.h"

#include "support/durable_file.h"

namespace mivra {

Status WriteRecord(Platform& platform, PrivateDir& dir, const CommitRecord& record) {
  // The directory's own entry is flushed before a record inside it can count.
  if (Status status = dir.Settle(); !status.ok()) return status;
  return WriteFileDurably(platform, dir.name(), dir.Path(kRecordTemporary),
                          dir.Path(kRecordName), EncodeRecord(record));
}

Status RemoveRecord(Platform& platform, const PrivateDir& dir) {
  Status status = platform.Unlink(dir.Path(kRecordName));
  return NotFound(status) ? Status::Ok() : status;
}

}  // namespace mivra
