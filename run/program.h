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

// Runs the whole sequence and returns the exit code (run/exit_codes.h
// lists them). A dry run reads the settings without rewriting the cache,
// opens no log, takes no lock, and ends with what it can know of a run's
// code.
int RunProgram(Platform& platform, RunMode mode = RunMode::kSort);

}  // namespace mivra

#endif  // MIVRA_RUN_PROGRAM_H_
