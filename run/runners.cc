#include "run/runners.h"

#include <algorithm>
#include <new>

#include "commit/recovery.h"
#include "run/check_report.h"
#include "run/dry_inbound.h"
#include "run/exit_codes.h"
#include "run/left_files.h"
#include "sorting/consumed.h"
#include "sorting/intake.h"
#include "sorting/packet_names.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"
#include "sorting/writer.h"
#include "support/console.h"
#include "support/log.h"
#include "support/text.h"
#include "unpacking/bundle_names.h"
#include "unpacking/unpack.h"
#include "unpacking/unpack_log.h"

namespace mivra {
namespace {

// The step both runners share: takes the named packets in order, until a
// stop is asked for (between two packets is the safe point of a stop).
// Where memory is short for all of them, the oldest go first.
void TakeInbound(Platform& platform, TLog& log, const Treatments& treatments,
                 const InboundNames& inbound, SortState& state) {
  PacketIntake intake(platform, log, state, treatments, inbound.listingBytes);
  intake.Plan(inbound.packets);
  for (size_t i = 0; i < inbound.packets.size(); ++i) {
    if (platform.StopRequested()) {
      state.stopped = true;
      return;
    }
    intake.TakePacket(i);
  }
  intake.SayWhyNoneWasTaken();
}

// The names a run gives and takes, by which a record is judged.
const NameShapes kInboundNames{
    [](std::string_view name) { return EndsWithPkt(std::string(name)); },
    MayBeNewPacketName,
    IsBundleName,
};

constexpr const char* kOutOfMemoryLine =
    "out of memory: packets not yet written out stay for the next run";

// The step both runners end with: names the files of the listing that the
// run leaves and that have waited more than a day (see left_files.h).
// `unpacked`: the bundles unpacked.
void SayWhatWaits(Platform& platform, TLog& log, const InboundNames& inbound,
                  const std::vector<std::string>& unpacked, const SortState& state) {
  try {
    std::vector<LeftFile> left =
        FilesLeft(platform, inbound.bundles, inbound.packets, unpacked, state);
    if (std::optional<std::string> line =
            WaitedTooLongLine(left, log.StartTime().epochSeconds)) {
      log.WriteLine(*line, kLevelError);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory the run has said so already; the files are still there.
  }
}

}  // namespace

std::vector<std::string> StatisticsLines(uint32_t elapsedMs,
                                         int32_t messageCount,
                                         int64_t consumedBytes) {
  double t = elapsedMs / 1000.0;
  if (t == 0) t = 0.01;
  int64_t kbytes = consumedBytes / 1024;
  std::string timeLine = "Timer.: " + TwoDecimals(t) + " sec";
  std::string msgLine = "Msgs..: " + DecimalText(messageCount);
  std::string volLine = "KBytes: " + DecimalText(kbytes);
  size_t width = std::max(msgLine.size(), volLine.size());
  msgLine.resize(width, ' ');
  volLine.resize(width, ' ');
  if (t >= 1.0) {
    msgLine += " --> " + TwoDecimals(messageCount / t) + " msgs/sec";
    volLine += " --> " + TwoDecimals(static_cast<double>(kbytes) / t) +
               " KBytes/sec";
  }
  return {timeLine, msgLine, volLine};
}

namespace {

class SortRunner final : public Runner {
 public:
  bool WritesSettingsCache() const override { return true; }

  Status StartLog(Platform&, TLog& log, const std::string& name) override {
    Status why;
    log.Open(name, "MVRA", &why);
    return why;
  }

  InboundLock HoldInbound(Platform& platform, TLog& log,
                          const std::string& shownDir) override {
    // Held to the end of the run: nothing in the inbound is read, written
    // or removed without it, not even a temporary another run left.
    return LockInbound(platform, log, shownDir);
  }

  int FinishStoppedRuns(Platform& platform, TLog& log) override {
    // Its new packets named, their inputs deleted; its bundles' packets
    // named, the bundles deleted.
    Recovery recovery = mivra::FinishStoppedRuns(
        platform, log, kInboundNames,
        [&log](const std::string& bundle, const std::vector<std::string>& packets) {
          for (const std::string& line : UnpackedLines(bundle, packets)) {
            log.WriteLine(line, kLevelNormal);
          }
        });
    recoveryDeletedAll_ = recovery.allDeleted;
    return recovery.stop ? kExitWriteFailed : kExitOk;
  }

  void Unpack(Platform& platform, TLog& log) override {
    try {
      unpacked_ = UnpackBundles(platform, log);
    } catch (const std::bad_alloc&) {
      // What was not committed is left over for the next run to remove;
      // every bundle not yet deleted is still there.
      unpackOutOfMemory_ = true;
    }
  }
  int RunLastStep(Platform& platform, TLog& log, const Treatments& treatments,
                  const InboundNames& names, uint32_t startTick) override {
    SortState state;
    state.stopped = unpacked_.stopped;
    bool allWritten = false;
    bool outOfMemory = unpackOutOfMemory_;
    try {
      if (!state.stopped && !outOfMemory) TakeInbound(platform, log, treatments, names, state);
      allWritten = state.stopped || outOfMemory || WriteNewPackets(platform, log, state);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    if (outOfMemory) log.WriteLine(kOutOfMemoryLine, kLevelError);
    if (state.stopped) log.WriteLine(kStoppedLine, kLevelError);
    // Only packets whose messages now lie safely in a new packet go.
    Deletion deletion = DeleteConsumed(platform, log, state);
    if (state.record == SortState::Record::kSettled && !deletion.recordStays) {
      EndRecord(platform, state);
    }
    if (state.privateDir) state.privateDir->RemoveIfEmpty();
    SayWhatWaits(platform, log, names, unpacked_.unpacked, state);
    int exitCode = outOfMemory ? kExitOutOfMemory
                   : !allWritten || unpacked_.writeFailed ? kExitWriteFailed
                   : !deletion.allDeleted || unpacked_.notDeleted || !recoveryDeletedAll_
                       ? kExitNotDeleted
                   : state.stopped        ? kExitStopped
                   : unpacked_.noArchiveLibrary ? kExitNoArchiveLibrary
                                          : kExitOk;

    uint32_t endTick = platform.TickMs();
    for (const std::string& line :
         StatisticsLines(endTick - startTick, state.messageCount,
                         deletion.consumedBytes)) {
      log.WriteLine(line, kLevelNormal);
    }
    return exitCode;
  }

 private:
  bool recoveryDeletedAll_ = true;
  UnpackResult unpacked_;
  bool unpackOutOfMemory_ = false;
};

class DryRunner final : public Runner {
 public:
  bool WritesSettingsCache() const override { return false; }

  Status StartLog(Platform& platform, TLog&, const std::string& name) override {
    ConsoleLine(platform, "Dry run (--check): nothing is written or deleted.");
    return platform.CheckAppend(name);
  }

  InboundLock HoldInbound(Platform&, TLog&, const std::string&) override { return {}; }
  int FinishStoppedRuns(Platform&, TLog&) override { return kExitOk; }
  void Unpack(Platform& platform, TLog&) override {
    try {
      unpacked_ = CheckBundles(platform);
    } catch (const std::bad_alloc&) {
      unpacked_ = {};
      unpackOutOfMemory_ = true;
    }
    for (const std::string& line : unpacked_.lines) ConsoleLine(platform, line);
  }

  int RunLastStep(Platform& platform, TLog& log, const Treatments& treatments,
                  const InboundNames& names, uint32_t) override {
    // Out of memory, the dry run ends as the run would.
    try {
      if (unpackOutOfMemory_) throw std::bad_alloc();
      // The packets of the bundles are taken beside those of the listing,
      // in the run's order, from memory.
      DryInbound inbound(platform, std::move(unpacked_.packets));
      InboundNames all = names;
      std::vector<DirEntry> held;
      for (std::string& name : inbound.HeldNames()) {
        all.packets.push_back(name);
        held.push_back({std::move(name), DirEntry::Kind::kFile, false});
      }
      SortPacketNames(all.packets);
      all.listingBytes += ListingBytes(held);
      SortState state;
      TakeInbound(inbound, log, treatments, all, state);
      for (const std::string& line : CheckReport(state, treatments)) {
        ConsoleLine(platform, line);
      }
      SayWhatWaits(platform, log, names, unpacked_.unpacked, state);
    } catch (const std::bad_alloc&) {
      log.WriteLine(kOutOfMemoryLine, kLevelError);
      return kExitOutOfMemory;
    }
    return unpacked_.noArchiveLibrary ? kExitNoArchiveLibrary : kExitOk;
  }

 private:
  BundleCheck unpacked_;
  bool unpackOutOfMemory_ = false;
};

}  // namespace

std::unique_ptr<Runner> MakeSortRunner() { return std::make_unique<SortRunner>(); }

std::unique_ptr<Runner> MakeDryRunner() { return std::make_unique<DryRunner>(); }

}  // namespace mivra
