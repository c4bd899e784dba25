/*
 * Decides which inbound packets the memory budget lets in, then opens, reads, and checks each one.
 * PlanAdmissions is run over all the sizes first. For each packet, OpenInboundPacket reads a small
 * file whole into caller-given room, ScanAhead may scan that copy early, ReadInboundPacket checks
 * the header, size and admission and produces the body, and CheckPacketBody reuses or repeats the
 * scan. Whole-read bytes that are not taken go back to the arena.
 */
#include "sorting/intake.h"

#include <algorithm>
#include <string>

#include "support/log.h"
#include "support/text.h"

namespace mivra {
bool TooLarge(int64_t size, const MemoryBudget& budget) {
  return size > kMaxPacketSize || budget.TooLarge(size);
}

// A rough cost for the budget. For example, 10240 bytes that are rebuilt count as a 10240-byte
// body, 10240 rebuilt bytes and 10 messages.
PacketHolding ExpectedHolding(int64_t size, bool rebuilds) {
  return {.body = size,
          .rebuilt = rebuilds ? size : 0,
          .messages = size / 1024,
          .copied = size > kReadWholeAtMost};
}

std::vector<Admission> PlanAdmissions(const std::vector<int64_t>& sizes,
                                      const std::vector<int64_t>& times,
                                      MemoryBudget budget, bool rebuilds) {
  std::vector<Admission> plan(sizes.size(), Admission::kByBudget);
  // Unknown sizes (negative) and packets too large to take are left out of the plan; they keep
  // kByBudget, and ReadInboundPacket judges them.
  auto counts = [&](size_t i) { return sizes[i] >= 0 && !TooLarge(sizes[i], budget); };
  // The run the budget would make, with the sizes known now.
  auto take = [&](MemoryBudget& b, size_t i) {
    const PacketHolding expected = ExpectedHolding(sizes[i], rebuilds);
    if (!b.Fits(b.Asked(expected))) return false;
    b.Charge(expected);
    return true;
  };
  // The first try charges a copy in name order; if every counted packet fits, all of them keep
  // kByBudget.
  MemoryBudget byName = budget;
  bool allFit = true;
  for (size_t i = 0; i < sizes.size() && allFit; ++i) allFit = !counts(i) || take(byName, i);
  if (allFit) return plan;

  std::vector<size_t> byAge;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (counts(i)) byAge.push_back(i);
  }
  // Otherwise the oldest go first; the stable sort keeps name order among equal times.
  std::stable_sort(byAge.begin(), byAge.end(),
                   [&](size_t a, size_t b) { return times[a] < times[b]; });
  bool full = false;
  for (size_t k = 0; k < byAge.size(); ++k) {
    size_t i = byAge[k];
    // Once one packet fails, it and every later one get kLeave, even smaller ones, so packets are
    // admitted by age without gaps. The oldest gets kFirst, which ReadInboundPacket checks with
    // FitsFirst.
    full = full || !take(budget, i);
    plan[i] = full ? Admission::kLeave : k == 0 ? Admission::kFirst : Admission::kByBudget;
  }
  return plan;
}

OpenedPacket OpenInboundPacket(Platform& platform, const std::string& name,
                               const WholeRoom& room) {
  OpenedPacket packet;
  Opened<ReadableFile> opened = platform.OpenRead(name);
  if (!opened.file) {
    packet.openFailed = true;
    packet.openStatus = opened.status;
    return packet;
  }
  packet.info = opened.file->Info();
  const int64_t size = packet.info.size;
  if (ReadsWhole(size)) {
    // When room returns null, the file stays open and is read later through the file instead.
    packet.whole = room(static_cast<size_t>(size));
    if (packet.whole != nullptr) {
      // A failed read is only recorded; the bytes stay in packet.whole so that ReadInboundPacket
      // can log the error and give them back.
      if (!opened.file->ReadExactly(packet.whole, static_cast<size_t>(size))) {
        packet.wholeFailed = true;
        packet.readError = opened.file->ReadError();
      }
      // Read whole, the file has given all it will.
      return packet;
    }
  }
  packet.file = std::move(opened.file);
  return packet;
}

void ScanAhead(OpenedPacket& packet) {
  const auto size = static_cast<size_t>(packet.info.size);
  // Only a complete whole-read copy that holds at least a header is scanned; the spans and offsets
  // found are handed on through ReadInboundPacket to CheckPacketBody.
  if (packet.whole == nullptr || packet.wholeFailed || size < kHeaderSize) return;
  BodyScan& scan = packet.scan.emplace();
  scan.damage = ScanPacketBody({packet.whole + kHeaderSize, size - kHeaderSize}, scan.spans,
                               &scan.overlong);
}

std::optional<LoadedPacket> ReadInboundPacket(
    TLog& log, const std::string& name, OpenedPacket opened,
    const MemoryBudget& budget, bool rebuilds, Admission admission, bool* leftForMemory,
    const std::function<const std::string*(const FileStat&)>& takenAs,
    ByteArena& smallPackets) {
  const std::string shown = EscapedName(name);
  if (opened.openFailed) {
    LogFailure(log, shown + " can't be opened", opened.openStatus);
    return std::nullopt;
  }
  LoadedPacket packet;
  packet.name = name;
  packet.info = opened.info;
  const int64_t size = packet.info.size;
  // The size was taken from the open file; one that has shrunk since
  // cannot give its bytes. A packet read whole that is not taken gives
  // its bytes back.
  uint8_t* whole = opened.whole;
  // Every path after the open that drops the packet goes through this, so a whole-read buffer is
  // returned to smallPackets.
  auto leave = [&]() -> std::optional<LoadedPacket> {
    if (whole != nullptr) smallPackets.GiveBack(whole, static_cast<size_t>(size));
    return std::nullopt;
  };
  // A second name for a file that was already taken is logged and skipped.
  if (const std::string* first = takenAs ? takenAs(packet.info) : nullptr) {
    log.WriteLine(shown + " is the same file as " + EscapedName(*first), kLevelNormal);
    return leave();
  }
  if (opened.wholeFailed) {
    LogFailure(log, shown + " can't be read", opened.readError);
    return leave();
  }
  uint8_t raw[kHeaderSize];
  if (whole != nullptr) {
    std::copy_n(whole, kHeaderSize, raw);
  } else if (opened.file->Read(raw, kHeaderSize) != static_cast<int64_t>(kHeaderSize)) {
    log.WriteLine(shown + " is too short to be a packet", kLevelError);
    return std::nullopt;
  }
  packet.header = DecodeHeader(raw);
  if (std::string_view why = CheckHeader(packet.header); !why.empty()) {
    log.WriteLine(shown + std::string(why), kLevelNormal);
    return leave();
  }
  log.WriteLine(shown + " " + RouteText(packet.header), kLevelNormal);

  if (TooLarge(size, budget)) {
    log.WriteLine(shown + " too large to be processed", kLevelError);
    log.WriteLine("Filesize: " + DecimalText(size) +
                      " SysMemAvail: " + DecimalText(budget.figure()),
                  kLevelError);
    return leave();
  }
  const int64_t cost = budget.Asked(ExpectedHolding(size, rebuilds));
  // kLeave never fits, so such a packet is logged as left for the next run and *leftForMemory is
  // set.
  const bool fits = admission == Admission::kFirst   ? budget.FitsFirst(cost)
                    : admission == Admission::kLeave ? false
                                                     : budget.Fits(cost);
  if (!fits) {
    log.WriteLine(shown + " left for the next run: memory is short",
                  kLevelError);
    *leftForMemory = true;
    return leave();
  }

  if (size >= static_cast<int64_t>(kHeaderSize)) {
    packet.bodySize = static_cast<size_t>(size - static_cast<int64_t>(kHeaderSize));
    // A whole-read body points into the held copy just past the header; otherwise the rest is read
    // from the open file.
    packet.body = whole != nullptr ? std::make_unique<HeldBytes>(whole + kHeaderSize, packet.bodySize)
                                   : opened.file->ReadRest(packet.bodySize);
  }
  packet.held = whole;
  packet.scan = std::move(opened.scan);
  if (!packet.body) {
    LogFailure(log, shown + " can't be read", opened.file->ReadError());
    return std::nullopt;
  }
  return packet;
}

bool CheckPacketBody(TLog& log, LoadedPacket& packet,
                     std::vector<MessageSpan>& spans) {
  // -1 means that nothing was found.
  int64_t overlong = -1;
  int64_t damage = -1;
  // The scan made ahead is taken over by swapping its spans instead of scanning again.
  if (packet.scan) {
    spans.swap(packet.scan->spans);
    overlong = packet.scan->overlong;
    damage = packet.scan->damage;
  } else {
    // The program reads the bytes only through the view (see FileBytes).
    damage = ScanPacketBody({packet.body->view(), packet.bodySize}, spans, &overlong);
  }
  if (damage >= 0) {
    // Offsets are shown from the start of the file: a body offset of 100 is logged as 100 plus
    // kHeaderSize.
    log.WriteLine(EscapedName(packet.name) + " is damaged at offset " +
                      DecimalText(damage + static_cast<int64_t>(kHeaderSize)),
                  kLevelError);
    return false;
  }
  // Merged, such a message would make the tosser put the whole new packet
  // aside, and with it the mail of every other packet of the route.
  if (overlong >= 0) {
    log.WriteLine(EscapedName(packet.name) + " has an overlong name or subject at offset " +
                      DecimalText(overlong + static_cast<int64_t>(kHeaderSize)),
                  kLevelError);
    return false;
  }
  return true;
}

}  // namespace mivra
