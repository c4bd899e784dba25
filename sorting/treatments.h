// The message treatments of a run, decided once from the settings, and
// what they changed. The treatments themselves are in message_pass.cc.
#ifndef MIVRA_SORTING_TREATMENTS_H_
#define MIVRA_SORTING_TREATMENTS_H_

#include <cstdint>

namespace mivra {

struct Treatments {
  bool delRe = false;      // reply markers leave the subjects
  bool makeAno = false;    // PID and TID lines leave the kludge heads
  int32_t splitSize = -1;  // texts of this many bytes or more are split; -1: none

  bool splits() const { return splitSize != -1; }
  // Whether a message may be rebuilt, which may cost as much memory again
  // as the body of its packet.
  bool rebuilds() const { return delRe || makeAno || splits(); }
};

// What the treatments changed in a run, as the message pass counts it.
struct TreatmentCounts {
  int64_t replyMarkers = 0;  // subjects that lost a reply marker
  int64_t kludgeHeads = 0;   // messages that lost a PID or TID line
  int64_t splitMessages = 0; // messages cut into parts
};

}  // namespace mivra

#endif  // MIVRA_SORTING_TREATMENTS_H_
