// The commit record: what a run is about to make of which inputs, on disk
// in its private directory before the first new packet is named, and
// removed once the inputs are gone. A run that finds one finishes that
// work before anything else (see recovery.h).
//
// One format for both kinds of work, the sort (new packets standing for
// the inbound packets whose messages they hold) and the unpacking
// (unpacked packets standing for their bundles): a mark, a version, the
// length and CRC-32 of what follows, and the records (little-endian
// numbers, names as length and bytes). The check finds damage, not a
// forgery: the record is trusted because no link can reach the directory
// it lies in, and even so nothing in it is used before it has passed
// every test of DecodeRecord.
#ifndef MIVRA_COMMIT_RECORD_H_
#define MIVRA_COMMIT_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mivra {

enum class WorkKind : uint32_t {
  kSort = 1,    // inputs are inbound packets, deleted once the outputs are named
  kUnpack = 2,  // inputs are bundles, already under their aside names
};

struct RecordInput {
  // Every name of the file in the inbound (a hard link is a second name),
  // the first the one it was read under.
  std::vector<std::string> names;
  FileStat read;  // the open file when it was read
};

struct RecordOutput {
  std::string name;              // the name it is to get in the inbound
  FileStat written;              // its flushed temporary
  std::vector<uint32_t> inputs;  // indexes into CommitRecord::inputs
};

struct CommitRecord {
  WorkKind kind = WorkKind::kSort;
  std::vector<RecordOutput> outputs;
  std::vector<RecordInput> inputs;
};

std::string EncodeRecord(const CommitRecord& record);

struct DecodedRecord {
  enum class Verdict {
    kGood,
    kOtherVersion,  // whole, but of a version this program cannot read
    kDamaged,       // not whole, or not a record, or not what a run writes
  } verdict = Verdict::kDamaged;
  CommitRecord record;  // for kGood
  std::string why;      // for the others
};

// The shapes of the names a run gives and takes, which the sort knows:
// inbound packets, new packets and bundles.
struct NameShapes {
  bool (*packet)(std::string_view name);
  bool (*newPacket)(std::string_view name);
  bool (*bundle)(std::string_view name);
};

// Takes nothing on trust: besides the mark, length and check, every name
// must be a plain name of the shape the program writes or takes (no
// separator, no "..", no drive, not absolute; a packet name, or a bundle's
// for the unpacking's inputs), every identity whole, every index in range.
DecodedRecord DecodeRecord(std::string_view bytes, const NameShapes& shapes);

// Whether a name is a plain name of one entry of the inbound.
bool IsPlainName(std::string_view name);

// Reads a small file of the program's own whole: nothing (with the reason
// in `why`; NotFound when there is none) when it cannot be read or is
// larger than `most` bytes.
std::optional<std::string> ReadSmallFile(Platform& platform, const std::string& path,
                                         int64_t most, Status* why);

}  // namespace mivra

#endif  // MIVRA_COMMIT_RECORD_H_
