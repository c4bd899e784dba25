// Deleting files robustly, and only the file that was read.
#ifndef MIVRA_SUPPORT_REMOVE_FILE_H_
#define MIVRA_SUPPORT_REMOVE_FILE_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace mivra {

// Readies the file for removal (Platform::MakeRemovable, up to 8 tries,
// 250 ms apart), then deletes it (up to 8 tries back to back). Ok when the
// file is gone, otherwise the error of the step that failed. Writes
// nothing anywhere.
Status RemoveFile(Platform& platform, const std::string& name);

// A file to be deleted only if it is still the file that was read.
struct FileToRemove {
  std::string name;
  FileStat read;      // from the open file when it was read
  std::string aside;  // a name of the same directory that nothing else
                      // uses or takes (see RemoveFilesAsRead)
};

struct RemovalResult {
  enum class Outcome {
    kDeleted,  // it is gone, or was gone already
    kChanged,  // the name held another file, or this one written to since:
               // that is where it was (or under `keptAs`)
    kFailed,   // the system refused; it is where it was
  } outcome = Outcome::kDeleted;
  Status status;       // why, for kFailed
  std::string keptAs;  // kChanged: the name it now has, when its own name
                       // was taken meanwhile; empty otherwise
};

// Deletes each file only if its name still holds the file as it was read,
// and only that file. The name is first checked, then the file is moved
// to its private `aside` name (never replacing anything), so that no other
// program can put a file under the name between the check and the delete;
// what lies under the aside name is checked again, and deleted if it is
// the file that was read. Anything else found there is given back its
// name, or, when another file has taken that meanwhile, a free name of the
// form "xxxxxxxx.PKT" that a later run and a tosser still see (`keptAs`).
// A file that is already gone counts as deleted. Files that resist get up
// to eight more tries, 250 ms apart. Writes nothing anywhere; results are
// in the order of `files`. Many files go at once where the platform can.
std::vector<RemovalResult> RemoveFilesAsRead(Platform& platform,
                                             const std::vector<FileToRemove>& files);

// The second half of the above for a file already under its aside name
// (a run was stopped in between): deletes it if it is the file that was
// read, or gives it back its name (or a free one, see above).
RemovalResult RemoveAsideFile(Platform& platform, const FileToRemove& file);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_REMOVE_FILE_H_
