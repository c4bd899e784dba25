// Writing the new packets: stamping, naming, and putting each on disk so
// that it either exists whole under its final name or not at all.
#ifndef MIVRA_SORTING_WRITER_H_
#define MIVRA_SORTING_WRITER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sorting/grouping.h"
#include "sorting/packets.h"

namespace mivra {

class Platform;
class TLog;

// The names of a listing of the current directory that have the form of a
// new packet's name, compared without regard to ASCII case. Read once; the writer adds every name it takes, so
// thousands of new packets do not rescan the directory.
class NameRegister {
 public:
  explicit NameRegister(const std::vector<DirEntry>& entries);
  bool Taken(const std::string& name) const;
  void Take(const std::string& name);

 private:
  std::unordered_set<std::string> upper_;
};

// Removes, of the entries of a listing of the current directory, the
// temporary files that runs killed while writing left behind (eight
// lower-case hex digits and ".PKT.tmp"). Nothing is lost with them:
// until a new packet has its final name, every message of it is still in
// an inbound packet.
void RemoveLeftoverTemporaries(Platform& platform,
                               const std::vector<DirEntry>& entries);

// The name register of a new packet: the key stepped through the time of
// day and the day of the month.
uint32_t NameRegisterValue(RouteKey key, int hour, int minute, int second,
                           int hundredths, int day);
// Eight lower-case hex digits and ".PKT".
std::string PacketName(uint32_t value);

// The permission bits of a new packet: the bits that all of its inputs
// allow (a packet that only its owner may read gives a new packet that only
// the owner may read), and always reading and writing for the owner. 0666
// when no input tells.
uint32_t NewPacketPermissions(const OutboundPacket& packet,
                              const std::vector<InboundPacket>& inbound);

// Stamps the packet's header with the local date and time and the handled
// marker, picks a free name, logs "Creating ", and writes header, messages
// area by area and terminator under a temporary name that is flushed and
// then given the final name. `inputsUnchanged` is asked once the bytes are on
// disk, before the final name is given: false means an inbound packet was
// changed under the run, and what was written may not be what was checked.
// It is asked after a failed write as well, to report such a packet.
// The file is created with the given permission bits. On any failure logs
// "unable to write " at the error level (with the system's reason on a
// second line where there is one), leaves no file behind and returns false.
bool WriteOutboundPacket(Platform& platform, TLog& log, NameRegister& names,
                         OutboundPacket& packet, RouteKey key,
                         uint32_t permissions,
                         const std::function<bool()>& inputsUnchanged);

// Writes every new packet of the run, in key order, after removing the
// temporaries of killed runs. A new packet whose inputs were changed or
// replaced by another program since they were read is not written; each of
// those inputs is logged as changed. When a stop is asked for, the packets
// not yet begun are left unwritten and `state.stopped` is set; they do not
// count as failures. False when any new packet could not be written.
bool WriteNewPackets(Platform& platform, TLog& log, SortState& state);

}  // namespace mivra

#endif  // MIVRA_SORTING_WRITER_H_
