#include "sorting/writer.h"

#include <vector>

#include "platform/platform.h"
#include "sorting/consumed.h"
#include "sorting/intake.h"
#include "commit/commit_record.h"
#include "commit/private_dir.h"
#include "sorting/packet_header.h"
#include "sorting/packet_names.h"
#include "sorting/writer_steps.h"
#include "support/crc32.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/text.h"

namespace mivra {
namespace {

// Messages are handed to the system in batches of this many pieces, so a
// packet costs a handful of gather writes, not one call per message.
constexpr size_t kBatch = 1024;

// From how many inputs of a new packet their looks go to threads.
constexpr size_t kLooksOnThreads = 256;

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

}  // namespace

uint32_t NameRegisterValue(RouteKey key, int hour, int minute, int second,
                           int hundredths, int day) {
  auto c = static_cast<uint32_t>(key);  // the CRC's own bits
  for (int v : {hour, minute, second, hundredths, day}) {
    c = Crc32Step(c, static_cast<uint8_t>(v));
  }
  return c;
}

uint32_t StampHeader(Platform& platform, PacketHeader& h, RouteKey key) {
  LocalTime now = platform.Now();
  h.hour = static_cast<uint16_t>(now.hour);
  h.minute = static_cast<uint16_t>(now.minute);
  h.second = static_cast<uint16_t>(now.second);
  h.year = static_cast<uint16_t>(now.year);
  h.month = static_cast<uint16_t>(now.month - 1);
  h.day = static_cast<uint16_t>(now.day);
  MarkHandled(h);
  return NameRegisterValue(key, now.hour, now.minute, now.second,
                           now.millisecond / 10, now.day);
}

Status FillTemporary(Platform& platform, const std::string& temp, WritableFile& file,
                     const PacketHeader& h, const AreaList& areas) {
  uint8_t header[kHeaderSize];
  EncodeHeader(h, header);
  Status status = WriteBody(file, header, areas);
  if (status.ok()) {
    file.StartSync();
    return status;
  }
  file.Close();
  platform.Unlink(temp);
  return status;
}

Status SyncAndCloseTemporary(Platform& platform, const std::string& temp,
                             WritableFile& file) {
  Status status = file.Sync();
  Status closed = file.Close();
  if (status.ok()) status = closed;
  if (!status.ok()) platform.Unlink(temp);
  return status;
}

Published Publish(Platform& platform, const std::string& temp,
                  const std::string& name) {
  Status status = platform.RenameNoReplace(temp, name);
  if (status.ok()) return {Publication::kDone, status};
  // Another process may have taken the name after the directory was read.
  if (platform.Exists(name)) return {Publication::kNameTaken, status};
  return {Publication::kFailed, status};
}

std::vector<size_t> ChangedInputs(Platform& platform,
                                  const std::vector<InboundPacket>& inbound,
                                  const std::vector<size_t>& inputs) {
  // The state compared is that of the open file when it was read, so a
  // file cut short while it was read does not pass either.
  std::vector<char> holds(inputs.size());
  auto look = [&](size_t k) {
    holds[k] = NameHoldsAsRead(platform, inbound[inputs[k]].fileName, inbound[inputs[k]].seen);
  };
  // Thousands of looks overlap well on threads; a few are done sooner here.
  if (inputs.size() >= kLooksOnThreads) {
    platform.RunConcurrently(inputs.size(), look);
  } else {
    for (size_t k = 0; k < inputs.size(); ++k) look(k);
  }
  std::vector<size_t> changed;
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (!holds[k]) changed.push_back(inputs[k]);
  }
  return changed;
}

namespace {

// A new packet on its way to the disk: stamped, named and created; its
// bytes go to the system, and their flush is begun, beside the caller where
// the platform can (`writing`), so that two new packets are copied at once;
// nothing of it is logged yet. It stays where it was made while that work
// runs.
struct Underway {
  ReadyPacket ready{nullptr, "", "", 0, {}};
  Opened<WritableFile> temporary;
  std::unique_ptr<BackgroundWork> writing;
};

std::unique_ptr<Underway> BeginPacket(Platform& platform, TakenNames& names,
                                      SortState& state, OutboundPacket& packet,
                                      RouteKey key) {
  auto u = std::make_unique<Underway>();
  ReadyPacket& ready = u->ready;
  ready.packet = &packet;
  ready.value = StampHeader(platform, packet.header, key);
  ready.name = TakeFreeName(names, ready.value);
  // Written in the private directory, where neither this program nor a
  // tosser takes a half-written file for a packet.
  PrivateDir& dir = PrivateDirOf(platform, state);
  if (Status status = dir.Ready(); !status.ok()) {
    u->temporary = {nullptr, status};
    return u;
  }
  ready.temp = dir.Path(OutputTemporary(ready.name));
  u->temporary = platform.CreateNew(ready.temp, NewPacketPermissions(packet, state.inbound));
  if (!u->temporary.file) return u;
  Underway* at = u.get();
  u->writing = platform.StartBackground([&platform, at, &packet] {
    Status status = FillTemporary(platform, at->ready.temp, *at->temporary.file,
                                  packet.header, packet.areas);
    if (!status.ok()) at->temporary = {nullptr, status};
  });
  return u;
}

// Waits for the packet's bytes to be with the system, and releases the
// bodies they were taken from: no other new packet takes bytes from them.
void AwaitBytes(SortState& state, Underway& u) {
  if (u.writing) u.writing->Wait();
  for (size_t i : u.ready.packet->inputs) state.inbound[i].body.reset();
}

// What is left of WriteReadyPacket once the bytes are with the system.
std::optional<ReadyPacket> CheckWrittenPacket(Platform& platform, TLog& log,
                                             SortState& state, Underway& u) {
  AwaitBytes(state, u);
  ReadyPacket& ready = u.ready;
  const OutboundPacket& packet = *ready.packet;
  log.WriteLine("Creating " + ready.name + " " + RouteText(packet.header), kLevelNormal);
  Status status = u.temporary.status;
  if (u.temporary.file) status = SyncAndCloseTemporary(platform, ready.temp, *u.temporary.file);
  // Asked after a failed write as well: a write fails too when a packet it
  // takes bytes from was cut short meanwhile, and this says which one.
  std::vector<size_t> changed = ChangedInputs(platform, state.inbound, packet.inputs);
  for (size_t i : changed) {
    log.WriteLine(EscapedName(state.inbound[i].fileName) + kChangedDuringRun,
                  kLevelError);
  }
  // FillTemporary and SyncAndCloseTemporary leave nothing behind when they fail;
  // a temporary written whole is removed here if it is not to be named.
  const bool written = status.ok();
  if (written && changed.empty()) {
    // Which file it is, for the record: a later run knows the packet by it.
    if (std::optional<FileStat> stat = platform.Stat(ready.temp)) {
      ready.written = *stat;
      return ready;
    }
    status = ProgramError("the written file can no longer be found");
  }
  if (written || !changed.empty()) platform.Unlink(ready.temp);
  LogFailure(log, "unable to write " + ready.name, status);
  return std::nullopt;
}

}  // namespace

std::optional<ReadyPacket> WriteReadyPacket(Platform& platform, TLog& log,
                                            TakenNames& names, SortState& state,
                                            OutboundPacket& packet, RouteKey key) {
  std::unique_ptr<Underway> u = BeginPacket(platform, names, state, packet, key);
  return CheckWrittenPacket(platform, log, state, *u);
}

namespace {

// Gives one ready packet its final name; false (logged) when the system
// refuses. Its temporary then stays until the record is gone: without the
// record it stands for nothing, while the record names it a later run
// would name it.
bool NamePacket(Platform& platform, TLog& log, TakenNames& names, SortState& state,
                ReadyPacket& ready) {
  for (;;) {
    Published published = Publish(platform, ready.temp, ready.name);
    if (published.outcome == Publication::kDone) return true;
    if (published.outcome == Publication::kFailed) {
      state.unnamed.push_back(ready.temp);
      LogFailure(log, "unable to write " + ready.name, published.status);
      return false;
    }
    // The record names the packet by its file as well, so a later run
    // finds it under whatever name it gets.
    ready.name = TakeFreeName(names, ++ready.value);
    log.WriteLine("Creating " + ready.name + " " + RouteText(ready.packet->header),
                  kLevelNormal);
  }
}

CommitRecord RecordOf(const SortState& state, const std::vector<ReadyPacket>& ready) {
  CommitRecord record;
  record.kind = WorkKind::kSort;
  for (const ReadyPacket& r : ready) {
    RecordOutput& out = record.outputs.emplace_back();
    out.name = r.name;
    out.written = r.written;
    for (size_t i : r.packet->inputs) {
      out.inputs.push_back(static_cast<uint32_t>(record.inputs.size()));
      record.inputs.push_back({NamesOf(state.inbound[i]), state.inbound[i].seen});
    }
  }
  return record;
}

}  // namespace

void EndRecord(Platform& platform, SortState& state) {
  if (state.record == SortState::Record::kNone) return;
  // The record goes first: a temporary it names stands for its inputs
  // until then.
  if (!RemoveRecord(platform, PrivateDirOf(platform, state)).ok()) return;
  state.record = SortState::Record::kNone;
  for (const std::string& temp : state.unnamed) platform.Unlink(temp);
  state.unnamed.clear();
}

bool PublishPackets(Platform& platform, TLog& log, TakenNames& names,
                    SortState& state, std::vector<ReadyPacket>& ready) {
  // Without the record a kill after the first name would cost a second
  // copy of messages, so no name is given before it is there. Where it
  // cannot be written beside all of them (a full disk), the last packet
  // waits for the next run and frees its room, until it can.
  bool all = true;
  for (;;) {
    if (ready.empty()) return all;
    Status status = WriteRecord(platform, PrivateDirOf(platform, state), RecordOf(state, ready));
    if (status.ok()) break;
    platform.Unlink(ready.back().temp);
    LogFailure(log, "unable to write " + ready.back().name, status);
    ready.pop_back();
    all = false;
  }
  state.record = SortState::Record::kPending;
  std::vector<ReadyPacket*> named;
  for (ReadyPacket& r : ready) {
    if (NamePacket(platform, log, names, state, r)) {
      named.push_back(&r);
    } else {
      all = false;
    }
  }
  if (named.empty()) {
    EndRecord(platform, state);
    return all;
  }
  if (Status synced = platform.SyncDirectory("."); !synced.ok()) {
    // The names may not survive a crash, so their inputs stay; the record
    // stays too, and the next run deletes the inputs of the packets that
    // are there before it takes anything: no message twice either way.
    for (const ReadyPacket* r : named) LogFailure(log, "unable to write " + r->name, synced);
    return false;
  }
  for (ReadyPacket* r : named) r->packet->written = true;
  state.record = SortState::Record::kSettled;
  return all;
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

namespace {

int64_t InputBytes(const SortState& state, const OutboundPacket& packet) {
  int64_t bytes = 0;
  for (size_t i : packet.inputs) bytes += state.inbound[i].bodySize;
  return bytes;
}

// Names the ready packets (PublishPackets) and begins deleting their
// inputs. There is one record at a time: the one of the packets named
// before goes first, once their inputs are deleted. A record that must
// stay for the next run (its directory flush failed) stands in the way of
// the next one, so PublishPackets gives those packets up, each logged.
bool CommitReady(Platform& platform, TLog& log, TakenNames& names, SortState& state,
                 std::vector<ReadyPacket>& ready) {
  if (ready.empty()) return true;
  if (state.record == SortState::Record::kSettled) {
    WaitForDeletions(state);
    if (!AnyLeftAside(state)) EndRecord(platform, state);
  }
  bool all = PublishPackets(platform, log, names, state, ready);
  ready.clear();
  if (state.record == SortState::Record::kSettled) BeginDeletingConsumed(platform, state);
  return all;
}

}  // namespace

bool WriteNewPackets(Platform& platform, TLog& log, SortState& state) {
  // One listing serves both: the names a removed temporary leaves in the
  // register end in ".tmp" and never stand in a new packet's way.
  TakenNames names(platform.ListDirectory(".").entries);
  bool allWritten = true;
  std::vector<ReadyPacket> ready;
  int64_t readyInputBytes = 0;  // of the packets in `ready`
  // The packet being flushed while the next one is written. Its lines go to
  // the log before anything of the next one, so the log reads as if they
  // were written one after the other.
  std::unique_ptr<Underway> flushing;
  auto finish = [&] {
    if (!flushing) return;
    if (std::optional<ReadyPacket> r = CheckWrittenPacket(platform, log, state, *flushing)) {
      readyInputBytes += InputBytes(state, *r->packet);
      ready.push_back(std::move(*r));
    } else {
      allWritten = false;
    }
    flushing.reset();
  };
  Drain(state.outboundTable, [&](RouteKey key, OutboundPacket* packet) {
    // Between two new packets: the safe point of a stop.
    if (state.stopped || platform.StopRequested()) {
      state.stopped = true;
      return;
    }
    std::unique_ptr<Underway> next = BeginPacket(platform, names, state, *packet, key);
    const bool hadPacketBefore = flushing != nullptr;
    finish();
    if (hadPacketBefore && platform.StopRequested()) {
      // Asked for while the packet before was finished, where a stop is
      // seen: this one counts as not begun.
      state.stopped = true;
      AwaitBytes(state, *next);
      if (next->temporary.file) {
        next->temporary.file->Close();
        platform.Unlink(next->ready.temp);
      }
      return;
    }
    // Large inputs go while this packet is written, not all at the end.
    if (readyInputBytes >= state.earlyCommitBytes) {
      if (!CommitReady(platform, log, names, state, ready)) allWritten = false;
      readyInputBytes = 0;
    }
    flushing = std::move(next);
  });
  finish();
  return CommitReady(platform, log, names, state, ready) && allWritten;
}

}  // namespace mivra
