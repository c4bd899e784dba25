// The check of a ZIP bundle's layout, which reads the records of whatever
// a link sent before the archive library sees it.
//
// Input: the bundle. Whatever the bytes, the check reads only within them,
// and a ZIP it finds whole lists no more members than its central
// directory has room for; one it finds damaged says so with a reason.
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "unpacking/zip_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  mivra::ZipLayout layout = mivra::CheckZipLayout(bytes);
  if (layout.damage.empty()) {
    FUZZ_CHECK(size >= 22);
    FUZZ_CHECK(layout.members >= 0 &&
               static_cast<size_t>(layout.members) <= (size - 22) / 46);
  }
  (void)mivra::StartsAsZip(bytes);
  return 0;
}
