// Name rules that every platform's directory search shares, so that all
// builds take the same files in the same order.
#ifndef MIVRA_PLATFORM_PACKET_NAMES_H_
#define MIVRA_PLATFORM_PACKET_NAMES_H_

#include <string>
#include <vector>

namespace mivra {

// Whether the name ends in ".PKT" in any letter case.
bool EndsWithPkt(const std::string& name);
// Sorts packet names ascending by their upper-cased form, byte by byte as
// unsigned values; names equal that way keep raw byte order.
void SortPacketNames(std::vector<std::string>& names);

}  // namespace mivra

#endif  // MIVRA_PLATFORM_PACKET_NAMES_H_
