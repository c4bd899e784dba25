// What a dry run (--check) shows instead of writing and deleting: the new
// packets a run would make, what goes into them, and what the message
// treatments would change.
#ifndef MIVRA_RUN_CHECK_REPORT_H_
#define MIVRA_RUN_CHECK_REPORT_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "run/settings.h"
#include "sorting/message_walk.h"
#include "sorting/packets.h"

namespace mivra {

// What DELRE and MAKEANO would change.
struct TreatmentCounts {
  int64_t replyMarkers = 0;  // subjects that lose a reply marker
  int64_t kludgeHeads = 0;   // messages that lose a PID or TID line
};

// Counts what the options would change in the messages of one packet body,
// whose messages `spans` holds.
void CountTreatments(const uint8_t* body, std::span<const MessageSpan> spans,
                     const Settings& settings, TreatmentCounts& counts);

// The console lines of the plan for the sort state the intake built.
std::vector<std::string> CheckReport(const SortState& state, const Settings& settings,
                                     const TreatmentCounts& counts);

}  // namespace mivra

#endif  // MIVRA_RUN_CHECK_REPORT_H_
