// Writing the new packets: stamping, naming, and putting each on disk so
// that it either exists whole under its final name or not at all.
#ifndef MIVRA_SORTING_WRITER_H_
#define MIVRA_SORTING_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sorting/grouping.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"

namespace mivra {

class Platform;
class TLog;

// The names of a listing of the current directory that have the form of a
// new packet's name, compared without regard to ASCII case. Read once; the writer adds every name it takes, so
// thousands of new packets do not rescan the directory.
class TakenNames {
 public:
  explicit TakenNames(const std::vector<DirEntry>& entries);
  bool Taken(const std::string& name) const;
  void Take(const std::string& name);

 private:
  std::unordered_set<std::string> upper_;
};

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

// Puts the header, the messages area by area and the terminator into the
// new file `temp`, just created and open as `file`, and starts flushing it
// (see WritableFile::StartSync). On failure the file is closed and removed,
// and the reason returned.
Status FillTemporary(Platform& platform, const std::string& temp, WritableFile& file,
                     const PacketHeader& header, const AreaList& areas);

// Waits for the flush of a file that FillTemporary filled and closes it. On
// failure the temporary is gone and the first failure's reason returned.
Status FinishTemporary(Platform& platform, const std::string& temp,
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
// above and its temporary removed. No packet is named before the journal
// is written; where it cannot be, the last packet is given up (logged as
// above, its room freed) and the journal tried again without it, until it
// is written or no packet is left. When the directory cannot be flushed
// after the names were given, none counts as written
// and the journal stays, so that the next run deletes their inputs before
// anything else. False when any packet was not written.
bool PublishPackets(Platform& platform, TLog& log, TakenNames& names,
                    SortState& state, std::vector<ReadyPacket>& ready);

// The run's private directory (see commit/private_dir.h), where the new
// packets are written before they are named; made when first asked for.
PrivateDir& PrivateDirOf(Platform& platform, SortState& state);

// Every name of an inbound packet, the one it was read under first.
std::vector<std::string> NamesOf(const InboundPacket& in);

// Removes the run's record once the deletes it covers are done, then the
// temporaries of packets that could not be named; a record that cannot be
// removed stays for the next run, and with it those temporaries.
void EndRecord(Platform& platform, SortState& state);

// Writes every new packet of the run, in key order: all of them under their temporary names,
// then named at once. Where the inputs of the packets written so far hold
// state.earlyCommitBytes or more and more packets follow, those are named
// at once instead (with a journal of their own, the one before removed
// once its inputs are deleted), and their inputs deleted while the next
// are written (BeginDeletingConsumed). A new packet whose inputs were changed or replaced
// by another program since they were read is not written; each of those
// inputs is logged as changed. When a stop is asked for, the packets not
// yet begun are left unwritten and `state.stopped` is set; they do not
// count as failures. False when any new packet could not be written.
// While one new packet is flushed, the next one is written: the log and the
// outcome are those of writing them one after the other.
bool WriteNewPackets(Platform& platform, TLog& log, SortState& state);

}  // namespace mivra

#endif  // MIVRA_SORTING_WRITER_H_
