// Writing the new packets: stamping, naming, and putting each on disk so
// that it either exists whole under its final name or not at all.
#ifndef MIVRA_SORTING_WRITER_H_
#define MIVRA_SORTING_WRITER_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "sorting/grouping.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"

namespace mivra {

class Platform;
class TLog;

// The names of a listing of the current directory, compared without regard
// to ASCII case. Read once; the writer adds every name it takes, so
// thousands of new packets do not rescan the directory.
class TakenNames {
 public:
  explicit TakenNames(const std::vector<DirEntry>& entries);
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
// marker, and gives the value its name register starts from.
uint32_t StampHeader(Platform& platform, PacketHeader& header, RouteKey key);

// The name of the first value from `value` on whose name the register does
// not hold; takes that name and leaves `value` at it.
std::string TakeFreeName(TakenNames& names, uint32_t& value);

// Puts the header, the messages area by area and the terminator into a new
// file `temp` with the given permission bits, flushes and closes it. On
// failure the temporary is gone and the first failure's reason returned.
Status WriteTemporary(Platform& platform, const std::string& temp,
                      const PacketHeader& header, const AreaList& areas,
                      uint32_t permissions);

// The outcome of giving a written temporary its final name.
enum class Publication {
  kDone,       // the packet has the name (the directory is not flushed yet)
  kNameTaken,  // another program took the name since the listing; the
               // temporary is still there
  kFailed,     // the system refused; the temporary is still there
};
struct Published {
  Publication outcome;
  Status status;  // why, for kFailed
};
// Gives the temporary the final name, never replacing a file.
Published Publish(Platform& platform, const std::string& temp,
                  const std::string& name);

// Of the inputs of a new packet (indexes into `inbound`), those whose name
// no longer holds the file as it was read: changed, cut short, replaced or
// gone since.
std::vector<size_t> ChangedInputs(Platform& platform,
                                  const std::vector<InboundPacket>& inbound,
                                  const std::vector<size_t>& inputs);

// Writes the new packet: stamps it, picks a free name, logs "Creating ",
// writes it under a temporary name, and gives it its final name once its
// inputs were found unchanged after the bytes were written (what was
// written may otherwise not be what was checked); each changed input is
// logged. On any failure logs "unable to write " at the error level (with
// the system's reason on a second line where there is one), leaves no file
// behind and returns false.
bool WriteOutboundPacket(Platform& platform, TLog& log, TakenNames& names,
                         SortState& state, OutboundPacket& packet, RouteKey key);

// Writes every new packet of the run, in key order, after removing the
// temporaries of killed runs. A new packet whose inputs were changed or
// replaced by another program since they were read is not written; each of
// those inputs is logged as changed. When a stop is asked for, the packets
// not yet begun are left unwritten and `state.stopped` is set; they do not
// count as failures. False when any new packet could not be written.
bool WriteNewPackets(Platform& platform, TLog& log, SortState& state);

}  // namespace mivra

#endif  // MIVRA_SORTING_WRITER_H_
