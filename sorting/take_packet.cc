// PacketIntake (intake.h): one packet at a time into the sort state.
#include "sorting/intake.h"

#include <optional>
#include <utility>

#include "sorting/body_pointers.h"
#include "sorting/grouping.h"
#include "sorting/read_ahead.h"
#include "support/log.h"
#include "support/text.h"

namespace mivra {
namespace {

// From how many packets on the intake's work is shared with threads. A
// poll's worth gains too: its threads are then there, idle, when the
// deletes of its inputs want them.
constexpr size_t kManyPackets = 32;

}  // namespace

PacketIntake::PacketIntake(Platform& platform, TLog& log, SortState& state,
                           const Treatments& treatments, int64_t reserve)
    : platform_(platform),
      log_(log),
      state_(state),
      pass_(ChooseMessagePass(treatments)),
      rebuilds_(treatments.rebuilds()),
      context_{state, [&platform] { return platform.Now(); }, treatments.splitSize},
      budget_(MeasureMemoryBudget(platform)) {
  budget_.Reserve(reserve);
}

PacketIntake::~PacketIntake() = default;

void PacketIntake::Plan(const std::vector<std::string>& names) {
  names_ = &names;
  sizes_.assign(names.size(), -1);
  std::vector<int64_t> times(names.size(), 0);
  // Only the order is taken from the name; what is read is checked on the
  // open file. Each look waits on the system, and many overlap well; a
  // few are done before threads would have started.
  const bool many = names.size() >= kManyPackets;
  auto look = [&](size_t i) {
    std::optional<FileStat> now = platform_.Stat(names[i]);
    sizes_[i] = now && now->isFile ? now->size : -1;
    times[i] = now ? now->mtimeNs : 0;
  };
  if (many) {
    platform_.RunConcurrently(names.size(), look);
  } else {
    for (size_t i = 0; i < names.size(); ++i) look(i);
  }
  plan_ = PlanAdmissions(sizes_, times, budget_, rebuilds_);
  // Where memory is short, nothing is read before the budget has said yes.
  const bool allFit = std::all_of(plan_.begin(), plan_.end(),
                                  [](Admission a) { return a == Admission::kByBudget; });
  if (allFit && many) readAhead_ = std::make_unique<ReadAhead>(platform_, names, sizes_, state_.smallPackets);
}

void PacketIntake::SayWhyNoneWasTaken() {
  if (!anyLeftForMemory_ || !state_.inbound.empty()) return;
  log_.WriteLine("no packet taken: memory is short (" + DecimalText(budget_.reserved()) +
                     " bytes for the listing of the inbound, SysMemAvail: " +
                     DecimalText(budget_.figure()) + ")",
                 kLevelError);
}

void PacketIntake::TakePacket(size_t i) {
  const std::string& name = (*names_)[i];
  ByteArena& arena = state_.smallPackets;
  OpenedPacket opened =
      readAhead_ ? readAhead_->Take(i) : OpenInboundPacket(platform_, name, RoomIn(arena));
  InboundPacket* sameFile = nullptr;
  std::optional<LoadedPacket> packet = ReadInboundPacket(
      log_, name, std::move(opened), budget_, rebuilds_, plan_[i], &anyLeftForMemory_,
      [&](const FileStat& info) -> const std::string* {
        auto it = takenFiles_.find(KeyOf(info));
        if (it == takenFiles_.end()) return nullptr;
        sameFile = &state_.inbound[it->second];
        return &sameFile->fileName;
      },
      arena);
  if (sameFile != nullptr) sameFile->otherNames.push_back(name);
  if (!packet) return;
  // The buffer of a readable copy stays for the run, and so does the charge
  // of a body that is given up.
  PacketHolding holding{.body = static_cast<int64_t>(packet->bodySize),
                        .copied = packet->body->view() != packet->body->bytesForWriting()};
  if (!CheckPacketBody(log_, *packet, spans_)) {
    if (packet->held != nullptr) {
      state_.smallPackets.GiveBack(packet->held, packet->bodySize + kHeaderSize);
    }
    budget_.Charge(holding);
    return;
  }

  OutboundPacket& out = OutboundFor(state_, packet->header);
  const size_t heldBefore = state_.rebuilt.held();
  const size_t firstNode = state_.nodeStore.size();
  // Treated in the view; what stays unchanged is then written from the
  // body's own bytes (see FileBytes).
  const uint8_t* view = packet->body->view();
  PacketBody body{view, packet->bodySize, spans_, packet->header.destNet,
                  packet->header.destNode};
  pass_(context_, body, out);
  if (view != packet->body->bytesForWriting()) {
    MoveToBody(state_, firstNode, view, packet->body->bytesForWriting(), packet->bodySize);
  }
  holding.rebuilt = static_cast<int64_t>(state_.rebuilt.held() - heldBefore);
  holding.messages = static_cast<int64_t>(spans_.size());
  budget_.Charge(holding);

  const FileStat& info = packet->info;
  if (info.device != 0 || info.file != 0) {
    takenFiles_[KeyOf(info)] = state_.inbound.size();
  }
  out.inputs.push_back(state_.inbound.size());
  InboundPacket& record = state_.inbound.emplace_back();
  record.bodySize = static_cast<int32_t>(packet->bodySize);
  record.body = std::move(packet->body);
  record.fileName = name;
  record.seen = packet->info;
  record.outbound = &out;
}

}  // namespace mivra
