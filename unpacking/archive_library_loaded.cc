// The archive library loaded at run time (POSIX): a run that unpacks
// nothing maps neither it nor the compression, XML and text libraries it
// needs, and starts and runs in a small address space.
#include <string>

#include "unpacking/archive_library.h"

namespace mivra {
namespace {

// The library's versioned name: libarchive 3 keeps version 13 of its
// interface, the one whose headers the program is built with.
constexpr const char* kArchiveLibraryName = "libarchive.so.13";

}  // namespace

bool CanReadArchives() { return true; }

LoadedArchiveLibrary LoadArchiveLibrary(Platform& platform) {
  LoadedArchiveLibrary result;
  Opened<SharedLibrary> opened = platform.OpenLibrary(kArchiveLibraryName);
  if (!opened.file) {
    result.why = kArchiveLibraryName;
    result.status = std::move(opened.status);
    return result;
  }
  auto library = std::make_unique<ArchiveLibrary>();
#define MIVRA_LOOK_UP(name)                                                    \
  library->name =                                                              \
      reinterpret_cast<decltype(library->name)>(opened.file->Function(#name)); \
  if (library->name == nullptr) {                                              \
    result.why = std::string(kArchiveLibraryName) + " (it has no " #name ")";  \
    return result;                                                             \
  }
  MIVRA_ARCHIVE_FUNCTIONS(MIVRA_LOOK_UP)
#undef MIVRA_LOOK_UP
  library->loaded = std::move(opened.file);
  result.library = std::move(library);
  return result;
}

}  // namespace mivra
