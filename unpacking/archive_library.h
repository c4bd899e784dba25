// The functions of the archive library that the archive reader calls, in
// one table filled once: looked up in the shared library loaded at run
// time, or taken from the library linked into the program.
#ifndef MIVRA_UNPACKING_ARCHIVE_LIBRARY_H_
#define MIVRA_UNPACKING_ARCHIVE_LIBRARY_H_

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "platform/platform.h"
#include "unpacking/archive_reader.h"

// Each function once, for the table and for filling it.
#define MIVRA_ARCHIVE_FUNCTIONS(X)                                           \
  X(archive_read_new)                                                        \
  X(archive_read_free) X(archive_read_support_filter_none) X(                \
      archive_read_support_format_zip) X(archive_read_support_format_7zip)   \
      X(archive_read_support_format_lha) X(archive_read_support_format_rar)  \
          X(archive_read_support_format_rar5)                                \
              X(archive_read_support_format_cab) X(archive_read_open_memory) \
                  X(archive_read_next_header) X(archive_read_data_block)     \
                      X(archive_error_string) X(archive_format)              \
                          X(archive_filter_bytes) X(archive_entry_pathname)  \
                              X(archive_entry_filetype)                      \
                                  X(archive_entry_hardlink)                  \
                                      X(archive_entry_symlink)               \
                                          X(archive_entry_is_encrypted)      \
                                              X(archive_entry_size_is_set)   \
                                                  X(archive_entry_size)

namespace mivra {

struct ArchiveLibrary {
#define MIVRA_ARCHIVE_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
  MIVRA_ARCHIVE_FUNCTIONS(MIVRA_ARCHIVE_FUNCTION_MEMBER)
#undef MIVRA_ARCHIVE_FUNCTION_MEMBER
  // The loaded library that holds them; null where it is linked in.
  std::unique_ptr<SharedLibrary> loaded;
};

}  // namespace mivra

#endif  // MIVRA_UNPACKING_ARCHIVE_LIBRARY_H_
