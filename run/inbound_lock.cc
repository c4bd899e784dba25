/*
 * Tries to lock the current directory, retrying every 250 ms while another run holds it, and
 * returns the lock, an unlocked go-ahead or an exit code.
 */
#include "run/inbound_lock.h"

#include "run/exit_codes.h"
#include "support/console.h"
#include "support/log.h"

namespace mivra {

InboundLock LockInbound(Platform& platform, TLog& log, const std::string& shownDir) {
  InboundLock result;
  // Step 0 is the first try; step 240 gives up after 240 sleeps of 250 ms, one minute, and each
  // step checks for a stop before the timeout.
  for (int step = 0;; ++step) {
    LockAttempt attempt = platform.TryLockDirectory(".");
    if (attempt.lock) {
      result.lock = std::move(attempt.lock);
      return result;
    }
    if (!attempt.busy) {
      LogFailure(log, "unable to lock " + shownDir + ", going on without the lock",
                 attempt.status);
      return result;
    }
    if (platform.StopRequested()) {
      log.WriteLine(kStoppedLine, kLevelError);
      result.exitCode = kExitStopped;
      return result;
    }
    if (step == kLockWaitSteps) {
      log.WriteLine("another run of Mivra still holds " + shownDir +
                        " after a minute: nothing done",
                    kLevelError);
      result.exitCode = kExitInboundBusy;
      return result;
    }
    if (step == 0) {
      ConsoleLine(platform, "waiting for another run of Mivra on " + shownDir);
    }
    platform.Sleep250Ms();
  }
}

}  // namespace mivra
