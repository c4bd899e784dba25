// The steps of writing a new packet, in the order the writer takes them;
// declared apart from writer.h for the writer's tests.
#ifndef MIVRA_SORTING_WRITER_STEPS_H_
#define MIVRA_SORTING_WRITER_STEPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorting/grouping.h"
#include "sorting/name_register.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"

namespace mivra {

class Platform;
class TLog;

// The name register of a new packet: the key stepped through the time of
// day and the day of the month.
uint32_t NameRegisterValue(RouteKey key, int hour, int minute, int second,
                           int hundredths, int day);
// The permission bits of a new packet: the bits that all of its inputs
// allow (a packet that only its owner may read gives a new packet that only
// the owner may read), and always reading and writing for the owner. 0666
// when no input tells.
uint32_t NewPacketPermissions(const OutboundPacket& packet,
                              const std::vector<InboundPacket>& inbound);

// Stamps the packet's header with the local date and time and the handled
// marker, and gives the value its name register starts from.
uint32_t StampHeader(Platform& platform, PacketHeader& header, RouteKey key);

// Puts the header, the messages area by area and the terminator into the
// new file `temp`, just created and open as `file`, and starts flushing it
// (see WritableFile::StartSync). On failure the file is closed and removed,
// and the reason returned.
Status FillTemporary(Platform& platform, const std::string& temp, WritableFile& file,
                     const PacketHeader& header, const AreaList& areas);

// Waits for the flush of a file that FillTemporary filled and closes it. On
// failure the temporary is gone and the first failure's reason returned.
Status SyncAndCloseTemporary(Platform& platform, const std::string& temp,
                             WritableFile& file);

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

// A new packet on disk under its temporary name, complete and flushed,
// whose inputs were found unchanged once its bytes were written.
struct ReadyPacket {
  OutboundPacket* packet;
  std::string name;  // the final name it is to get
  std::string temp;
  uint32_t value;    // of the name register, for the next free name
  FileStat written;  // the flushed temporary
};

// Stamps the new packet, picks a free name, logs "Creating ", and writes it
// under a temporary name. Its inputs are then checked, after the bytes were
// written (what was written may otherwise not be what was checked), and
// each changed one is logged. On any failure logs "unable to write " at the
// error level (with the system's reason on a second line where there is
// one), leaves no file behind and returns nothing.
std::optional<ReadyPacket> WriteReadyPacket(Platform& platform, TLog& log,
                                            TakenNames& names, SortState& state,
                                            OutboundPacket& packet, RouteKey key);

// Gives the ready packets their final names, the run's record first (see
// commit/record.h), then flushes the directory and marks them written. A packet
// whose name another program took since the listing gets the next free
// name ("Creating " again). A packet that cannot be named is logged as
// above and its temporary removed. No packet is named before the record
// is written; where it cannot be, the last packet is given up (logged as
// above, its room freed) and the record tried again without it, until it
// is written or no packet is left. When the directory cannot be flushed
// after the names were given, none counts as written
// and the record stays, so that the next run deletes their inputs before
// anything else. False when any packet was not written.
bool PublishPackets(Platform& platform, TLog& log, TakenNames& names,
                    SortState& state, std::vector<ReadyPacket>& ready);

}  // namespace mivra

#endif  // MIVRA_SORTING_WRITER_STEPS_H_
