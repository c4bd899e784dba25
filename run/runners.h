// The two runners of a run's steps. RunProgram goes through the same steps
// in both modes (settings, log, inbound, listing, intake); the runner does
// what changes something: the sort run writes the settings cache, logs,
// locks the inbound, writes the new packets and deletes the packets taken,
// while the dry run (--check) only checks that it could and shows the plan.
#ifndef MIVRA_RUN_RUNNERS_H_
#define MIVRA_RUN_RUNNERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/inbound_lock.h"
#include "sorting/treatments.h"

namespace mivra {

class TLog;

// What the listing of the inbound gives the rest of the run.
struct InboundNames {
  std::vector<std::string> packets;  // in the order they are taken
  // With UNPACK, the bundles that are still there (see BundleFiles).
  std::vector<std::string> bundles;
  int64_t listingBytes = 0;          // see ListingBytes
};

class Runner {
 public:
  virtual ~Runner() = default;

  // Whether the settings cache is rewritten after a parse.
  virtual bool WritesSettingsCache() const = 0;
  // Starts the log of the run under `name`; fails with why it cannot be
  // written.
  virtual Status StartLog(Platform& platform, TLog& log, const std::string& name) = 0;
  // Takes the run's hold on the inbound, the current directory (shown as
  // `shownDir`); an exit code in the result ends the run.
  virtual InboundLock HoldInbound(Platform& platform, TLog& log,
                                  const std::string& shownDir) = 0;
  // Finishes what a stopped run left, under the hold and before anything
  // else, whatever the settings; an exit code other than kExitOk ends the
  // run.
  virtual int FinishStoppedRuns(Platform& platform, TLog& log) = 0;
  // UNPACK: unpacks the bundles of the inbound before the listing of its
  // packets, or shows what it would unpack.
  virtual void Unpack(Platform& platform, TLog& log) = 0;
  // The last step: takes the named packets of the inbound, in order, their
  // messages getting the treatments, and writes, deletes and logs (or
  // shows the plan); returns the exit code. `startTick` is when the
  // sorting began.
  virtual int RunLastStep(Platform& platform, TLog& log, const Treatments& treatments,
                          const InboundNames& names, uint32_t startTick) = 0;
};

// The run: sorts, writes, deletes and logs.
std::unique_ptr<Runner> MakeSortRunner();

// The dry run: reads the settings without rewriting the cache, opens no
// log (its lines go to the console alone), takes no lock (it changes
// nothing and waits for no one), and shows the plan instead of writing and
// deleting; it ends with 0 once the packets are taken, or with 5 where
// memory runs out. With UNPACK it holds the packets of the bundles in
// memory, and its plan takes them as the run would take them from the disk.
std::unique_ptr<Runner> MakeDryRunner();

// The three statistics lines for the elapsed milliseconds, the message
// count and the consumed body bytes.
std::vector<std::string> StatisticsLines(uint32_t elapsedMs,
                                         int32_t messageCount,
                                         int64_t consumedBytes);

}  // namespace mivra

#endif  // MIVRA_RUN_RUNNERS_H_
