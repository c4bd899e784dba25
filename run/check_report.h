// What a dry run (--check) shows instead of writing and deleting: the new
// packets a run would make, what goes into them, and what the message
// treatments would change.
#ifndef MIVRA_RUN_CHECK_REPORT_H_
#define MIVRA_RUN_CHECK_REPORT_H_

#include <string>
#include <vector>

#include "run/settings.h"
#include "sorting/packets.h"

namespace mivra {

// The console lines of the plan for the sort state the intake built.
// What the treatments would change are the counts the message pass kept
// in the state.
std::vector<std::string> CheckReport(const SortState& state, const Settings& settings);

}  // namespace mivra

#endif  // MIVRA_RUN_CHECK_REPORT_H_
