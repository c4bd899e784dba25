// Whether a ZIP archive is whole, read from its own records rather than
// from what the archive library makes of them: a ZIP cut inside its
// central directory or its end record still has every member's local
// header and bytes, and a reader that goes from member to member takes it
// for complete. Whole means the end record ends the file, the central
// directory ends where the end records begin, and its entries and the
// members before it account for every byte, each once, in agreement.
#ifndef MIVRA_UNPACKING_ZIP_LAYOUT_H_
#define MIVRA_UNPACKING_ZIP_LAYOUT_H_

#include <cstdint>
#include <span>
#include <string>

namespace mivra {

struct ZipLayout {
  std::string damage;   // what is missing or wrong, and where; empty when whole
  int64_t members = 0;  // the members its central directory lists
};

// Whether the bytes start as a ZIP does: with a member or an end record.
bool StartsAsZip(std::span<const uint8_t> bytes);

ZipLayout CheckZipLayout(std::span<const uint8_t> bytes);

}  // namespace mivra

#endif  // MIVRA_UNPACKING_ZIP_LAYOUT_H_
