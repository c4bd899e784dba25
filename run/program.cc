#include "run/program.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "run/runners.h"
#include "run/settings.h"
#include "sorting/packet_names.h"
#include "support/console.h"
#include "support/log.h"
#include "support/text.h"
#include "unpacking/bundle_names.h"

namespace mivra {
namespace {

// One line of the echo: the label filled with dots to ten characters.
void EchoLine(Platform& platform, std::string label, const std::string& value) {
  label.resize(10, '.');
  ConsoleLine(platform, label + ": " + value);
}

void EchoSettings(Platform& platform, const Settings& s) {
  EchoLine(platform, "Logfile", s.LogFile);
  EchoLine(platform, "PktInDir", s.PktInDir);
  for (const TreatmentRow& row : kTreatmentTable) {
    EchoLine(platform, std::string(row.label),
             row.onOff != nullptr ? (s.treatments.*row.onOff ? "Yes" : "No")
                                  : DecimalText(s.treatments.*row.size));
  }
  if (s.Unpack) EchoLine(platform, "Unpack", "Yes");
}

// Closes the log, goes back to the directory the run started in and lets
// go of the inbound, in this order, on every way out of the run once the
// log was started.
class RunScope {
 public:
  RunScope(Platform& platform, TLog& log) : platform_(platform), log_(log) {}
  ~RunScope() {
    log_.Close();
    if (startDirectory_) platform_.ChangeDirectory(*startDirectory_);
    inboundLock_.reset();
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // Makes `dir` (unless empty) the current directory, to be left when the
  // run ends; fails with the system's reason, the directory then as it was.
  Status EnterDirectory(const std::string& dir) {
    std::optional<std::string> start = platform_.CurrentDirectory();
    if (!dir.empty()) {
      if (Status status = platform_.ChangeDirectory(dir); !status.ok()) return status;
    }
    startDirectory_ = std::move(start);
    return Status::Ok();
  }

  // Holds the runner's hold on the inbound to the end of the run; its exit
  // code, or kExitOk to go on.
  int Hold(InboundLock hold) {
    inboundLock_ = std::move(hold.lock);
    return hold.exitCode;
  }

 private:
  Platform& platform_;
  TLog& log_;
  std::optional<std::string> startDirectory_;
  std::unique_ptr<DirectoryLock> inboundLock_;
};

}  // namespace

int RunProgram(Platform& platform, RunMode mode) {
  std::unique_ptr<Runner> runner =
      mode == RunMode::kCheck ? MakeDryRunner() : MakeSortRunner();

  ConsoleLine(platform, kBanner);
  Settings settings = LoadSettings(platform, runner->WritesSettingsCache());
  EchoSettings(platform, settings);
  TLog log(platform);
  if (Status why = runner->StartLog(platform, log, settings.LogFile); !why.ok()) {
    ConsoleLine(platform, "Log couldn't be started");
    platform.ErrorWrite(settings.LogFile + ": " + why.reason + "\n");
    return kExitNoLog;
  }
  RunScope scope(platform, log);
  if (Status status = scope.EnterDirectory(settings.PktInDir); !status.ok()) {
    LogFailure(log, "unable to change to " + EscapedName(settings.PktInDir), status);
    return kExitNoInbound;
  }
  const std::string shownDir =
      EscapedName(settings.PktInDir.empty() ? "." : settings.PktInDir);
  if (int code = scope.Hold(runner->HoldInbound(platform, log, shownDir)); code != kExitOk) {
    return code;
  }
  if (int code = runner->FinishStoppedRuns(platform, log); code != kExitOk) return code;

  uint32_t startTick = platform.TickMs();
  // Bundles first, so that their packets are sorted in the same run.
  if (settings.Unpack) runner->Unpack(platform, log);
  InboundNames names;
  try {
    // The listing itself is let go before the packets are taken: the
    // writer lists the inbound again, and the budget sets its size aside.
    Listing listing = platform.ListDirectory(".");
    if (!listing.status.ok()) {
      LogFailure(log, "unable to list " + shownDir, listing.status);
      return kExitNoInbound;
    }
    names.packets = PacketNames(listing.entries);
    if (settings.Unpack) names.bundles = BundleFiles(listing.entries);
    names.listingBytes = ListingBytes(listing.entries);
  } catch (const std::bad_alloc&) {
    log.WriteLine("out of memory: the listing of " + shownDir + " does not fit", kLevelError);
    return kExitOutOfMemory;
  }
  return runner->RunLastStep(platform, log, settings.treatments, names, startTick);
}

}  // namespace mivra
