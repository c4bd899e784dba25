// The names of new packets, shared by everything that puts packets into the
// inbound (the writer and the unpacking): which names are taken, the name
// of a register value, and the next free one.
#ifndef MIVRA_SORTING_NAME_REGISTER_H_
#define MIVRA_SORTING_NAME_REGISTER_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace mivra {

// The names of a listing of the current directory that have the form of a
// new packet's name, compared without regard to ASCII case. Read once;
// every name taken is added, so thousands of new packets do not rescan the
// directory.
class TakenNames {
 public:
  explicit TakenNames(const std::vector<DirEntry>& entries);
  bool Taken(const std::string& name) const;
  void Take(const std::string& name);

 private:
  std::unordered_set<std::string> upper_;
};

// Eight lower-case hex digits and ".PKT".
std::string PacketName(uint32_t value);

// The name of the first value from `value` on whose name the register does
// not hold; takes that name and leaves `value` at it.
std::string TakeFreeName(TakenNames& names, uint32_t& value);

}  // namespace mivra

#endif  // MIVRA_SORTING_NAME_REGISTER_H_
