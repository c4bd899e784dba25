// The archive library linked into the program (the static Windows build):
// the table holds the linked functions, and nothing is loaded.
#include "unpacking/archive_library.h"

namespace mivra {

bool CanReadArchives() { return true; }

LoadedArchiveLibrary LoadArchiveLibrary(Platform&) {
  LoadedArchiveLibrary result;
  auto library = std::make_unique<ArchiveLibrary>();
#define MIVRA_LINK(name) library->name = &::name;
  MIVRA_ARCHIVE_FUNCTIONS(MIVRA_LINK)
#undef MIVRA_LINK
  result.library = std::move(library);
  return result;
}

}  // namespace mivra
