// Reading the packets of the inbound: which files are taken, and what is
// logged about those that are left in place.
#ifndef MIVRA_SORTING_INTAKE_H_
#define MIVRA_SORTING_INTAKE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorting/memory_budget.h"
#include "sorting/message_walk.h"
#include "sorting/packet_header.h"
#include "sorting/packets.h"
#include "support/byte_arena.h"

namespace mivra {

class TLog;

// Packets larger than this are left for the tosser.
inline constexpr int64_t kMaxPacketSize = 31457280;
inline constexpr const char* kChangedDuringRun = " was changed during the run";

// What a run counts for every message it holds, beside the bytes of the
// packet body (the node that files it and its share of the trees), and
// for every packet it takes (its record, names and index entry).
inline constexpr int64_t kBytesPerMessage = 64;
inline constexpr int64_t kBytesPerPacket = 512;

// Whether a packet of `size` bytes is too large ever to be taken: larger
// than kMaxPacketSize or than half the room of the budget.
bool TooLarge(int64_t size, const MemoryBudget& budget);
// What a packet of `size` bytes is asked to fit in the budget before it is
// read: its body, as much again when the run's treatments may rebuild
// messages (`rebuilds`), and the growth of the buffer a mapped body is
// copied into to be read.
int64_t PacketCost(int64_t size, bool rebuilds, const MemoryBudget& budget);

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

// A packet file whose header passed its checks and whose body is in memory.
struct LoadedPacket {
  std::string name;
  PacketHeader header;
  FileStat info;  // the open file, as it was when it was opened
  std::unique_ptr<FileBytes> body;
  size_t bodySize = 0;
  // A packet read whole: where it lies in the arena, header included.
  uint8_t* held = nullptr;
};

// Opens the named file (never waiting, regular files only), checks its
// header, applies the size rule and asks the memory budget (the caller,
// who holds the body from then on, charges it), and reads its body.
// Logs the route line of a packet whose header passed; every file that is
// left in place gets its log line (and, where the system said why, a
// second one with the reason), and nothing is returned for it.
// `rebuilds`: see PacketCost; `admission`: how the budget is asked;
// `leftForMemory` is set when the packet is left because memory is short.
// `takenAs` gives the name under which the run has already taken the open
// file, or nullptr: such a second name (a link) is logged as the same file
// and left unread. A small packet is read whole into `smallPackets`, and
// its body stays there for as long as that arena (a packet that is not
// taken gives its bytes back).
std::optional<LoadedPacket> ReadInboundPacket(
    Platform& platform, TLog& log, const std::string& name,
    const MemoryBudget& budget, bool rebuilds, Admission admission, bool* leftForMemory,
    const std::function<const std::string*(const FileStat&)>& takenAs,
    ByteArena& smallPackets);

// Walks the body and records its messages in `spans`. A damaged body (see
// ScanPacketBody) is logged with the file offset where the walk failed, a
// whole one with an overlong name or subject with the file offset of the
// first such message, and false is returned: none of its messages may be
// taken, and the tosser gets the packet as it arrived.
bool CheckPacketBody(TLog& log, const LoadedPacket& packet,
                     std::vector<MessageSpan>& spans);

}  // namespace mivra

#endif  // MIVRA_SORTING_INTAKE_H_
