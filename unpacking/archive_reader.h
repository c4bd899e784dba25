// Reading the members of an archive held in memory, one at a time, with
// the archive library where the build has one. Nothing here touches a
// file: the caller reads the archive and decides where its bytes go.
#ifndef MIVRA_UNPACKING_ARCHIVE_READER_H_
#define MIVRA_UNPACKING_ARCHIVE_READER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/platform.h"

namespace mivra {

struct ArchiveMember {
  std::string name;  // as the archive gives it; never used as a path
  enum class Kind { kFile, kDirectory, kLink, kOther } kind = Kind::kOther;
  bool encrypted = false;
  bool sizeKnown = false;  // whether the archive declares the size
  int64_t size = 0;        // the declared size
};

class ArchiveReader {
 public:
  enum class Result { kOk, kEnd, kFailed };
  virtual ~ArchiveReader() = default;
  // The next member; kEnd after the last. Fails when the archive is
  // damaged, or when the member's bytes lie where an earlier member's did.
  virtual Result Next(ArchiveMember& member) = 0;
  // The next run of the current member's bytes, in order; kEnd (with an
  // empty block) after the last. The block stays valid until the next call.
  // Fails when the bytes cannot be had whole (a damaged or truncated
  // archive, a check value that does not match, an encrypted member).
  virtual Result Read(std::span<const uint8_t>& block) = 0;
  // Why the last call failed.
  const std::string& why() const { return why_; }

 protected:
  std::string why_;
};

struct OpenedArchive {
  std::unique_ptr<ArchiveReader> reader;  // null when it cannot be read
  bool unknownFormat = false;  // not a format this build reads
  std::string why;
};

// Whether this build can read archives at all.
bool CanReadArchives();

// The archive library's functions, looked up once (see archive_library.h).
struct ArchiveLibrary;

struct LoadedArchiveLibrary {
  // Null when it cannot be loaded; shared, as its type is known only to the
  // reader.
  std::shared_ptr<const ArchiveLibrary> library;
  std::string why;  // what could not be loaded, when it could not
  Status status;    // the system's reason
};

// Loads the archive library where the build reads archives: on POSIX the
// shared library, loaded only now, so that a run that unpacks nothing does
// without it and the libraries it brings; a build that links it in has it
// at once.
LoadedArchiveLibrary LoadArchiveLibrary(Platform& platform);

// Starts reading the archive in `bytes`, which must outlive the reader, as
// must the library.
OpenedArchive OpenArchive(const ArchiveLibrary& library, std::span<const uint8_t> bytes);

}  // namespace mivra

#endif  // MIVRA_UNPACKING_ARCHIVE_READER_H_
