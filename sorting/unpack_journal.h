// The record that makes unpacking a batch of bundles all or nothing across
// a kill. Once it is on disk, the batch's unpacked packets (under temporary
// names, flushed) stand for their bundles: a later run gives every such
// packet its final name and deletes each bundle that is still the file that
// was read. Without it, the temporaries are leftovers that are removed and
// the bundles are unpacked again.
#ifndef MIVRA_SORTING_UNPACK_JOURNAL_H_
#define MIVRA_SORTING_UNPACK_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mivra {

inline constexpr const char* kJournalName = "MIVRA.UNJ";
// Where the journal is written before it is given its name.
inline constexpr const char* kJournalTemporary = "MIVRA.UJ~";

struct JournalBundle {
  std::string name;
  FileStat seen;                   // the bundle as it was read
  std::vector<std::string> temps;  // its packets, in archive order
};

// The temporary name of an unpacked packet: its intended final name with
// ".unp" behind it, so that it never matches "*.PKT".
std::string UnpackTemporary(const std::string& finalName);
// Whether the name is one that UnpackTemporary gives.
bool IsUnpackTemporary(std::string_view name);

std::string EncodeJournal(const std::vector<JournalBundle>& bundles);
// The bundles of a journal, or nothing when the bytes are not a whole
// journal of this program: a check value that does not match, or a name
// that is not a bundle's or an unpacked packet's. Such a journal is never
// trusted to name a file to delete.
std::optional<std::vector<JournalBundle>> DecodeJournal(std::string_view bytes);

}  // namespace mivra

#endif  // MIVRA_SORTING_UNPACK_JOURNAL_H_
