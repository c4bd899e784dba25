// What a dry run (--check) shows instead of writing and deleting: the new
// packets a run would make, what goes into them, and what the message
// treatments would change.
#ifndef MIVRA_RUN_CHECK_REPORT_H_
#define MIVRA_RUN_CHECK_REPORT_H_

#include <string>
#include <vector>

#include "sorting/packets.h"
#include "sorting/sort_state.h"
#include "sorting/treatments.h"

namespace mivra {

// The console lines of the plan for the sort state the intake built with
// the treatments; what they would change is what the message pass counted.
std::vector<std::string> CheckReport(const SortState& state,
                                     const Treatments& treatments);

}  // namespace mivra

#endif  // MIVRA_RUN_CHECK_REPORT_H_
