// How a run ends: the exit codes the mail schedule sees, and the line a
// run that a stop signal ended logs.
#ifndef MIVRA_RUN_EXIT_CODES_H_
#define MIVRA_RUN_EXIT_CODES_H_

namespace mivra {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNoLog = 1;
inline constexpr int kExitNoInbound = 2;
inline constexpr int kExitWriteFailed = 3;
inline constexpr int kExitNotDeleted = 4;
inline constexpr int kExitOutOfMemory = 5;
inline constexpr int kExitStopped = 6;
inline constexpr int kExitInboundBusy = 7;
// UNPACK found bundles but the archive library could not be loaded: the
// bundles stay for the tosser, the packets were sorted.
inline constexpr int kExitNoArchiveLibrary = 8;
inline constexpr int kExitUsage = 64;

// The error line of a run that a stop signal ended early.
inline constexpr const char* kStoppedLine =
    "stopped by a signal: packets not yet written out stay for the next run";

}  // namespace mivra

#endif  // MIVRA_RUN_EXIT_CODES_H_
