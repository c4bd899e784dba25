// How a run ends: the exit codes the mail schedule sees, what each means,
// and the line a run that a stop signal ended logs. The usage text lists
// the codes from kExitCodeMeanings; the manual page and README tell more.
#ifndef MIVRA_RUN_EXIT_CODES_H_
#define MIVRA_RUN_EXIT_CODES_H_

#include <array>
#include <string_view>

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

// Each code in the few words of the usage text, in the order it lists them.
struct ExitCodeMeaning {
  int code;
  std::string_view words;
};
inline constexpr std::array<ExitCodeMeaning, 10> kExitCodeMeanings{{
    {kExitOk, "done"},
    {kExitNoLog, "no log"},
    {kExitNoInbound, "no inbound"},                    // or it cannot be listed
    {kExitWriteFailed, "a new packet not written"},
    {kExitNotDeleted, "a taken packet not deleted"},
    {kExitOutOfMemory, "out of memory"},               // only packets written out are deleted
    {kExitStopped, "stopped by a signal"},             // the same
    {kExitInboundBusy, "another run holds the inbound"},  // for a minute: nothing done
    {kExitNoArchiveLibrary, "bundles left: no archive library"},  // the packets sorted
    {kExitUsage, "unknown argument"},
}};

// The error line of a run that a stop signal ended early.
inline constexpr const char* kStoppedLine =
    "stopped by a signal: packets not yet written out stay for the next run";

}  // namespace mivra

#endif  // MIVRA_RUN_EXIT_CODES_H_
