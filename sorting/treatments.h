// The message treatments of a run, decided once from the settings, and
// what they changed. The treatments themselves are in message_pass.cc; how
// the sysop turns each on and sees what it did is its row of
// kTreatmentTable. A new treatment is its setting and counter here, its
// row, its work in message_pass.cc (with its bit, by its keyword), and its
// field in the settings cache (run/settings.cc).
#ifndef MIVRA_SORTING_TREATMENTS_H_
#define MIVRA_SORTING_TREATMENTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mivra {

struct Treatments {
  bool delRe = false;      // reply markers leave the subjects
  bool makeAno = false;    // PID and TID lines leave the kludge heads
  int32_t splitSize = -1;  // texts of this many bytes or more are split; -1: none

  bool splits() const { return splitSize != -1; }
  // Whether a message may be rebuilt, which may cost as much memory again
  // as the body of its packet: whether any treatment is on.
  bool rebuilds() const;
  friend bool operator==(const Treatments&, const Treatments&) = default;
};

// What the treatments changed in a run, as the message pass counts it.
struct TreatmentCounts {
  int64_t replyMarkers = 0;  // subjects that lost a reply marker
  int64_t kludgeHeads = 0;   // messages that lost a PID or TID line
  int64_t splitMessages = 0; // messages cut into parts
};

// A treatment as the sysop meets it: the keyword that turns it on in
// MIVRA.CFG, its line in the echo of the settings, and its line in the
// report of a dry run ("<keyword> <wouldDo> <count> <one or many>").
struct TreatmentRow {
  std::string_view keyword;  // upper case; the text file's is matched in any case
  std::string_view label;    // of the echo line, which fills it to width with dots
  // The setting, exactly one of the two: a switch, which the keyword alone
  // turns on (whatever follows it), or a size, the number behind the
  // keyword, where -1 is off.
  bool Treatments::*onOff;
  int32_t Treatments::*size;
  std::string_view wouldDo;
  int64_t TreatmentCounts::*count;
  std::string_view one;
  std::string_view many;
};

// In the order of the echo and of the report.
inline constexpr std::array<TreatmentRow, 3> kTreatmentTable{{
    {"DELRE", "DelRe", &Treatments::delRe, nullptr, "would remove the reply marker of",
     &TreatmentCounts::replyMarkers, "subject", "subjects"},
    {"MAKEANO", "MakeAno", &Treatments::makeAno, nullptr, "would remove PID/TID lines from",
     &TreatmentCounts::kludgeHeads, "message", "messages"},
    {"SPLITSIZE", "SplitSize", nullptr, &Treatments::splitSize, "would split",
     &TreatmentCounts::splitMessages, "message", "messages"},
}};

// The place of the row of `keyword` in kTreatmentTable; the table's size
// when there is none.
constexpr size_t TreatmentIndex(std::string_view keyword) {
  size_t i = 0;
  while (i < kTreatmentTable.size() && kTreatmentTable[i].keyword != keyword) ++i;
  return i;
}

// Whether the treatment of `row` is on in `t`.
constexpr bool IsOn(const TreatmentRow& row, const Treatments& t) {
  return row.onOff != nullptr ? t.*row.onOff : t.*row.size != -1;
}

inline bool Treatments::rebuilds() const {
  for (const TreatmentRow& row : kTreatmentTable) {
    if (IsOn(row, *this)) return true;
  }
  return false;
}

}  // namespace mivra

#endif  // MIVRA_SORTING_TREATMENTS_H_
