// The run's exclusive hold on the inbound directory: two runs working in
// one inbound at once would both take the same packets and write their
// messages twice.
#ifndef MIVRA_RUN_INBOUND_LOCK_H_
#define MIVRA_RUN_INBOUND_LOCK_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace mivra {

class TLog;

// How long a run waits for another run's lock before it gives up.
inline constexpr int kLockWaitSteps = 240;  // of 250 ms: one minute

struct InboundLock {
  std::unique_ptr<DirectoryLock> lock;  // held for the rest of the run
  int exitCode = 0;  // not 0: the run ends with it, having touched nothing
};

// Locks the current directory (shown as `shownDir`). While another run
// holds it, says so once on the console and tries again every 250 ms for
// up to a minute; past that, or when a stop is asked for meanwhile, logs
// one error line and gives the exit code. A directory that cannot be
// locked at all (a file system without locks) is logged and the run goes
// on unlocked, rather than never sorting that inbound.
InboundLock LockInbound(Platform& platform, TLog& log, const std::string& shownDir);

}  // namespace mivra

#endif  // MIVRA_RUN_INBOUND_LOCK_H_
