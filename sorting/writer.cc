#include "sorting/writer.h"

#include <vector>

#include "platform/platform.h"
#include "sorting/intake.h"
#include "sorting/packet_header.h"
#include "sorting/packet_names.h"
#include "support/crc32.h"
#include "support/log.h"
#include "support/text.h"

namespace mivra {
namespace {

// Messages are handed to the system in batches of this many pieces, so a
// packet costs a handful of gather writes, not one call per message.
constexpr size_t kBatch = 1024;

bool IsLeftoverTemporary(std::string_view name) {
  constexpr std::string_view kEnd = ".PKT.tmp";
  if (name.size() != 8 + kEnd.size() || !name.ends_with(kEnd)) return false;
  for (char c : name.substr(0, 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status WriteBody(WritableFile& file, const uint8_t (&header)[kHeaderSize],
                 const AreaList& areas) {
  static constexpr uint8_t kTerminator[2] = {0, 0};
  std::vector<ConstBuffer> batch;
  batch.reserve(kBatch);
  batch.push_back({header, kHeaderSize});
  Status status;
  Walk(areas, [&](const std::string&, AreaBucket* bucket) {
    for (const MessageNode* m = bucket->head; m != nullptr && status.ok();
         m = m->next) {
      ForEachPiece(*m, [&batch](const uint8_t* data, size_t size) {
        batch.push_back({data, size});
      });
      if (batch.size() >= kBatch) {
        status = file.Write(batch);
        batch.clear();
      }
    }
  });
  if (!status.ok()) return status;
  batch.push_back({kTerminator, sizeof kTerminator});
  return file.Write(batch);
}

// Writes, flushes and closes; the first failure counts.
Status WriteWhole(WritableFile& file, const uint8_t (&header)[kHeaderSize],
                  const AreaList& areas) {
  Status status = WriteBody(file, header, areas);
  if (status.ok()) status = file.Sync();
  Status closed = file.Close();
  return status.ok() ? closed : status;
}

}  // namespace

void RemoveLeftoverTemporaries(Platform& platform,
                               const std::vector<DirEntry>& entries) {
  for (const DirEntry& entry : entries) {
    if (IsLeftoverTemporary(entry.name)) platform.Unlink(entry.name);
  }
}

NameRegister::NameRegister(const std::vector<DirEntry>& entries) {
  // Only a name of the form of a new packet's can stand in its way: an
  // inbound of many other files costs no memory here.
  for (const DirEntry& entry : entries) {
    if (MayBeNewPacketName(entry.name)) upper_.insert(UpperAscii(entry.name));
  }
}

bool NameRegister::Taken(const std::string& name) const {
  return upper_.count(UpperAscii(name)) != 0;
}

void NameRegister::Take(const std::string& name) {
  upper_.insert(UpperAscii(name));
}

uint32_t NameRegisterValue(RouteKey key, int hour, int minute, int second,
                           int hundredths, int day) {
  auto c = static_cast<uint32_t>(key);  // the CRC's own bits
  for (int v : {hour, minute, second, hundredths, day}) {
    c = Crc32Step(c, static_cast<uint8_t>(v));
  }
  return c;
}

std::string PacketName(uint32_t value) { return HexText(value, 8) + ".PKT"; }

bool WriteOutboundPacket(Platform& platform, TLog& log, NameRegister& names,
                         OutboundPacket& packet, RouteKey key,
                         uint32_t permissions,
                         const std::function<bool()>& inputsUnchanged) {
  PacketHeader& h = packet.header;
  LocalTime now = platform.Now();
  h.hour = static_cast<uint16_t>(now.hour);
  h.minute = static_cast<uint16_t>(now.minute);
  h.second = static_cast<uint16_t>(now.second);
  h.year = static_cast<uint16_t>(now.year);
  h.month = static_cast<uint16_t>(now.month - 1);
  h.day = static_cast<uint16_t>(now.day);
  MarkHandled(h);
  uint32_t c = NameRegisterValue(key, now.hour, now.minute, now.second,
                                 now.millisecond / 10, now.day);

  uint8_t header[kHeaderSize];
  EncodeHeader(h, header);

  std::string name;
  for (;;) {
    name = PacketName(c);
    while (names.Taken(name)) name = PacketName(++c);
    names.Take(name);
    log.WriteLine("Creating " + name + " " + RouteText(h), kLevelNormal);

    // The temporary name never matches "*.PKT", so neither this program nor
    // a tosser takes a half-written file.
    std::string temp = name + ".tmp";
    Opened<WritableFile> opened = platform.CreateNew(temp, permissions);
    Status status = opened.status;
    if (opened.file) {
      status = WriteWhole(*opened.file, header, packet.areas);
      // A write fails too when a packet it takes bytes from was cut short
      // meanwhile; the check then says which one.
      if (!status.ok()) inputsUnchanged();
    }
    if (status.ok() && !inputsUnchanged()) {
      platform.Unlink(temp);
      log.WriteLine("unable to write " + name, kLevelError);
      return false;
    }
    const bool onDisk = status.ok();
    if (onDisk) status = platform.RenameNoReplace(temp, name);
    if (status.ok()) {
      status = platform.SyncDirectory(".");
      if (status.ok()) {
        packet.written = true;
        return true;
      }
      // The name may not survive a crash; the inputs stay, and a second
      // copy of their messages is better than none.
      LogFailure(log, "unable to write " + name, status);
      return false;
    }
    if (opened.file) platform.Unlink(temp);
    if (onDisk && platform.Exists(name)) {
      // Another process took the name after the directory was read.
      ++c;
      continue;
    }
    LogFailure(log, "unable to write " + name, status);
    return false;
  }
}

uint32_t NewPacketPermissions(const OutboundPacket& packet,
                              const std::vector<InboundPacket>& inbound) {
  uint32_t bits = 0666;
  for (size_t i : packet.inputs) {
    if (inbound[i].seen.permissions != 0) bits &= inbound[i].seen.permissions;
  }
  // The owner (the mail user the tosser runs as) keeps reading and writing.
  return bits | 0600;
}

bool WriteNewPackets(Platform& platform, TLog& log, SortState& state) {
  // One listing serves both: the names a removed temporary leaves in the
  // register end in ".tmp" and never stand in a new packet's way.
  const std::vector<DirEntry> entries = platform.ListDirectory(".").entries;
  RemoveLeftoverTemporaries(platform, entries);
  NameRegister names(entries);
  bool allWritten = true;
  Drain(state.outboundTable, [&](RouteKey key, OutboundPacket* packet) {
    // Between two new packets: the safe point of a stop.
    if (state.stopped || platform.StopRequested()) {
      state.stopped = true;
      return;
    }
    auto inputsUnchanged = [&] {
      bool same = true;
      for (size_t i : packet->inputs) {
        if (!SameFileAsRead(platform, state.inbound[i])) {
          log.WriteLine(EscapedName(state.inbound[i].fileName) + kChangedDuringRun,
                        kLevelError);
          same = false;
        }
      }
      return same;
    };
    if (!WriteOutboundPacket(platform, log, names, *packet, key,
                             NewPacketPermissions(*packet, state.inbound),
                             inputsUnchanged)) {
      allWritten = false;
    }
    // No other new packet takes bytes from these bodies.
    for (size_t i : packet->inputs) state.inbound[i].body.reset();
  });
  return allWritten;
}

}  // namespace mivra
