#include "sorting/name_register.h"

#include "sorting/packet_names.h"
#include "support/text.h"

namespace mivra {

TakenNames::TakenNames(const std::vector<DirEntry>& entries) {
  // Only a name of the form of a new packet's can stand in its way: an
  // inbound of many other files costs no memory here.
  for (const DirEntry& entry : entries) {
    if (MayBeNewPacketName(entry.name)) upper_.insert(UpperAscii(entry.name));
  }
}

bool TakenNames::Taken(const std::string& name) const {
  return upper_.count(UpperAscii(name)) != 0;
}

void TakenNames::Take(const std::string& name) {
  upper_.insert(UpperAscii(name));
}

std::string PacketName(uint32_t value) { return HexName(value, ".PKT"); }

std::string TakeFreeName(TakenNames& names, uint32_t& value) {
  std::string name = PacketName(value);
  while (names.Taken(name)) name = PacketName(++value);
  names.Take(name);
  return name;
}

}  // namespace mivra
