// CRC-32 of the zlib / IEEE 802.3 kind (reflected polynomial 0xEDB88320).
#ifndef MIVRA_SUPPORT_CRC32_H_
#define MIVRA_SUPPORT_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace mivra {

// One byte step of the register, with no initial value or final complement.
uint32_t Crc32Step(uint32_t crc, uint8_t byte);
// The complete checksum: register starts at 0xFFFFFFFF, result complemented.
uint32_t Crc32(const uint8_t* data, size_t n);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_CRC32_H_
