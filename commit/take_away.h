// Taking inbound files away, and only the file that was read: every name
// of it is first moved into the private directory (one atomic rename, out
// of reach of any other program), checked there, and deleted; anything
// else found there goes back into the inbound under a name that a later
// run and a tosser see.
#ifndef MIVRA_COMMIT_TAKE_AWAY_H_
#define MIVRA_COMMIT_TAKE_AWAY_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace mivra {

class TLog;

// An inbound file whose messages lie in a named packet now.
struct FileToRemove {
  std::vector<std::string> names;  // its names in the inbound, the one read first
  FileStat read;                   // from the open file when it was read
};

struct RemovalResult {
  enum class Outcome {
    kDeleted,  // it is gone, or was gone already
    kChanged,  // the name held another file, or this one written to since:
               // that stays (under `keptAs` when its own name was taken)
    kFailed,   // the system refused; it is in the inbound as it was
  } outcome = Outcome::kDeleted;
  Status status;       // why, for kFailed
  std::string keptAs;  // kChanged, kFailed: the name it now has, when its
                       // own name was taken meanwhile; empty otherwise
  // Further names of the file deleted that could not be, with why.
  std::vector<std::pair<std::string, Status>> othersLeft;
  // kFailed: it is in the private directory, which refused its delete: the
  // record that names it must stay, for the next run to try again.
  bool stillAside = false;
};

// Deletes the file if its first name still holds it as it was read, with
// its further names that hold it too. What lies under an aside name
// already (a run stopped between the move and the delete) counts as moved
// by this program: a rename sets a file's change time, so only the rest of
// its state can tell there, and the inbound names of a file one of whose
// names is aside are judged the same way. A file aside whose delete is
// refused stays there (`stillAside`): out of every tosser's reach, for the
// next run to delete. A file that resists for a moment
// (a virus scanner) gets up to eight more tries, 250 ms apart; a lasting
// failure (see LastingFailure) none. Writes nothing anywhere else.
RemovalResult RemoveAsRead(Platform& platform, const std::string& dir, const FileToRemove& file);

// Whether a name of the file may lie aside already: kMaybe where a run
// stopped before (recovery); kNone for a file of this run whose removal
// has not begun, in this run's own directory, where nothing but the
// removal itself puts a file under its aside names (which saves a look
// for each name).
enum class AsideBefore { kMaybe, kNone };

// The two halves of the above, for many files at once: every name moved
// aside and checked, the paths of those to delete added to `toDelete`...
RemovalResult SetAsideAsRead(Platform& platform, const std::string& dir, const FileToRemove& file,
                             std::vector<std::string>& toDelete,
                             AsideBefore before = AsideBefore::kMaybe);
// ...and each of them deleted, `result` (that of its file) saying so when
// it cannot be.
void DeleteAside(Platform& platform, const std::string& path, RemovalResult& result);

// Moves the inbound file `name` to its aside name in `dir` if it is the
// file that was read (a bundle, before it is unpacked): kDeleted here
// means that it is aside, kChanged that it was not the file read (and is
// back), kFailed that the system refused (the reason in `status`).
RemovalResult MoveAside(Platform& platform, const std::string& dir, const std::string& name,
                        const FileStat& read);

// Gives whatever lies under `privatePath` the inbound name `name` again,
// or, when another file has taken that meanwhile, a free one like it (the
// next free "xxxxxxxx.PKT" for a packet; the last letter counted on for
// anything else). A file that already has `name` as well (a move cut
// between its link and its unlink) just loses the private name. Returns
// the name it got when that is not `name`; the private path itself when
// nowhere was free.
struct PutBackResult {
  std::string keptAs;  // see above; empty: under `name`, or gone
  Status status;       // not ok: it stays under the private path, and why
};
PutBackResult PutBack(Platform& platform, const std::string& privatePath,
                      const std::string& name);

// What the log says of a file that was to be deleted, where anything went
// otherwise than planned; false when it could not be deleted.
bool LogRemoval(TLog& log, const std::string& name, const RemovalResult& result);

inline constexpr const char* kWasChanged = " was changed during the run";

}  // namespace mivra

#endif  // MIVRA_COMMIT_TAKE_AWAY_H_
