/*
 * Publishes bytes under a new name only after the bytes and the directory entry are flushed, and
 * deletes the temporary or final name when a step fails.
 */
#include "support/durable_file.h"

namespace mivra {

Status WriteFileDurably(Platform& platform, const std::string& dir,
                        const std::string& temporary, const std::string& name,
                        std::string_view bytes) {
  Opened<WritableFile> opened = platform.CreateNew(temporary, 0600);
  if (!opened.file) return opened.status;
  Status status = opened.file->Write(bytes.data(), bytes.size());
  if (status.ok()) status = opened.file->Sync();
  // Close runs even after a failed write, so the handle is released; its error counts only if
  // nothing failed first.
  Status closed = opened.file->Close();
  if (status.ok()) status = closed;
  if (status.ok()) status = platform.RenameNoReplace(temporary, name);
  if (!status.ok()) {
    platform.Unlink(temporary);
    return status;
  }
  status = platform.SyncDirectory(dir);
  if (!status.ok()) platform.Unlink(name);
  return status;
}

}  // namespace mivra
