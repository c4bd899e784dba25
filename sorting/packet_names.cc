#include "sorting/packet_names.h"

#include <algorithm>
#include <utility>

#include "support/text.h"

namespace mivra {

bool EndsWithPkt(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string_view end = std::string_view(name).substr(name.size() - 4);
  return end[0] == '.' && UpperAscii(end[1]) == 'P' && UpperAscii(end[2]) == 'K' &&
         UpperAscii(end[3]) == 'T';
}

void SortPacketNames(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;  // upper, raw
  keyed.reserve(names.size());
  for (std::string& name : names) {
    keyed.emplace_back(UpperAscii(name), std::move(name));
  }
  // By the upper-case name, then the name as it is; strings compare their
  // bytes as unsigned values (char_traits<char>).
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& k : keyed) names.push_back(std::move(k.second));
}

}  // namespace mivra

namespace mivra {

std::vector<std::string> PacketNames(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) {
    if (entry.kind == DirEntry::Kind::kFile && EndsWithPkt(entry.name)) {
      names.push_back(entry.name);
    }
  }
  SortPacketNames(names);
  return names;
}

bool MayBeNewPacketName(std::string_view name) {
  return IsHexName(name, ".PKT");
}

int64_t ListingBytes(const std::vector<DirEntry>& entries) {
  // A name longer than the string's own room takes an allocation of its
  // own (with the allocator's 8 bytes, in steps of 16); the array of
  // entries is half as large again as they need, as it grows by doubling.
  // A name kept in the writer's register costs its node and bucket.
  constexpr size_t kInPlace = 15;
  int64_t bytes = 0;
  for (const DirEntry& entry : entries) {
    bytes += static_cast<int64_t>(sizeof(DirEntry)) * 3 / 2;
    if (entry.name.size() > kInPlace) {
      bytes += static_cast<int64_t>((entry.name.size() + 1 + 8 + 15) & ~size_t{15});
    }
    if (MayBeNewPacketName(entry.name)) bytes += 96;
  }
  return bytes;
}

}  // namespace mivra
