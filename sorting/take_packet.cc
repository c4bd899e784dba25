#include "sorting/take_packet.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "sorting/body_pointers.h"
#include "sorting/grouping.h"
#include "sorting/intake.h"

namespace mivra {
namespace {

// What a run counts for every message it holds, beside the bytes of the
// packet body (the node that files it and its share of the trees).
constexpr int64_t kBytesPerMessage = 64;

}  // namespace

PacketIntake::PacketIntake(Platform& platform, TLog& log, SortState& state,
                           const Treatments& treatments)
    : platform_(platform),
      log_(log),
      state_(state),
      pass_(ChooseMessagePass(treatments)),
      rebuilds_(treatments.rebuilds()),
      context_{state, [&platform] { return platform.Now(); }, treatments.splitSize},
      budget_(std::min(platform.FreeMemory(), platform.AddressSpaceRoom())) {}

void PacketIntake::TakePacket(const std::string& name) {
  InboundPacket* sameFile = nullptr;
  std::optional<LoadedPacket> packet = ReadInboundPacket(
      platform_, log_, name, budget_, rebuilds_,
      [&](const FileStat& info) -> const std::string* {
        auto it = takenFiles_.find({info.device, info.file});
        if (it == takenFiles_.end()) return nullptr;
        sameFile = &state_.inbound[it->second];
        return &sameFile->fileName;
      });
  if (sameFile != nullptr) sameFile->otherNames.push_back(name);
  if (!packet) return;
  budget_.Charge(static_cast<int64_t>(packet->bodySize));
  if (!CheckPacketBody(log_, *packet, spans_)) return;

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
  budget_.Charge(static_cast<int64_t>(state_.rebuilt.held() - heldBefore) +
                 kBytesPerMessage * static_cast<int64_t>(spans_.size()));

  const FileStat& info = packet->info;
  if (info.device != 0 || info.file != 0) {
    takenFiles_[{info.device, info.file}] = state_.inbound.size();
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
