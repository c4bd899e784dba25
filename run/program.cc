#include "run/program.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "run/check_report.h"
#include "run/inbound_lock.h"
#include "run/settings.h"
#include "sorting/body_pointers.h"
#include "sorting/consumed.h"
#include "sorting/grouping.h"
#include "sorting/intake.h"
#include "sorting/message_pass.h"
#include "sorting/packet_names.h"
#include "sorting/packets.h"
#include "sorting/unpack.h"
#include "sorting/writer.h"
#include "support/console.h"
#include "support/log.h"
#include "support/text.h"

namespace mivra {
namespace {

void EchoSettings(Platform& platform, const Settings& s) {
  auto yesNo = [](bool on) { return std::string(on ? "Yes" : "No"); };
  ConsoleLine(platform, "Logfile...: " + s.LogFile);
  ConsoleLine(platform, "PktInDir..: " + s.PktInDir);
  ConsoleLine(platform, "DelRe.....: " + yesNo(s.DelRe));
  ConsoleLine(platform, "MakeAno...: " + yesNo(s.MakeAno));
  ConsoleLine(platform, "SplitSize.: " + DecimalText(s.SplitSize));
  if (s.Unpack) ConsoleLine(platform, "Unpack....: Yes");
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

// The taken packets by file: a file that has a second name in the inbound
// (a hard or symbolic link) is taken once.
class TakenFiles {
 public:
  // The inbound packet already taken for this file, or nullptr.
  InboundPacket* Find(const FileStat& info, std::vector<InboundPacket>& inbound) const {
    auto it = index_.find({info.device, info.file});
    return it == index_.end() ? nullptr : &inbound[it->second];
  }
  void Add(const FileStat& info, size_t index) {
    if (info.device != 0 || info.file != 0) index_[{info.device, info.file}] = index;
  }

 private:
  std::map<std::pair<uint64_t, uint64_t>, size_t> index_;
};

// Reads, checks and files every packet of the inbound, in name order.
// A dry run passes `counts` to learn what the options would change.
void TakePackets(Platform& platform, TLog& log, SortState& state,
                 const Settings& settings, const std::vector<std::string>& names,
                 TreatmentCounts* counts = nullptr) {
  MessagePass pass = ChooseMessagePass(settings.DelRe, settings.MakeAno,
                                       settings.Splitting());
  const bool rebuilds = settings.DelRe || settings.MakeAno || settings.Splitting();
  PassContext context{state, [&platform] { return platform.Now(); },
                      settings.SplitSize};
  MemoryBudget budget(std::min(platform.FreeMemory(), platform.AddressSpaceRoom()));
  TakenFiles taken;
  std::vector<MessageSpan> spans;
  for (const std::string& name : names) {
    // Between two packets: the safe point of a stop.
    if (platform.StopRequested()) {
      state.stopped = true;
      return;
    }
    InboundPacket* sameFile = nullptr;
    std::optional<ReadPacket> packet = ReadInboundPacket(
        platform, log, name, budget, rebuilds,
        [&](const FileStat& info) -> const std::string* {
          sameFile = taken.Find(info, state.inbound);
          return sameFile != nullptr ? &sameFile->fileName : nullptr;
        });
    if (sameFile != nullptr) sameFile->otherNames.push_back(name);
    if (!packet) continue;
    if (!CheckPacketBody(log, *packet, spans)) continue;

    OutboundPacket& out = OutboundFor(state, packet->header);
    const size_t heldBefore = state.rebuilt.held();
    const size_t firstNode = state.nodeStore.size();
    // Treated in the view; what stays unchanged is then written from the
    // body's own bytes (see FileBytes).
    const uint8_t* view = packet->body->view();
    PacketBody body{view, packet->bodySize, spans, packet->header.destNet,
                    packet->header.destNode};
    pass(context, body, out);
    if (counts != nullptr) CountTreatments(view, spans, settings, *counts);
    if (view != packet->body->data()) {
      MoveToBody(state, firstNode, view, packet->body->data(), packet->bodySize);
    }
    budget.Charge(static_cast<int64_t>(state.rebuilt.held() - heldBefore) +
                  kBytesPerMessage * static_cast<int64_t>(spans.size()));

    taken.Add(packet->info, state.inbound.size());
    out.inputs.push_back(state.inbound.size());
    InboundPacket& record = state.inbound.emplace_back();
    record.bodySize = static_cast<int32_t>(packet->bodySize);
    record.body = std::move(packet->body);
    record.fileName = name;
    record.seen = packet->info;
    record.outbound = &out;
  }
}

}  // namespace

int RunProgram(Platform& platform, RunMode mode) {
  const bool check = mode == RunMode::kCheck;
  ConsoleLine(platform, kBanner);
  Settings settings = LoadSettings(platform, /*writeCache=*/!check);
  EchoSettings(platform, settings);

  // A dry run opens no log: its lines go to the console alone.
  TLog log(platform);
  Status why;
  if (check) {
    ConsoleLine(platform, "Dry run (--check): nothing is written or deleted.");
    why = platform.CheckAppend(settings.LogFile);
  }
  if (check ? !why.ok() : !log.Open(settings.LogFile, "MVRA", &why)) {
    ConsoleLine(platform, "Log couldn't be started");
    platform.ErrorWrite(settings.LogFile + ": " + why.reason + "\n");
    return kExitNoLog;
  }

  std::optional<std::string> savedDirectory = platform.CurrentDirectory();
  if (!settings.PktInDir.empty()) {
    if (Status status = platform.ChangeDirectory(settings.PktInDir); !status.ok()) {
      LogFailure(log, "unable to change to " + EscapedName(settings.PktInDir), status);
      log.Close();
      return kExitNoInbound;
    }
  }
  const std::string shownDir =
      EscapedName(settings.PktInDir.empty() ? "." : settings.PktInDir);
  // Held to the end of the run: nothing in the inbound is read, written or
  // removed without it, not even a temporary another run left. A dry run
  // changes nothing and waits for no one.
  InboundLock inboundLock;
  if (!check) inboundLock = LockInbound(platform, log, shownDir);
  if (inboundLock.exitCode != kExitOk) {
    log.Close();
    if (savedDirectory) platform.ChangeDirectory(*savedDirectory);
    return inboundLock.exitCode;
  }
  uint32_t startTick = platform.TickMs();

  // Bundles first, so that their packets are sorted in the same run.
  UnpackResult unpacked;
  if (settings.Unpack && check) {
    for (const std::string& line : CheckBundles(platform)) ConsoleLine(platform, line);
  } else if (settings.Unpack) {
    unpacked = UnpackBundles(platform, log);
  }

  Listing listing = platform.ListDirectory(".");
  if (!listing.status.ok()) {
    LogFailure(log, "unable to list " + shownDir, listing.status);
    log.Close();
    if (savedDirectory) platform.ChangeDirectory(*savedDirectory);
    return kExitNoInbound;
  }

  SortState state;
  if (check) {
    TreatmentCounts counts;
    TakePackets(platform, log, state, settings, PacketNames(listing.entries), &counts);
    for (const std::string& line : CheckReport(state, settings, counts)) {
      ConsoleLine(platform, line);
    }
    if (savedDirectory) platform.ChangeDirectory(*savedDirectory);
    return kExitOk;
  }
  bool allWritten = false;
  bool outOfMemory = false;
  state.stopped = unpacked.stopped;
  try {
    if (!state.stopped) TakePackets(platform, log, state, settings, PacketNames(listing.entries));
    allWritten = state.stopped || WriteNewPackets(platform, log, state);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory) {
    log.WriteLine("out of memory: packets not yet written out stay for the next run",
                  kLevelError);
  }
  if (state.stopped) log.WriteLine(kStoppedLine, kLevelError);
  // Only packets whose messages now lie safely in a new packet go.
  Deletion deletion = DeleteConsumed(platform, log, state);
  int exitCode = outOfMemory          ? kExitOutOfMemory
                 : !allWritten || unpacked.writeFailed ? kExitWriteFailed
                 : !deletion.allDeleted || unpacked.notDeleted ? kExitNotDeleted
                 : state.stopped        ? kExitStopped
                                        : kExitOk;

  uint32_t endTick = platform.TickMs();
  for (const std::string& line :
       StatisticsLines(endTick - startTick, state.messageCount,
                       deletion.consumedBytes)) {
    log.WriteLine(line, kLevelNormal);
  }
  log.Close();
  if (savedDirectory) platform.ChangeDirectory(*savedDirectory);
  return exitCode;
}

}  // namespace mivra
