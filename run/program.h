// One run of the program, from the banner to the exit code.
#ifndef MIVRA_RUN_PROGRAM_H_
#define MIVRA_RUN_PROGRAM_H_

#include "run/exit_codes.h"

namespace mivra {

class Platform;

inline constexpr const char* kBanner = "Mivra v0.07";

enum class RunMode {
  kSort,   // the run: sort, write, delete, log
  kCheck,  // a dry run: show what a run would do, write and delete nothing
};

// Runs the whole sequence and returns the exit code: 0 done, 1 no log,
// 2 no inbound directory (or it cannot be listed), 3 a new packet could not
// be written, 4 a consumed packet could not be deleted, 5 out of memory
// (only packets already written out are deleted), 6 stopped by a signal
// (the same), 7 another run held the inbound for a minute (nothing done).
// A dry run reads the settings without rewriting the cache, opens no log,
// takes no lock, and ends with what it can know of a run's code (0, 1, 2,
// or 5 where memory runs out as it would in the run).
int RunProgram(Platform& platform, RunMode mode = RunMode::kSort);

}  // namespace mivra

#endif  // MIVRA_RUN_PROGRAM_H_
