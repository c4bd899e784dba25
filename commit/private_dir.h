// The run's private directory inside the inbound: the one place where the
// program keeps files of its own while it works (its commit record, the
// new packets before they are named, the files it is deleting).
//
// The inbound is written by remote links under names they choose, but a
// mailer only ever writes files: no link can make a directory, so no link
// can put a name inside one. It lies on the inbound's file system, so a
// move between the two is one atomic rename. Its name is
// "MIVRA-xxxxxxxx.WRK" (eight lower-case hex digits); a run makes the first
// free one of the series, so that whatever a link sent under such names
// (files, which are never used, trusted or touched) never blocks a run. A run that finds such directories left by a stopped run
// finishes their work first (see recovery.h). The directory goes once it
// is empty, so that an ordinary run leaves the inbound as it found it.
#ifndef MIVRA_COMMIT_PRIVATE_DIR_H_
#define MIVRA_COMMIT_PRIVATE_DIR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mivra {

// The names looked at one by one before a listing of the inbound is asked
// for (see FindPrivateDirs).
inline constexpr uint32_t kPrivateDirs = 16;
// The i-th name of the series.
std::string PrivateDirName(uint32_t i);
// Whether the name is one of the series.
bool IsPrivateDirName(std::string_view name);

// The entries of a listing of the inbound that are private directories a
// run left: real directories (never a symbolic link) of that name.
std::vector<std::string> PrivateDirsOf(const std::vector<DirEntry>& entries);
// The same, found without listing the inbound unless there is one.
std::vector<std::string> FindPrivateDirs(Platform& platform);

// The names of a private directory's files. The record of the work under
// way, and where it is written before it counts.
inline constexpr const char* kRecordName = "record";
inline constexpr const char* kRecordTemporary = "record.new";
// Where a new packet waits for its name `name` (complete and flushed once
// a record names it): that name and ".tmp".
std::string OutputTemporary(std::string_view name);
// Where the inbound file `name` goes on its way out, or before it is
// unpacked: "in." and that name.
std::string AsideName(std::string_view name);
// The inbound name of a file under one of the two names above; empty for
// any other name.
std::string InboundNameOf(std::string_view privateName);
bool IsOutputTemporary(std::string_view privateName);

// A path inside the directory `dir` of the inbound.
std::string PathIn(const std::string& dir, std::string_view name);

// The private directory of this run, made when it is first needed.
class PrivateDir {
 public:
  explicit PrivateDir(Platform& platform) : platform_(platform) {}
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  // Makes the directory unless it is made; fails with the system's reason.
  Status Ready();
  // Ready(), and its entry in the inbound flushed: before it holds
  // anything that counts (a record, a file moved out of the inbound).
  Status Settle();
  // The path of a file inside it (Ready() first).
  std::string Path(std::string_view name) const { return PathIn(name_, name); }
  const std::string& name() const { return name_; }
  // Removes it when it is empty (and leaves it otherwise).
  void RemoveIfEmpty();

 private:
  Platform& platform_;
  std::string name_;  // empty until made
  bool settled_ = false;
};

}  // namespace mivra

#endif  // MIVRA_COMMIT_PRIVATE_DIR_H_
