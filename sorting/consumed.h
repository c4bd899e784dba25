// The last step of a run: deleting the inbound packets whose messages now
// lie in a new packet on disk.
#ifndef MIVRA_SORTING_CONSUMED_H_
#define MIVRA_SORTING_CONSUMED_H_

#include <cstdint>
#include <string>

#include "sorting/packets.h"
#include "sorting/sort_state.h"
#include "commit/take_away.h"

namespace mivra {

class Platform;
class TLog;

struct Deletion {
  int64_t consumedBytes = 0;  // bodies of the packets deleted
  bool allDeleted = true;     // false: a consumed packet is still there
  // A packet moved aside could not be deleted there: the record stays, for
  // the next run to delete it.
  bool recordStays = false;
};

// Whether a deletion begun so far left a packet aside that the record
// still has to name (see Deletion::recordStays). Only once waited for.
bool AnyLeftAside(const SortState& state);

// Begins deleting, beside the caller where the platform can (see
// Platform::StartBackground), every packet whose new packet is written and
// whose deletion has not begun yet; their bodies are released first. What
// became of them is logged by DeleteConsumed. Until WaitForDeletions
// returns, the run's record must stay.
void BeginDeletingConsumed(Platform& platform, SortState& state);

// Returns once every deletion begun so far is done.
void WaitForDeletions(SortState& state);

// Releases every body, deletes each packet whose new packet was written
// (those not begun yet), waits for all, and logs them in intake order. Only
// the file that was read goes (see RemoveAsRead), with the other names of
// the same file. A packet already gone counts as deleted. A packet
// that was changed or replaced since it was read stays ("was changed during
// the run"): what lies under its name now is in no new packet. A packet
// that cannot be deleted is logged ("can't be deleted", with the reason):
// its messages are in a new packet too, and a toss now would take them
// twice.
Deletion DeleteConsumed(Platform& platform, TLog& log, SortState& state);

}  // namespace mivra

#endif  // MIVRA_SORTING_CONSUMED_H_
