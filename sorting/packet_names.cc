#include "sorting/packet_names.h"

#include <algorithm>
#include <utility>

#include "support/text.h"

namespace mivra {
namespace {

bool UnsignedLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      });
}

}  // namespace

bool EndsWithPkt(const std::string& name) {
  if (name.size() < 4) return false;
  return UpperAscii(name.substr(name.size() - 4)) == ".PKT";
}

void SortPacketNames(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;  // upper, raw
  keyed.reserve(names.size());
  for (std::string& name : names) {
    keyed.emplace_back(UpperAscii(name), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return UnsignedLess(a.first, b.first);
    return UnsignedLess(a.second, b.second);
  });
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

}  // namespace mivra
