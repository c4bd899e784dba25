// One run of the program, from the banner to the exit code.
#ifndef MIVRA_RUN_PROGRAM_H_
#define MIVRA_RUN_PROGRAM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mivra {

class Platform;

inline constexpr int kExitOk = 0;
inline constexpr int kExitNoLog = 1;
inline constexpr int kExitNoInbound = 2;
inline constexpr int kExitWriteFailed = 3;
inline constexpr int kExitNotDeleted = 4;
inline constexpr int kExitOutOfMemory = 5;
inline constexpr int kExitStopped = 6;
inline constexpr int kExitInboundBusy = 7;
inline constexpr int kExitUsage = 64;

inline constexpr const char* kBanner = "Mivra v0.07";

// The error line of a run that a stop signal ended early.
inline constexpr const char* kStoppedLine =
    "stopped by a signal: packets not yet written out stay for the next run";

// The three statistics lines for the elapsed milliseconds, the message
// count and the consumed body bytes.
std::vector<std::string> StatisticsLines(uint32_t elapsedMs,
                                         int32_t messageCount,
                                         int64_t consumedBytes);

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
// takes no lock, and ends with what it can know of a run's code (0, 1 or 2).
int RunProgram(Platform& platform, RunMode mode = RunMode::kSort);

}  // namespace mivra

#endif  // MIVRA_RUN_PROGRAM_H_
