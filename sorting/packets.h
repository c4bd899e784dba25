// The records of a run: the consumed inbound packets, the new packets
// under construction, and the messages filed under their areas.
#ifndef MIVRA_SORTING_PACKETS_H_
#define MIVRA_SORTING_PACKETS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorting/message_model.h"
#include "sorting/packet_header.h"
#include "support/int_tree.h"
#include "support/text_tree.h"

namespace mivra {

// The messages of one area of one new packet, in filing order; never empty.
struct AreaBucket {
  MessageNode* head = nullptr;
  MessageNode* tail = nullptr;
};

using AreaList = TextTree<AreaBucket>;

struct OutboundPacket {
  PacketHeader header;  // of the first packet taken for this key
  AreaList areas;
  std::vector<size_t> inputs;  // its inbound packets, as indexes of SortState::inbound
  bool written = false;        // set once the new packet is safely on disk
};

using OutboundTable = IntTree<OutboundPacket>;

// One taken inbound packet. Its body stays until the new packets are
// written, since unchanged messages point into it.
struct InboundPacket {
  int32_t bodySize = 0;
  std::unique_ptr<FileBytes> body;
  std::string fileName;
  FileStat seen;  // the file as it was when it was opened
  // Further names of the same file in the inbound (hard or symbolic links),
  // passed over by the intake and removed with it.
  std::vector<std::string> otherNames;
  const OutboundPacket* outbound = nullptr;  // the new packet its messages go to
  bool deletionBegun = false;  // it is in one of SortState::deletions
};

// Every name of an inbound packet, the one it was read under first.
inline std::vector<std::string> NamesOf(const InboundPacket& in) {
  std::vector<std::string> names{in.fileName};
  names.insert(names.end(), in.otherNames.begin(), in.otherNames.end());
  return names;
}

}  // namespace mivra

#endif  // MIVRA_SORTING_PACKETS_H_
