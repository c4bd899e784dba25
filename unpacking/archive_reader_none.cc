// A build without the archive library: nothing is an archive it reads.
#include "unpacking/archive_reader.h"

namespace mivra {

bool CanReadArchives() { return false; }

LoadedArchiveLibrary LoadArchiveLibrary(Platform&) {
  LoadedArchiveLibrary result;
  result.why = "this build cannot unpack";
  return result;
}

OpenedArchive OpenArchive(const ArchiveLibrary&, std::span<const uint8_t>) {
  OpenedArchive opened;
  opened.unknownFormat = true;
  opened.why = "this build cannot unpack";
  return opened;
}

}  // namespace mivra
