#include "unpacking/unpack.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "commit/commit_record.h"
#include "commit/private_dir.h"
#include "commit/recovery.h"
#include "commit/take_away.h"
#include "platform/build_facts.h"
#include "sorting/intake.h"
#include "sorting/memory_budget.h"
#include "sorting/message_walk.h"
#include "sorting/name_register.h"
#include "sorting/packet_header.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/text.h"
#include "unpacking/archive_reader.h"
#include "unpacking/bundle_members.h"
#include "unpacking/bundle_names.h"
#include "unpacking/unpack_log.h"

namespace mivra {
namespace {

// A batch ends after this many bundles or bytes of packets: one record and
// a few directory flushes serve all of its bundles.
constexpr size_t kBatchBundles = 256;
constexpr int64_t kBatchBytes = int64_t{256} << 20;
// The first packets of a run are flushed one by one: for the few bundles of
// a poll that costs less than a flush of the whole file system, which waits
// for whatever else is being written there. The rest of a batch is flushed
// with one flush of the file system.
constexpr int kFlushedEachUpTo = 32;

const char* const kLeftForTosser = " not unpacked: ";

// The room the packets of the next bundle may take on the disk: half of
// what is free beyond the reserve, the other half being for the new
// packets that the sort makes of them. `pending`: bytes of packets that
// are not on the disk yet but would be by then (a dry run's).
int64_t DiskRoom(Platform& platform, int64_t pending = 0) {
  int64_t free = platform.FreeDiskBytes(".");
  if (free < 0) return INT64_MAX;
  return std::max<int64_t>(0, (free - pending - kDiskReserve) / 2);
}

// The name of the next packet unpacked, counting up from `next`: free in
// the inbound, and taken.
std::string NextPacketName(TakenNames& names, uint32_t& next) {
  std::string name = TakeFreeName(names, next);
  ++next;
  return name;
}

// A bundle read into memory, or the reason it was not.
struct BundleBytes {
  FileStat info;
  std::unique_ptr<FileBytes> bytes;
  std::string left;     // why it is left alone (a normal line)
  std::string refused;  // why it is left as a fault ('!' line)
  Status status;        // the system's reason, where there is one
};

BundleBytes ReadBundle(Platform& platform, const std::string& name,
                       const MemoryBudget& budget) {
  BundleBytes b;
  Opened<ReadableFile> opened = platform.OpenRead(name);
  if (!opened.file) {
    b.refused = "it can't be opened";
    b.status = opened.status;
    return b;
  }
  b.info = opened.file->Info();
  if (b.info.links > 1) {
    // Deleting one name would leave the file under the other.
    b.left = "it has more than one name";
    return b;
  }
  if (budget.TooLarge(b.info.size)) {
    b.refused = "it is too large to be read in memory";
    return b;
  }
  b.bytes = opened.file->ReadRest(static_cast<size_t>(b.info.size));
  if (!b.bytes) {
    b.refused = "it can't be read";
    b.status = opened.file->ReadError();
  }
  return b;
}

// Writes each member to a temporary of its own in the private directory;
// `flushedEach` counts the packets of the run flushed one by one,
// `unflushed` is set for one that the batch's flush of the file system has
// to take.
class TemporarySink final : public MemberSink {
 public:
  TemporarySink(Platform& platform, PrivateDir& dir, TakenNames& names, uint32_t& next,
                uint32_t permissions, int& flushedEach, bool& unflushed)
      : platform_(platform), dir_(dir), names_(names), next_(next), permissions_(permissions),
        flushedEach_(flushedEach), unflushed_(unflushed) {}

  Status Begin() override {
    if (Status status = dir_.Ready(); !status.ok()) return status;
    std::string name = NextPacketName(names_, next_);
    std::string temp = dir_.Path(OutputTemporary(name));
    Opened<WritableFile> opened = platform_.CreateNew(temp, permissions_);
    if (!opened.file) return opened.status;
    file_ = std::move(opened.file);
    finals.push_back(std::move(name));
    temps.push_back(std::move(temp));
    return Status::Ok();
  }
  Status Bytes(std::span<const uint8_t> bytes) override {
    return file_->Write(bytes.data(), bytes.size());
  }
  Status End() override {
    Status status;
    if (flushedEach_ < kFlushedEachUpTo || !kCanSyncFileSystem) {
      ++flushedEach_;
      status = file_->Sync();
    } else {
      unflushed_ = true;
    }
    Status closed = file_->Close();
    file_.reset();
    if (status.ok()) status = closed;
    // Which file it is, for the record: a later run knows it by that.
    if (status.ok()) {
      if (std::optional<FileStat> st = platform_.Stat(temps.back())) {
        written.push_back(*st);
      } else {
        status = ProgramError("the written file can no longer be found");
      }
    }
    return status;
  }
  // Removes every temporary of the bundle.
  void Discard() {
    file_.reset();
    for (const std::string& temp : temps) platform_.Unlink(temp);
    temps.clear();
  }

  std::vector<std::string> finals;  // the names they are to get
  std::vector<std::string> temps;  // their paths
  std::vector<FileStat> written;

 private:
  Platform& platform_;
  PrivateDir& dir_;
  TakenNames& names_;
  uint32_t& next_;
  uint32_t permissions_;
  int& flushedEach_;
  bool& unflushed_;
  std::unique_ptr<WritableFile> file_;
};

// A bundle unpacked and set aside, with its packets under their
// temporary names.
struct TakenBundle {
  std::string name;
  FileStat seen;                   // as it was read
  std::vector<std::string> names;  // of its packets, in archive order
  std::vector<std::string> temps;
  std::vector<FileStat> written;
};

class Unpacker {
 public:
  Unpacker(Platform& platform, TLog& log) : platform_(platform), log_(log), lines_(log) {}

  UnpackResult Run() {
    Listing listing = platform_.ListDirectory(".");
    if (!listing.status.ok()) return result_;  // the sort reports it
    if (!CanReadArchives()) {
      if (!ListBundles(platform_, listing.entries).bundles.empty()) {
        log_.WriteLine("this build cannot unpack: bundles are left for the tosser",
                       kLevelNormal);
      }
      return result_;
    }
    TakenNames names(listing.entries);
    BundleListing bundles = ListBundles(platform_, listing.entries);
    for (const LeftEntry& left : bundles.left) {
      log_.WriteLine(EscapedName(left.name) + kLeftForTosser + left.why, kLevelNormal);
    }
    if (bundles.bundles.empty()) return result_;
    // Loaded only now: a run without bundles starts and ends without it.
    LoadedArchiveLibrary loaded = LoadArchiveLibrary(platform_);
    if (!loaded.library) {
      LogFailure(log_, "unable to load " + loaded.why + ": bundles are left for the tosser",
                 loaded.status);
      result_.noArchiveLibrary = true;
      return result_;
    }
    library_ = std::move(loaded.library);
    MemoryBudget budget = MeasureMemoryBudget(platform_);
    uint32_t next = UnpackNameBase(platform_.Now());
    std::vector<TakenBundle> batch;
    int64_t batchBytes = 0;
    for (const std::string& name : bundles.bundles) {
      // Between two bundles: the safe point of a stop.
      if (platform_.StopRequested()) {
        result_.stopped = true;
        break;
      }
      if (std::optional<TakenBundle> taken = UnpackOne(name, names, next, budget)) {
        batchBytes += taken->seen.size;
        batch.push_back(std::move(*taken));
      }
      if (batch.size() >= kBatchBundles || batchBytes >= kBatchBytes) {
        Commit(batch);
        lines_.Flush();
        batch.clear();
        batchBytes = 0;
      }
    }
    if (!batch.empty()) Commit(batch);
    lines_.Flush();
    dir_.RemoveIfEmpty();
    return result_;
  }

 private:
  std::optional<TakenBundle> UnpackOne(const std::string& name, TakenNames& names,
                                         uint32_t& next, const MemoryBudget& budget) {
    const std::string shown = EscapedName(name);
    BundleBytes b = ReadBundle(platform_, name, budget);
    if (!b.left.empty()) {
      lines_.Left(shown + kLeftForTosser + b.left, kLevelNormal);
      return std::nullopt;
    }
    if (!b.refused.empty()) {
      lines_.Left(shown + kLeftForTosser + b.refused, kLevelError, b.status);
      return std::nullopt;
    }
    TemporarySink sink(platform_, dir_, names, next, b.info.permissions | 0600, flushedEach_,
                       unflushed_);
    BundleVerdict verdict =
        ReadBundleMembers(*library_, {b.bytes->view(), static_cast<size_t>(b.info.size)},
                          DiskRoom(platform_), sink);
    switch (verdict.kind) {
      case BundleVerdict::Kind::kTaken:
        if (SetAside(name, b.info)) {
          lines_.Taken(name);
          return TakenBundle{name, b.info, std::move(sink.finals), std::move(sink.temps),
                             std::move(sink.written)};
        }
        break;
      case BundleVerdict::Kind::kUnknownFormat:
        lines_.Left(shown + kLeftForTosser + verdict.why, kLevelNormal);
        break;
      case BundleVerdict::Kind::kRejected:
        lines_.Left(shown + kLeftForTosser + verdict.why, kLevelError);
        break;
      case BundleVerdict::Kind::kWriteFailed:
        lines_.Left("unable to unpack " + shown, kLevelError, verdict.status);
        result_.writeFailed = true;
        break;
    }
    sink.Discard();
    return std::nullopt;
  }

  // Moves the bundle into the private directory before anything of it
  // counts: where that is refused (a sticky inbound, a bundle of another
  // user), it could not be deleted either, and it stays untouched, its
  // packets unmade; the other bundles go on. A bundle whose name holds
  // another file by now is taken as it was read (it is nowhere else); what
  // lies under the name stays, which the commit says.
  bool SetAside(const std::string& name, const FileStat& seen) {
    RemovalResult aside;
    if (Status status = dir_.Settle(); !status.ok()) {
      aside = {RemovalResult::Outcome::kFailed, status, "", {}, false};
    } else {
      aside = MoveAside(platform_, dir_.name(), name, seen);
    }
    if (aside.outcome != RemovalResult::Outcome::kFailed) return true;
    lines_.Left(EscapedName(name) + kLeftForTosser + "it can't be deleted", kLevelError,
                aside.status);
    result_.notDeleted = true;
    return false;
  }

  // Makes the batch's temporaries stand for their bundles, then names them
  // and deletes the bundles.
  void Commit(const std::vector<TakenBundle>& batch) {
    CommitRecord record;
    record.kind = WorkKind::kUnpack;
    for (const TakenBundle& b : batch) {
      const auto input = static_cast<uint32_t>(record.inputs.size());
      record.inputs.push_back({{b.name}, b.seen});
      for (size_t k = 0; k < b.names.size(); ++k) {
        record.outputs.push_back({b.names[k], b.written[k], {input}});
      }
    }
    // The packets' bytes first, all of the batch at once; the record's
    // flush of the directory takes their names.
    Status status;
    if (unflushed_) status = platform_.SyncFileSystem(".");
    unflushed_ = false;
    std::string what = "the unpacked packets";
    if (status.ok()) {
      what = "the record of the unpacking";
      status = WriteRecord(platform_, dir_, record);
    }
    if (!status.ok()) {
      LogFailure(log_, "unable to write " + what, status);
      result_.writeFailed = true;
      for (const TakenBundle& b : batch) {
        for (const std::string& temp : b.temps) platform_.Unlink(temp);
        PutBackResult back = PutBack(platform_, dir_.Path(AsideName(b.name)), b.name);
        if (!back.keptAs.empty()) {
          log_.WriteLine(EscapedName(b.name) + " is kept as " + EscapedName(back.keptAs),
                         kLevelError);
        }
      }
      return;
    }
    Recovery done = FinishRecord(platform_, log_, dir_.name(), record,
                                 [this](const std::string& bundle,
                                        const std::vector<std::string>& packets) {
                                   lines_.Unpacked(bundle, packets);
                                   result_.unpacked.push_back(bundle);
                                 });
    if (!done.allDeleted) {
      result_.notDeleted = true;
    } else if (done.stop) {
      result_.writeFailed = true;
    }
  }

  Platform& platform_;
  TLog& log_;
  PrivateDir dir_{platform_};
  UnpackResult result_;
  std::shared_ptr<const ArchiveLibrary> library_;
  BundleLines lines_;  // of the bundles of the batch
  int flushedEach_ = 0;
  bool unflushed_ = false;  // a packet of the batch is not flushed yet
};

// Holds the members of a bundle in memory under the names the run would
// give them, and tells the route and messages of each.
class CheckSink final : public MemberSink {
 public:
  CheckSink(TakenNames& names, uint32_t& next) : names_(names), next_(next) {}

  Status Begin() override {
    packets.push_back({NextPacketName(names_, next_), {}});
    return Status::Ok();
  }
  Status Bytes(std::span<const uint8_t> bytes) override {
    std::vector<uint8_t>& held = packets.back().bytes;
    held.insert(held.end(), bytes.begin(), bytes.end());
    return Status::Ok();
  }
  Status End() override {
    const HeldPacket& packet = packets.back();
    uint8_t header[kHeaderSize];
    std::copy_n(packet.bytes.begin(), kHeaderSize, header);
    std::string line = "  " + packet.name + " " + RouteText(DecodeHeader(header));
    std::vector<MessageSpan> spans;
    std::span<const uint8_t> body(packet.bytes.data() + kHeaderSize,
                                  packet.bytes.size() - kHeaderSize);
    int64_t damage = ScanPacketBody(body, spans);
    if (damage >= 0) {
      line += ": damaged at offset " + DecimalText(damage + static_cast<int64_t>(kHeaderSize));
    } else {
      line += ": " + DecimalText(static_cast<int64_t>(spans.size())) +
              (spans.size() == 1 ? " message" : " messages");
    }
    lines.push_back(std::move(line));
    return Status::Ok();
  }

  std::vector<HeldPacket> packets;
  std::vector<std::string> lines;

 private:
  TakenNames& names_;
  uint32_t& next_;
};

}  // namespace

uint32_t UnpackNameBase(const LocalTime& now) {
  // Seconds since 2000 in months of 31 days: not a calendar, but rising
  // with the clock, and within 32 bits for a century.
  int64_t days = ((int64_t{now.year} - 2000) * 12 + (now.month - 1)) * 31 + (now.day - 1);
  return static_cast<uint32_t>(days * 86400 + now.hour * 3600 + now.minute * 60 + now.second);
}

UnpackResult UnpackBundles(Platform& platform, TLog& log) {
  return Unpacker(platform, log).Run();
}

BundleCheck CheckBundles(Platform& platform) {
  BundleCheck check;
  Listing listing = platform.ListDirectory(".");
  BundleListing bundles = ListBundles(platform, listing.entries);
  if (!CanReadArchives() && !bundles.bundles.empty()) {
    check.lines.push_back("This build cannot unpack: bundles are left for the tosser");
    return check;
  }
  for (const LeftEntry& left : bundles.left) {
    check.lines.push_back("Would leave " + EscapedName(left.name) + ": " + left.why);
  }
  if (bundles.bundles.empty()) return check;
  LoadedArchiveLibrary loaded = LoadArchiveLibrary(platform);
  if (!loaded.library) {
    check.noArchiveLibrary = true;
    check.lines.push_back("Unable to load " + loaded.why + ": bundles are left for the tosser (" +
                          loaded.status.reason + ")");
    return check;
  }
  MemoryBudget budget = MeasureMemoryBudget(platform);
  TakenNames names(listing.entries);
  uint32_t next = UnpackNameBase(platform.Now());
  int64_t held = 0;  // bytes of the packets the run would have put on the disk
  for (const std::string& name : bundles.bundles) {
    const std::string shown = EscapedName(name);
    BundleBytes b = ReadBundle(platform, name, budget);
    std::string why = !b.left.empty() ? b.left : b.refused;
    CheckSink sink(names, next);
    if (why.empty()) {
      BundleVerdict verdict =
          ReadBundleMembers(*loaded.library, {b.bytes->view(), static_cast<size_t>(b.info.size)},
                            DiskRoom(platform, held), sink);
      if (verdict.kind != BundleVerdict::Kind::kTaken) why = verdict.why;
    }
    if (!why.empty()) {
      check.lines.push_back("Would leave " + shown + ": " + why);
      continue;
    }
    check.lines.push_back("Would unpack " + shown + ":");
    check.lines.insert(check.lines.end(), sink.lines.begin(), sink.lines.end());
    for (HeldPacket& packet : sink.packets) {
      held += static_cast<int64_t>(packet.bytes.size());
      check.packets.push_back(std::move(packet));
    }
    check.unpacked.push_back(name);
  }
  return check;
}

}  // namespace mivra
