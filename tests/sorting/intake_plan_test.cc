// Which packets a run takes when memory is short for all of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sorting/intake.h"
#include "sorting/memory_budget.h"

namespace mivra {
namespace {

constexpr Admission kBy = Admission::kByBudget;
constexpr Admission kFirst = Admission::kFirst;
constexpr Admission kLeave = Admission::kLeave;

TEST(PlanAdmissions, OldestFirstOnlyWhenNotAllFit) {
  // Half the room holds 60000 bytes; sizes are small enough to be read whole.
  struct Case {
    const char* what;
    std::vector<int64_t> sizes, times;
    int64_t reserve;
    std::vector<Admission> plan;
  } cases[] = {
      {"all fit: as the budget allows, in name order", {20000, 20000, 10000}, {3, 2, 1}, 0,
       {kBy, kBy, kBy}},
      {"the oldest first, then the next oldest while they fit",
       {30000, 30000, 20000, 20000}, {4, 1, 3, 2}, 0, {kLeave, kFirst, kLeave, kBy}},
      {"behind the first that does not fit, every newer one waits",
       {1000, 50000, 40000, 1000}, {4, 1, 2, 3}, 0, {kLeave, kFirst, kLeave, kLeave}},
      {"too large, unknown: passed by, left to the intake",
       {1000, 70000, -1, 50000, 40000}, {9, 1, 0, 2, 3}, 0, {kLeave, kBy, kBy, kFirst, kLeave}},
      {"equal times: name order", {40000, 40000}, {5, 5}, 0, {kFirst, kLeave}},
      {"the listing leaves no room: all wait", {1000, 1000}, {1, 2}, 119500, {kLeave, kLeave}},
  };
  for (const Case& c : cases) {
    MemoryBudget budget(120000);
    budget.Reserve(c.reserve);
    EXPECT_EQ(PlanAdmissions(c.sizes, c.times, budget, /*rebuilds=*/false), c.plan) << c.what;
  }
}

TEST(PlanAdmissions, MappedBodiesShareOneCopyAndRebuildsCountTwice) {
  // Bodies beyond 64 KiB are mapped and read through one shared copy: only
  // the first packet's copy is asked for. Where messages may be rebuilt, a
  // body counts twice.
  struct Case {
    const char* what;
    bool rebuilds;
    std::vector<Admission> plan;
  } cases[] = {
      {"one copy for all: all fit", false, {kBy, kBy, kBy}},
      {"rebuilt: the second does not fit", true, {kFirst, kLeave, kLeave}},
  };
  for (const Case& c : cases) {
    MemoryBudget budget(830000);
    EXPECT_EQ(PlanAdmissions({100000, 100000, 100000}, {1, 2, 3}, budget, c.rebuilds), c.plan)
        << c.what;
  }
}

}  // namespace
}  // namespace mivra
