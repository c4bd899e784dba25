#include "sorting/intake.h"

#include <string>

#include "platform/platform.h"
#include "sorting/body_pointers.h"
#include "support/crc32.h"
#include "support/log.h"
#include "support/text.h"

namespace mivra {

bool SameFileAsRead(Platform& platform, const InboundPacket& packet) {
  std::optional<FileStat> now = platform.Stat(packet.fileName);
  const FileStat& seen = packet.seen;
  // The size read counts too: a file cut short while it was being read
  // may have been looked at only afterwards.
  return now && now->isFile && now->size == seen.size &&
         now->size == static_cast<int64_t>(kHeaderSize) + packet.bodySize &&
         now->mtimeNs == seen.mtimeNs && now->device == seen.device &&
         now->file == seen.file;
}

uint32_t GroupKey(const PacketHeader& h) {
  uint8_t bytes[16 + 8];
  size_t n = 0;
  for (uint16_t word : {h.origZone, h.origNet, h.origNode, h.origPoint,
                        h.destZone, h.destNet, h.destNode, h.destPoint}) {
    bytes[n++] = static_cast<uint8_t>(word & 0xFF);
    bytes[n++] = static_cast<uint8_t>(word >> 8);
  }
  for (uint8_t b : h.password) {
    if (b == 0) break;
    bytes[n++] = b;
  }
  return Crc32(bytes, n);
}

namespace {

// Takes one packet file, or logs why it is left in place.
void TakePacket(Platform& platform, TLog& log, SortState& state,
                MessagePass pass, PassContext& context,
                const std::string& name, std::vector<MessageSpan>& spans) {
  std::unique_ptr<ReadableFile> file = platform.OpenRead(name);
  if (!file) {
    log.WriteLine(name + " can't be opened", kLevelError);
    return;
  }
  uint8_t raw[kHeaderSize];
  if (file->Read(raw, kHeaderSize) != static_cast<int64_t>(kHeaderSize)) {
    log.WriteLine(name + " is too short to be a packet", kLevelError);
    return;
  }
  PacketHeader header = DecodeHeader(raw);
  if (std::string_view why = CheckHeader(header); !why.empty()) {
    log.WriteLine(name + std::string(why), kLevelNormal);
    return;
  }
  log.WriteLine(name + " " + RouteText(header), kLevelNormal);

  int64_t size = file->Size();
  int64_t figure = platform.FreeMemory();
  uint64_t free = figure < 0 ? uint64_t{0} - static_cast<uint64_t>(figure)
                             : static_cast<uint64_t>(figure);
  if (size > kMaxPacketSize ||
      (size > 0 && static_cast<uint64_t>(size) > free / 2)) {
    log.WriteLine(name + " too large to be processed", kLevelError);
    log.WriteLine("Filesize: " + DecimalText(file->Size()) +
                      " SysMemAvail: " + DecimalText(platform.FreeMemory()),
                  kLevelError);
    return;
  }

  // A size below the header's means the file shrank under us (or could not
  // be measured): its body cannot be read.
  std::unique_ptr<FileBytes> body;
  size_t bodySize = 0;
  if (size >= static_cast<int64_t>(kHeaderSize)) {
    bodySize = static_cast<size_t>(size - static_cast<int64_t>(kHeaderSize));
    body = file->ReadRest(bodySize);
  }
  if (!body) {
    log.WriteLine(name + " can't be read", kLevelError);
    return;
  }
  file.reset();
  // Which file this was, so that a packet changed or replaced by another
  // program before the end of the run is neither written out nor deleted.
  FileStat seen = platform.Stat(name).value_or(FileStat{});

  // The program reads the bytes only through the view (see FileBytes).
  const uint8_t* bytes = body->view();
  int64_t damage = ScanPacketBody({bytes, bodySize}, spans);
  if (damage >= 0) {
    log.WriteLine(name + " is damaged at offset " +
                      DecimalText(damage + static_cast<int64_t>(kHeaderSize)),
                  kLevelError);
    return;
  }

  uint32_t key = GroupKey(header);
  auto signedKey = static_cast<int32_t>(key);
  OutboundPacket* out = Find(state.outboundTable, signedKey);
  if (out == nullptr) {
    out = &state.outboundStore.emplace_back();
    out->header = header;
    Insert(state.outboundTable, signedKey, out);
  }

  size_t firstNode = state.nodeStore.size();
  PacketBody packet{bytes, bodySize, spans, header.destNet, header.destNode};
  pass(context, packet, *out);
  if (bytes != body->data()) {
    MoveToBody(state, firstNode, bytes, body->data(), bodySize);
  }

  out->inputs.push_back(state.inbound.size());
  InboundPacket& record = state.inbound.emplace_back();
  record.bodySize = static_cast<int32_t>(bodySize);
  record.body = std::move(body);
  record.fileName = name;
  record.seen = seen;
  record.outbound = out;
}

}  // namespace

void RunIntake(Platform& platform, TLog& log, SortState& state,
               MessagePass pass, PassContext& context) {
  std::vector<MessageSpan> spans;
  for (const std::string& name : platform.FindPackets()) {
    TakePacket(platform, log, state, pass, context, name, spans);
  }
}

}  // namespace mivra
