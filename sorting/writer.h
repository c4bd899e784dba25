// Writing the new packets: stamping, naming, and putting each on disk so
// that it either exists whole under its final name or not at all.
#ifndef MIVRA_SORTING_WRITER_H_
#define MIVRA_SORTING_WRITER_H_

#include <string>
#include <vector>

#include "sorting/packets.h"
#include "sorting/sort_state.h"

namespace mivra {

class Platform;
class TLog;

// Removes the run's record once the deletes it covers are done, then the
// temporaries of packets that could not be named; a record that cannot be
// removed stays for the next run, and with it those temporaries.
void EndRecord(Platform& platform, SortState& state);

// Writes every new packet of the run, in key order: all of them under their temporary names,
// then named at once. Where the inputs of the packets written so far hold
// state.earlyCommitBytes or more and more packets follow, those are named
// at once instead (with a record of their own, the one before removed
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
