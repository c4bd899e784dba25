// The run's commit record in the inbound: what makes a kill, a power cut or
// a failed flush at any moment cost neither a message nor a second copy.
//
// Before the first new packet of a run is named, the journal MIVRA.JNL is
// put in the inbound, complete and flushed: it names every new packet that
// is about to get its name (all of the run's, or those of one early commit
// of WriteNewPackets; the next commit writes its journal only once this
// one's inbound packets are deleted and it is removed), with the state of its flushed file, and every
// inbound packet whose messages it holds, with the state of that file as it
// was read. It goes once the inbound packets are deleted. A run that finds
// it (the last one was stopped in between) finishes that run's work first:
// each new packet still there as it was written counts as done, and its
// inbound packets are deleted if they are still as they were read; a new
// packet that never got its name is as if never begun (its temporary goes
// with the others). Only then is the inbound listed for packets.
//
// A journal that is not whole and of this program (wrong mark, version,
// length or checksum) is trusted with nothing: it is set aside under
// another name with a '!' line, and the run goes on as if there were none.
//
// Nothing in the journal's names ends in ".PKT", so no tosser and no run
// takes them for packets: MIVRA.JNL, its temporary MIVRA.JNL.tmp, and the
// private names MIVRA-xxxxxxxx.DEL under which a packet is deleted.
#ifndef MIVRA_SORTING_RUN_JOURNAL_H_
#define MIVRA_SORTING_RUN_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mivra {

class TLog;

inline constexpr const char* kRunJournal = "MIVRA.JNL";
inline constexpr const char* kRunJournalTemp = "MIVRA.JNL.tmp";

// The private name under which the inbound file with this index is
// deleted (see RemoveFilesAsRead).
std::string AsideName(size_t index);

struct RunJournalInput {
  std::string name;
  std::string aside;
  FileStat read;  // the open file when it was read
};

struct RunJournalOutput {
  std::string name;            // the name it is about to get
  FileStat written;            // its flushed temporary
  std::vector<uint32_t> inputs;  // indexes into RunJournal::inputs
};

struct RunJournal {
  std::vector<RunJournalOutput> outputs;
  std::vector<RunJournalInput> inputs;
};

// The bytes of the journal: a mark, a version, the length and CRC-32 of
// what follows, and the records (little-endian numbers, names as length
// and bytes).
std::string EncodeRunJournal(const RunJournal& journal);
// Nothing unless the bytes are a whole journal of this version.
std::optional<RunJournal> DecodeRunJournal(std::string_view bytes);

// Puts the journal in the current directory: written under its temporary
// name, flushed, named (never replacing a file) and the directory flushed.
// On failure nothing of it is left and no new packet may be named.
Status WriteRunJournal(Platform& platform, const RunJournal& journal);
// Removes it once the run's deletes are done; a failure only means the
// next run finds nothing left to do in it.
void RemoveRunJournal(Platform& platform);

// What finishing an interrupted run came to.
struct Recovery {
  // The inbound cannot be trusted to hold the names of the new packets
  // (its flush failed): the journal stays, and the run must end with
  // exit code 3 before it takes anything.
  bool stop = false;
  bool allDeleted = true;  // false: an inbound packet could not be deleted
};

// Finishes the work of a run that left its journal in the current
// directory (see above), logging only what went wrong; then removes it.
// Called with the inbound locked, before it is listed for packets.
Recovery FinishInterruptedRun(Platform& platform, TLog& log);

}  // namespace mivra

#endif  // MIVRA_SORTING_RUN_JOURNAL_H_
