// Reading the members of an archive held in memory, one at a time, with
// the archive library where the build has one. Nothing here touches a
// file: the caller reads the archive and decides where its bytes go.
#ifndef MIVRA_UNPACKING_ARCHIVE_READER_H_
#define MIVRA_UNPACKING_ARCHIVE_READER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
// Starts reading the archive in `bytes`, which must outlive the reader.
OpenedArchive OpenArchive(std::span<const uint8_t> bytes);

}  // namespace mivra

#endif  // MIVRA_UNPACKING_ARCHIVE_READER_H_
