// Which file a run read, and whether a name still holds it in the state it
// was read: the one place that says when two looks at a file see the same.
//
// A file is known by its device and file number; its state by its size, its
// modification time and its change time. The modification time can be set
// back by any program (touch -d, utime); the change time cannot, since the
// system sets it on every write, every change of attributes and every
// rename. So a file rewritten in place with its old size and time still
// shows as changed.
#ifndef MIVRA_SUPPORT_FILE_IDENTITY_H_
#define MIVRA_SUPPORT_FILE_IDENTITY_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace mivra {

// A file by its device and file number, for finding it again: two names of
// one file (links) have the same key.
struct FileKey {
  uint64_t device = 0;
  uint64_t file = 0;
  auto operator<=>(const FileKey&) const = default;
};

inline FileKey KeyOf(const FileStat& stat) { return {stat.device, stat.file}; }

struct FileKeyHash {
  size_t operator()(const FileKey& k) const {
    return std::hash<uint64_t>()(k.file * 0x9e3779b97f4a7c15ULL ^ k.device);
  }
};

// The same file, whatever happened to its bytes.
inline bool IsSameFile(const FileStat& a, const FileStat& b) {
  return a.isFile && b.isFile && a.device == b.device && a.file == b.file;
}

// The same file, not written to or changed since `read` was taken.
inline bool IsUnchanged(const FileStat& read, const FileStat& now) {
  return IsSameFile(read, now) && read.size == now.size &&
         read.mtimeNs == now.mtimeNs && read.changeNs == now.changeNs;
}

// The same file, of the same size and modification time, for a file this
// run has renamed since `read` was taken: the rename set its change time,
// so that cannot tell any more.
inline bool IsUnchangedButRenamed(const FileStat& read, const FileStat& now) {
  return IsSameFile(read, now) && read.size == now.size && read.mtimeNs == now.mtimeNs;
}

// Whether the name still holds the file as it was read (`read` from the
// open file).
inline bool NameHoldsAsRead(Platform& platform, const std::string& name,
                            const FileStat& read) {
  std::optional<FileStat> now = platform.Stat(name);
  return now && IsUnchanged(read, *now);
}

}  // namespace mivra

#endif  // MIVRA_SUPPORT_FILE_IDENTITY_H_
