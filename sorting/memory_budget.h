// How much a run may hold in memory at once. The figure is taken once, at
// the start of the intake, so that what the run itself holds (and the page
// cache its reads fill) never makes a small packet look too large.
#ifndef MIVRA_SORTING_MEMORY_BUDGET_H_
#define MIVRA_SORTING_MEMORY_BUDGET_H_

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

  // Whether holding `bytes` more keeps the run within half the room. The
  // first packet of a run always fits (a packet that could never fit is
  // refused as too large before this is asked), so every run makes
  // progress.
  bool Fits(int64_t bytes) const {
    return held_ == 0 || held_ + bytes <= room_ / 2;
  }
  void Charge(int64_t bytes) { held_ += bytes; }

 private:
  int64_t figure_;
  int64_t room_;
  int64_t held_ = 0;
};

}  // namespace mivra

#endif  // MIVRA_SORTING_MEMORY_BUDGET_H_
