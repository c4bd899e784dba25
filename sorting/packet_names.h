// Which entries of the inbound are packets, and in which order they are
// taken: the same files in the same order on every platform.
#ifndef MIVRA_SORTING_PACKET_NAMES_H_
#define MIVRA_SORTING_PACKET_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mivra {

// Whether the name ends in ".PKT" in any letter case.
bool EndsWithPkt(const std::string& name);
// Sorts packet names ascending by their upper-cased form, byte by byte as
// unsigned values; names equal that way keep raw byte order.
void SortPacketNames(std::vector<std::string>& names);
// The names of the regular files among the entries that end in ".PKT" in
// any letter case, sorted as above. Directories and other entries are
// passed over.
std::vector<std::string> PacketNames(const std::vector<DirEntry>& entries);

// Whether the name, in any letter case, has the form of the names this
// program gives new packets: eight hexadecimal digits and ".PKT".
bool MayBeNewPacketName(std::string_view name);

// About the bytes of memory a listing of these entries takes, beside the
// names of those that may stand in a new packet's way, as the writer holds
// them: its listing of the inbound is as large as this one.
int64_t ListingBytes(const std::vector<DirEntry>& entries);

}  // namespace mivra

#endif  // MIVRA_SORTING_PACKET_NAMES_H_
