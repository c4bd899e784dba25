// Taking the packets of the inbound into the sort state, one at a time
// (PacketIntake, in take_packet.cc): which files are taken and what is
// logged about those left in place, read and checked here in intake.cc;
// their messages filed by the message pass; their bodies kept for the
// writer; and what they hold charged to the run's memory budget.
#ifndef MIVRA_SORTING_INTAKE_H_
#define MIVRA_SORTING_INTAKE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sorting/memory_budget.h"
#include "sorting/message_pass.h"
#include "sorting/message_walk.h"
#include "sorting/packet_header.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"
#include "sorting/treatments.h"
#include "support/byte_arena.h"
#include "support/file_identity.h"

namespace mivra {

class TLog;
class ReadAhead;

// Packets larger than this are left for the tosser.
inline constexpr int64_t kMaxPacketSize = 31457280;
// A small packet is read whole, header and body in one read: with
// thousands of packets from a poll, every system call a packet counts.
inline constexpr int64_t kReadWholeAtMost = int64_t{64} << 10;
// Whether a file of `size` bytes is read whole.
inline bool ReadsWhole(int64_t size) {
  return size >= static_cast<int64_t>(kHeaderSize) && size <= kReadWholeAtMost;
}
inline constexpr const char* kChangedDuringRun = " was changed during the run";

// Whether a packet of `size` bytes is too large ever to be taken: larger
// than kMaxPacketSize or too large for the budget.
bool TooLarge(int64_t size, const MemoryBudget& budget);
// What a packet of `size` bytes will hold, as far as its size tells before
// it is read: its body, as much again when the run's treatments may
// rebuild messages (`rebuilds`), a message for each KiB, and a copy when
// its body is beyond what is read whole (only such a body may be mapped).
PacketHolding ExpectedHolding(int64_t size, bool rebuilds);

// How the memory budget treats a packet of the inbound.
enum class Admission {
  kByBudget,  // taken when it fits beside what the run holds
  kFirst,     // taken when the run's first packet would be
  kLeave,     // left for the next run: memory is short
};

// Which packets a run takes when not all of them fit: `sizes` and `times`
// (modification times) are those of the packets in the order of their
// names, a size below 0 for one that cannot be looked at. When, taken in
// that order, every packet fits, all are asked of the budget as usual.
// Otherwise the oldest go first (by time, then name order): the oldest
// that is not too large is the run's first packet, and the next oldest
// are taken while they fit beside it; from the first that does not fit
// on, every newer one is left. A packet left for memory thus never waits
// behind one that came after it, whatever the names of those.
std::vector<Admission> PlanAdmissions(const std::vector<int64_t>& sizes,
                                      const std::vector<int64_t>& times,
                                      MemoryBudget budget, bool rebuilds);

// The messages of a packet body, as ScanPacketBody finds them.
struct BodyScan {
  std::vector<MessageSpan> spans;
  int64_t damage = -1;
  int64_t overlong = -1;
};

// A packet file whose header passed its checks and whose body is in memory.
struct LoadedPacket {
  std::string name;
  PacketHeader header;
  FileStat info;  // the open file, as it was when it was opened
  std::unique_ptr<FileBytes> body;
  size_t bodySize = 0;
  // A packet read whole: where it lies in the arena, header included.
  uint8_t* held = nullptr;
  std::optional<BodyScan> scan;  // its messages, when already found
};

// A packet file opened, and read whole when it is small: the part of
// reading a packet that waits on the system and may run ahead of the
// intake, on threads of the platform's (see ReadAhead).
struct OpenedPacket {
  bool openFailed = false;
  Status openStatus;                    // why it could not be opened
  std::unique_ptr<ReadableFile> file;   // still open unless read whole
  FileStat info;                        // the open file, as it was when it was opened
  uint8_t* whole = nullptr;             // its bytes, header included, when read whole
  Status readError;                     // why reading it whole failed
  bool wholeFailed = false;
  // Its messages, where they were found beside the read (see ScanAhead).
  std::optional<BodyScan> scan;
};

// Where the bytes of a small file are read whole: room for `size` bytes, or
// nullptr for none (the file is then read as a large one would be).
using WholeRoom = std::function<uint8_t*(size_t size)>;
// Room taken from the arena, as much as is asked.
inline WholeRoom RoomIn(ByteArena& arena) {
  return [&arena](size_t size) { return arena.Allocate(size); };
}

// Opens the named file (never waiting, regular files only) and, when it is
// small enough, reads it whole into the room `room` gives.
OpenedPacket OpenInboundPacket(Platform& platform, const std::string& name,
                               const WholeRoom& room);

// Finds the messages of a packet read whole, where that is done beside the
// intake: the intake then only files them.
void ScanAhead(OpenedPacket& packet);

// Checks the header of the opened packet, applies the size rule and asks
// the memory budget (the caller, who holds the body from then on, charges
// it), and reads its body where it was not read whole. Logs the route line
// of a packet whose header passed; every file that is left in place gets
// its log line (and, where the system said why, a second one with the
// reason), and nothing is returned for it.
// `rebuilds`: see ExpectedHolding; `admission`: how the budget is asked;
// `leftForMemory` is set when the packet is left because memory is short.
// `takenAs` gives the name under which the run has already taken the open
// file, or nullptr: such a second name (a link) is logged as the same file
// and left. A packet read whole stays where it was read for as long as that
// memory lives; one that is not taken gives its bytes back to `smallPackets`
// (where they are the arena's latest).
std::optional<LoadedPacket> ReadInboundPacket(
    TLog& log, const std::string& name, OpenedPacket opened,
    const MemoryBudget& budget, bool rebuilds, Admission admission, bool* leftForMemory,
    const std::function<const std::string*(const FileStat&)>& takenAs,
    ByteArena& smallPackets);

// Walks the body and records its messages in `spans`. A damaged body (see
// ScanPacketBody) is logged with the file offset where the walk failed, a
// whole one with an overlong name or subject with the file offset of the
// first such message, and false is returned: none of its messages may be
// taken, and the tosser gets the packet as it arrived.
bool CheckPacketBody(TLog& log, LoadedPacket& packet,
                     std::vector<MessageSpan>& spans);

// The packets of the inbound, taken into the sort state one at a time.
class PacketIntake {
 public:
  // The messages get the treatments. The memory figure is asked of the
  // platform here, once for the run; `reserve` bytes of it are set aside
  // for what the run will hold whatever it takes (see MemoryBudget).
  PacketIntake(Platform& platform, TLog& log, SortState& state,
               const Treatments& treatments, int64_t reserve);

  ~PacketIntake();

  // Plans how the budget is to treat each of the named packets (see
  // PlanAdmissions), from their sizes and times as they are now. `names`
  // must outlive the intake.
  void Plan(const std::vector<std::string>& names);

  // Takes packet i of the names planned, asking the budget as the plan
  // says: its messages go to the new packet of its route, its body and
  // name to state.inbound. A packet that is left in place gets its log
  // line from the intake and changes nothing, but for a further name of a
  // file already taken, which is recorded with it. Packets are taken in
  // order; one may be left out only when no later one is taken.
  void TakePacket(size_t i);

  // Once every packet was tried: when memory was too short for any
  // packet, one error line says so, with what the run had set aside.
  void SayWhyNoneWasTaken();

 private:
  Platform& platform_;
  TLog& log_;
  SortState& state_;
  MessagePass pass_;
  bool rebuilds_;
  PassContext context_;
  MemoryBudget budget_;
  // The taken packets by file (device and file number), as indexes of
  // state.inbound: a file that has a second name in the inbound (a hard
  // or symbolic link) is taken once.
  std::unordered_map<FileKey, size_t, FileKeyHash> takenFiles_;
  std::vector<MessageSpan> spans_;  // of the packet being taken, reused
  const std::vector<std::string>* names_ = nullptr;
  std::vector<int64_t> sizes_;  // of the listing, as Plan found them
  std::vector<Admission> plan_;
  // Where every packet is expected to fit, the small ones are read ahead.
  std::unique_ptr<ReadAhead> readAhead_;
  bool anyLeftForMemory_ = false;
};

}  // namespace mivra

#endif  // MIVRA_SORTING_INTAKE_H_
