#include "sorting/writer.h"

#include <vector>

#include "platform/platform.h"
#include "sorting/packet_header.h"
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

bool WriteBody(WritableFile& file, const uint8_t (&header)[kHeaderSize],
               const AreaList& areas) {
  static constexpr uint8_t kTerminator[2] = {0, 0};
  std::vector<ConstBuffer> batch;
  batch.reserve(kBatch);
  batch.push_back({header, kHeaderSize});
  bool ok = true;
  Walk(areas, [&](const std::string&, AreaBucket* bucket) {
    for (const MessageNode* m = bucket->head; m != nullptr && ok; m = m->next) {
      ForEachPiece(*m, [&batch](const uint8_t* data, size_t size) {
        batch.push_back({data, size});
      });
      if (batch.size() >= kBatch) {
        ok = file.Write(batch);
        batch.clear();
      }
    }
  });
  batch.push_back({kTerminator, sizeof kTerminator});
  return ok && file.Write(batch);
}

}  // namespace

void RemoveLeftoverTemporaries(Platform& platform) {
  for (const std::string& name : platform.ListDirectory(".")) {
    if (IsLeftoverTemporary(name)) platform.DeleteFile(name);
  }
}

NameRegister::NameRegister(Platform& platform) {
  for (const std::string& name : platform.ListDirectory(".")) {
    upper_.insert(UpperAscii(name));
  }
}

bool NameRegister::Taken(const std::string& name) const {
  return upper_.count(UpperAscii(name)) != 0;
}

void NameRegister::Take(const std::string& name) {
  upper_.insert(UpperAscii(name));
}

uint32_t NameRegisterValue(uint32_t key, int hour, int minute, int second,
                           int hundredths, int day) {
  uint32_t c = key;
  for (int v : {hour, minute, second, hundredths, day}) {
    c = Crc32Step(c, static_cast<uint8_t>(v));
  }
  return c;
}

std::string PacketName(uint32_t value) { return HexText(value, 8) + ".PKT"; }

bool WriteOutboundPacket(Platform& platform, TLog& log, NameRegister& names,
                         OutboundPacket& packet, uint32_t key,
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
    std::unique_ptr<WritableFile> file = platform.CreateNew(temp);
    bool ok = file != nullptr && WriteBody(*file, header, packet.areas) &&
              file->Sync();
    if (file != nullptr) ok = file->Close() && ok;
    // A write fails too when a packet it takes bytes from was cut short
    // meanwhile; the check then says which one.
    if (!ok && file != nullptr) inputsUnchanged();
    if (ok && !inputsUnchanged()) {
      platform.DeleteFile(temp);
      log.WriteLine("unable to write " + name, kLevelError);
      return false;
    }
    if (ok && platform.RenameNoReplace(temp, name)) {
      if (platform.SyncDirectory(".")) {
        packet.written = true;
        return true;
      }
      // The name may not survive a crash; the inputs stay, and a second
      // copy of their messages is better than none.
      log.WriteLine("unable to write " + name, kLevelError);
      return false;
    }
    if (file != nullptr) platform.DeleteFile(temp);
    if (ok && platform.Exists(name)) {
      // Another process took the name after the directory was read.
      ++c;
      continue;
    }
    log.WriteLine("unable to write " + name, kLevelError);
    return false;
  }
}

}  // namespace mivra
