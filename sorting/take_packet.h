// Taking the packets of the inbound into the sort state, one at a time:
// read and checked by the intake, their messages filed by the message
// pass, their bodies kept for the writer, and what they hold charged to
// the run's memory budget.
#ifndef MIVRA_SORTING_TAKE_PACKET_H_
#define MIVRA_SORTING_TAKE_PACKET_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sorting/intake.h"
#include "sorting/memory_budget.h"
#include "sorting/message_pass.h"
#include "sorting/message_walk.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"
#include "sorting/treatments.h"

namespace mivra {

class TLog;

class PacketIntake {
 public:
  // The messages get the treatments. The memory figure is asked of the
  // platform here, once for the run; `reserve` bytes of it are set aside
  // for what the run will hold whatever it takes (see MemoryBudget).
  PacketIntake(Platform& platform, TLog& log, SortState& state,
               const Treatments& treatments, int64_t reserve);

  // How the budget is to treat each of the named packets (see
  // PlanAdmissions), from their sizes and times as they are now.
  std::vector<Admission> Plan(const std::vector<std::string>& names);

  // Takes the named packet, asking the budget as its `admission` from Plan
  // says: its messages go to the new packet of its route, its body and
  // name to state.inbound. A packet that is left in place gets its log
  // line from the intake and changes nothing, but for a further name of a
  // file already taken, which is recorded with it.
  void TakePacket(const std::string& name, Admission admission);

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
  std::map<std::pair<uint64_t, uint64_t>, size_t> takenFiles_;
  std::vector<MessageSpan> spans_;  // of the packet being taken, reused
  bool anyLeftForMemory_ = false;
};

}  // namespace mivra

#endif  // MIVRA_SORTING_TAKE_PACKET_H_
