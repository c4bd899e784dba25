// How much a run may hold in memory at once, and what a packet holds of it.
// The figure is taken once, when the run starts taking packets, so that
// what the run itself holds (and the page cache its reads fill) never makes
// a small packet look too large.
#ifndef MIVRA_SORTING_MEMORY_BUDGET_H_
#define MIVRA_SORTING_MEMORY_BUDGET_H_

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

namespace mivra {

// What a run counts for every message it holds, beside the bytes of the
// packet body (the node that files it and its share of the trees), and
// for every packet it takes (its record, names and index entry).
inline constexpr int64_t kBytesPerMessage = 64;
inline constexpr int64_t kBytesPerPacket = 512;

// What a taken packet holds to the end of the run. Before a packet is read
// it is told from its size alone (see ExpectedHolding); once its messages
// are filed, from what was read and rebuilt.
struct PacketHolding {
  int64_t body = 0;      // the bytes of its body
  int64_t rebuilt = 0;   // bytes of the messages the treatments rebuilt
  int64_t messages = 0;  // its messages, each filed by a node
  bool copied = false;   // its body is read through a copy of its own (a mapped one)
};

class MemoryBudget {
 public:
  // `figure`: the bytes the process may still use (see MeasureMemoryBudget);
  // never negative.
  explicit MemoryBudget(int64_t figure) : figure_(figure) {}

  int64_t figure() const { return figure_; }
  int64_t reserved() const { return reserved_; }

  // Whether one packet or bundle of `bytes` is too large ever to be read
  // in memory: larger than half the figure.
  bool TooLarge(int64_t bytes) const { return bytes > figure_ / 2; }

  // Sets bytes aside for what the run will hold later whatever it takes
  // (the writer's listing of the inbound); they count as held.
  void Reserve(int64_t bytes) { reserved_ += bytes; }

  // What a packet is asked to fit before it is read: its body, its rebuilt
  // bytes and the growth of the buffer its copy goes into.
  int64_t Asked(const PacketHolding& p) const {
    return p.body + p.rebuilt + (p.copied ? CopyGrowth(p.body) : 0);
  }
  // Whether the first packet of a run, which asks `bytes`, fits: in the
  // whole figure beside what is set aside, where it is counted as at most
  // half the figure, as much as a packet that is not too large may take.
  // So with nothing set aside the first packet always fits, and a run that
  // can take nothing can say so.
  bool FitsFirst(int64_t bytes) const {
    return reserved_ + std::min(bytes, figure_ / 2) <= figure_;
  }
  // Whether holding `bytes` more keeps the run within half the figure.
  bool Fits(int64_t bytes) const {
    return held_ == 0 ? FitsFirst(bytes) : reserved_ + held_ + bytes <= figure_ / 2;
  }
  // Counts what the packet holds, with a node for each message and the
  // packet's own record.
  void Charge(const PacketHolding& p) {
    held_ += p.body + p.rebuilt + p.messages * kBytesPerMessage + kBytesPerPacket;
    if (p.copied) {
      held_ += CopyGrowth(p.body);
      copy_ = std::max(copy_, p.body);
    }
  }

 private:
  // The copies of the bodies share one buffer, which only ever grows: what
  // a copy of `bytes` adds to it.
  int64_t CopyGrowth(int64_t bytes) const { return std::max<int64_t>(0, bytes - copy_); }

  int64_t figure_;
  int64_t reserved_ = 0;
  int64_t held_ = 0;
  int64_t copy_ = 0;
};

// The budget as the platform gives it now: the smaller of the free memory
// figure, which counts the room under a memory limit, and the address
// space left.
inline MemoryBudget MeasureMemoryBudget(Platform& platform) {
  return MemoryBudget(std::min(platform.FreeMemory(), platform.AddressSpaceRoom()));
}

}  // namespace mivra

#endif  // MIVRA_SORTING_MEMORY_BUDGET_H_
