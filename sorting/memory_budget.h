// How much a run may hold in memory at once. The figure is taken once, at
// the start of the intake, so that what the run itself holds (and the page
// cache its reads fill) never makes a small packet look too large.
#ifndef MIVRA_SORTING_MEMORY_BUDGET_H_
#define MIVRA_SORTING_MEMORY_BUDGET_H_

#include <algorithm>
#include <cstdint>

namespace mivra {

class MemoryBudget {
 public:
  // `figure`: the bytes the process may still use (the smaller of the free
  // memory figure, which counts the room under a memory limit, and the
  // address space left); never negative.
  explicit MemoryBudget(int64_t figure) : figure_(figure), room_(figure) {}

  int64_t figure() const { return figure_; }
  int64_t room() const { return room_; }
  int64_t reserved() const { return reserved_; }

  // Sets bytes aside for what the run will hold later whatever it takes
  // (the writer's listing of the inbound); they count as held.
  void Reserve(int64_t bytes) { reserved_ += bytes; }

  // Whether the first packet of a run, which asks `bytes`, fits: in the
  // whole room beside what is set aside, where it is counted as at most
  // half the room, as much as a packet that is not too large may take. So
  // with nothing set aside the first packet always fits, and a run that
  // can take nothing can say so.
  bool FitsFirst(int64_t bytes) const {
    return reserved_ + std::min(bytes, room_ / 2) <= room_;
  }
  // Whether holding `bytes` more keeps the run within half the room.
  bool Fits(int64_t bytes) const {
    return held_ == 0 ? FitsFirst(bytes) : reserved_ + held_ + bytes <= room_ / 2;
  }
  void Charge(int64_t bytes) { held_ += bytes; }

  // A body that the program reads through a copy of its own (a mapped
  // one) takes its bytes twice. The copies share one buffer, which only
  // ever grows: what a copy of `bytes` adds to it.
  int64_t CopyGrowth(int64_t bytes) const { return std::max<int64_t>(0, bytes - copy_); }
  void ChargeCopy(int64_t bytes) {
    held_ += CopyGrowth(bytes);
    copy_ = std::max(copy_, bytes);
  }

 private:
  int64_t figure_;
  int64_t room_;
  int64_t reserved_ = 0;
  int64_t held_ = 0;
  int64_t copy_ = 0;
};

}  // namespace mivra

#endif  // MIVRA_SORTING_MEMORY_BUDGET_H_
