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

namespace mivra {

class TLog;

// Packets larger than this are left for the tosser.
inline constexpr int64_t kMaxPacketSize = 31457280;
inline constexpr const char* kChangedDuringRun = " was changed during the run";

// A packet file whose header passed its checks and whose body is in memory.
struct LoadedPacket {
  std::string name;
  PacketHeader header;
  FileStat info;  // the open file, as it was when it was opened
  std::unique_ptr<FileBytes> body;
  size_t bodySize = 0;
};

// Opens the named file (never waiting, regular files only), checks its
// header, applies the size rule and asks the memory budget (the caller,
// who holds the body from then on, charges it), and reads its body.
// Logs the route line of a packet whose header passed; every file that is
// left in place gets its log line (and, where the system said why, a
// second one with the reason), and nothing is returned for it.
// `rebuilds`: the run's treatments may rebuild messages, which may cost as
// much again as the body. `takenAs` gives the name under which the run has
// already taken the open file, or nullptr: such a second name (a link) is
// logged as the same file and left unread.
std::optional<LoadedPacket> ReadInboundPacket(
    Platform& platform, TLog& log, const std::string& name,
    const MemoryBudget& budget, bool rebuilds,
    const std::function<const std::string*(const FileStat&)>& takenAs);

// Walks the body and records its messages in `spans`. A damaged body (see
// ScanPacketBody) is logged with the file offset where the walk failed, a
// whole one with an overlong name or subject with the file offset of the
// first such message, and false is returned: none of its messages may be
// taken, and the tosser gets the packet as it arrived.
bool CheckPacketBody(TLog& log, const LoadedPacket& packet,
                     std::vector<MessageSpan>& spans);

}  // namespace mivra

#endif  // MIVRA_SORTING_INTAKE_H_
