#include "sorting/unpack.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "sorting/archive_reader.h"
#include "sorting/bundle_members.h"
#include "sorting/bundle_names.h"
#include "sorting/intake.h"
#include "sorting/memory_budget.h"
#include "sorting/message_walk.h"
#include "sorting/packet_header.h"
#include "sorting/unpack_journal.h"
#include "sorting/unpack_log.h"
#include "sorting/writer.h"
#include "support/durable_file.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/remove_file.h"
#include "support/text.h"

namespace mivra {
namespace {

// A batch ends after this many bundles or bytes of packets: one journal and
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

// The name of the next packet unpacked, counting up from `next`: free, and
// its temporary name too; both are taken.
std::string NextPacketName(TakenNames& names, uint32_t& next) {
  std::string name = TakeFreeName(names, next);
  while (names.Taken(UnpackTemporary(name))) {
    ++next;
    name = TakeFreeName(names, next);
  }
  ++next;
  names.Take(UnpackTemporary(name));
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
  if (b.info.size > budget.room() / 2) {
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

// Writes each member to a temporary of its own; `flushedEach` counts the
// packets of the run flushed one by one, `unflushed` is set for one that
// the batch's flush of the file system has to take.
class TemporarySink final : public MemberSink {
 public:
  TemporarySink(Platform& platform, TakenNames& names, uint32_t& next,
                uint32_t permissions, int& flushedEach, bool& unflushed)
      : platform_(platform), names_(names), next_(next), permissions_(permissions),
        flushedEach_(flushedEach), unflushed_(unflushed) {}

  Status Begin() override {
    std::string temp = UnpackTemporary(NextPacketName(names_, next_));
    Opened<WritableFile> opened = platform_.CreateNew(temp, permissions_);
    if (!opened.file) return opened.status;
    file_ = std::move(opened.file);
    temps.push_back(std::move(temp));
    return Status::Ok();
  }
  Status Bytes(std::span<const uint8_t> bytes) override {
    return file_->Write(bytes.data(), bytes.size());
  }
  Status End() override {
    Status status;
    if (flushedEach_ < kFlushedEachUpTo) {
      ++flushedEach_;
      status = file_->Sync();
    } else {
      unflushed_ = true;
    }
    Status closed = file_->Close();
    file_.reset();
    return status.ok() ? closed : status;
  }
  // Removes every temporary of the bundle.
  void Discard() {
    file_.reset();
    for (const std::string& temp : temps) platform_.Unlink(temp);
    temps.clear();
  }

  std::vector<std::string> temps;

 private:
  Platform& platform_;
  TakenNames& names_;
  uint32_t& next_;
  uint32_t permissions_;
  int& flushedEach_;
  bool& unflushed_;
  std::unique_ptr<WritableFile> file_;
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
    // Only a journal a stopped run left changes the inbound before the
    // bundles are listed.
    if (std::any_of(listing.entries.begin(), listing.entries.end(),
                    [](const DirEntry& e) { return e.name == kJournalName; })) {
      if (!Recover(listing.entries)) return result_;
      listing = platform_.ListDirectory(".");
      if (!listing.status.ok()) return result_;
    }
    // Before the journal: what a stopped run unpacked without one stands
    // for nothing, its bundles are still there.
    for (const DirEntry& entry : listing.entries) {
      if (IsUnpackTemporary(entry.name) || entry.name == kJournalTemporary) {
        platform_.Unlink(entry.name);
      }
    }
    TakenNames names(listing.entries);
    BundleListing bundles = ListBundles(platform_, listing.entries);
    for (const LeftEntry& left : bundles.left) {
      log_.WriteLine(EscapedName(left.name) + kLeftForTosser + left.why, kLevelNormal);
    }
    MemoryBudget budget(std::min(platform_.FreeMemory(), platform_.AddressSpaceRoom()));
    uint32_t next = UnpackNameBase(platform_.Now());
    std::vector<JournalBundle> batch;
    int64_t batchBytes = 0;
    for (const std::string& name : bundles.bundles) {
      // Between two bundles: the safe point of a stop.
      if (platform_.StopRequested()) {
        result_.stopped = true;
        break;
      }
      if (std::optional<JournalBundle> taken = UnpackOne(name, names, next, budget)) {
        batchBytes += taken->seen.size;
        batch.push_back(std::move(*taken));
      }
      if (batch.size() >= kBatchBundles || batchBytes >= kBatchBytes) {
        Commit(batch, names);
        lines_.Flush();
        batch.clear();
        batchBytes = 0;
      }
    }
    if (!batch.empty()) Commit(batch, names);
    lines_.Flush();
    return result_;
  }

 private:
  std::optional<JournalBundle> UnpackOne(const std::string& name, TakenNames& names,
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
    TemporarySink sink(platform_, names, next, b.info.permissions | 0600, flushedEach_,
                       unflushed_);
    BundleVerdict verdict = ReadBundleMembers(
        {b.bytes->view(), static_cast<size_t>(b.info.size)}, DiskRoom(platform_), sink);
    switch (verdict.kind) {
      case BundleVerdict::Kind::kTaken:
        lines_.Taken(name);
        return JournalBundle{name, b.info, std::move(sink.temps)};
      case BundleVerdict::Kind::kUnknownFormat:
        lines_.Left(shown + kLeftForTosser + "no archive this build reads", kLevelNormal);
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

  // Makes the batch's temporaries stand for their bundles, then names them
  // and deletes the bundles.
  void Commit(std::vector<JournalBundle>& batch, TakenNames& names) {
    // The packets' bytes and names first, all of the batch at once.
    Status status;
    if (unflushed_) status = platform_.SyncFileSystem(".");
    unflushed_ = false;
    if (status.ok()) status = platform_.SyncDirectory(".");
    std::string what = "the unpacked packets";
    if (status.ok()) {
      what = kJournalName;
      status = WriteJournal(EncodeJournal(batch));
    }
    if (!status.ok()) {
      LogFailure(log_, "unable to write " + what, status);
      result_.writeFailed = true;
      for (const JournalBundle& b : batch) {
        for (const std::string& temp : b.temps) platform_.Unlink(temp);
      }
      return;
    }
    Finish(batch, names, /*recovering=*/false);
  }

  Status WriteJournal(const std::string& bytes) {
    platform_.Unlink(kJournalTemporary);  // left by a killed run
    return WriteFileDurably(platform_, kJournalTemporary, kJournalName, bytes);
  }

  // Gives the temporary its final name: the one it was made for, or the
  // next free one when another program has taken that meanwhile.
  Status GiveFinalName(const std::string& temp, TakenNames& names, std::string& name) {
    name = temp.substr(0, temp.size() - 4);  // without ".unp"
    uint32_t value = static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16));
    for (;;) {
      Status status = platform_.RenameNoReplace(temp, name);
      if (status.ok() || !platform_.Exists(name)) return status;
      // A run stopped between the two steps of a rename that cannot
      // replace left both names on the one file.
      std::optional<FileStat> mine = platform_.Stat(temp);
      std::optional<FileStat> there = platform_.Stat(name);
      if (mine && there && IsSameFile(*mine, *there) && (mine->device != 0 || mine->file != 0)) {
        return platform_.Unlink(temp);
      }
      ++value;
      name = TakeFreeName(names, value);
    }
  }

  // Names the packets of a committed batch and deletes its bundles; the
  // journal goes once all of that is done. What a stopped run already did
  // is found done.
  void Finish(const std::vector<JournalBundle>& batch, TakenNames& names, bool recovering) {
    bool complete = true;
    std::vector<std::vector<std::string>> finals(batch.size());
    std::vector<bool> named(batch.size(), true);
    for (size_t i = 0; i < batch.size(); ++i) {
      for (const std::string& temp : batch[i].temps) {
        if (!platform_.Exists(temp)) continue;  // named before a stop
        std::string name;
        if (Status status = GiveFinalName(temp, names, name); !status.ok()) {
          LogFailure(log_, "unable to write " + name, status);
          result_.writeFailed = true;
          named[i] = false;
          continue;
        }
        finals[i].push_back(name);
      }
    }
    if (Status status = platform_.SyncDirectory("."); !status.ok()) {
      // The names may not survive a crash: no bundle goes yet.
      LogFailure(log_, "unable to write the unpacked packets", status);
      result_.writeFailed = true;
      return;
    }
    // Each bundle goes only if its name still holds the file that was
    // read, and only that file (see RemoveFilesAsRead); one that a stopped
    // run had already moved aside is finished there.
    std::vector<FileToRemove> going;
    std::vector<size_t> which;
    std::vector<RemovalResult> results(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      const JournalBundle& b = batch[i];
      if (!named[i]) {
        complete = false;
        continue;
      }
      lines_.Unpacked(b.name, finals[i]);
      result_.unpacked.push_back(b.name);
      FileToRemove bundle{b.name, b.seen, "MIVRA-" + b.name + ".DEL"};
      if (recovering) {
        // A run that could not delete it put it back from its aside name,
        // which set its change time; the rest of its state still tells.
        std::optional<FileStat> now = platform_.Stat(b.name);
        if (now && IsUnchangedButRenamed(b.seen, *now)) bundle.read.changeNs = now->changeNs;
      }
      if (platform_.Exists(bundle.aside)) {
        results[i] = RemoveAsideFile(platform_, bundle);
      } else {
        going.push_back(std::move(bundle));
        which.push_back(i);
      }
    }
    std::vector<RemovalResult> removed = RemoveFilesAsRead(platform_, going);
    for (size_t k = 0; k < which.size(); ++k) results[which[k]] = std::move(removed[k]);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!named[i]) continue;
      const std::string shown = EscapedName(batch[i].name);
      switch (results[i].outcome) {
        case RemovalResult::Outcome::kDeleted:
          break;
        case RemovalResult::Outcome::kChanged:
          // What lies under the name now was not read: it stays.
          log_.WriteLine(shown + kChangedDuringRun, kLevelError);
          break;
        case RemovalResult::Outcome::kFailed:
          LogFailure(log_, shown + " can't be deleted", results[i].status);
          result_.notDeleted = true;
          complete = false;
          break;
      }
    }
    if (!platform_.SyncDirectory(".").ok()) complete = false;
    if (complete) platform_.Unlink(kJournalName);
  }

  // Finishes the batch of the journal a stopped run left (`entries` holds
  // it). False when the journal stays: it cannot be trusted, or its batch
  // could not be finished; no bundle is unpacked then.
  bool Recover(const std::vector<DirEntry>& entries) {
    std::optional<std::vector<JournalBundle>> batch;
    Opened<ReadableFile> opened = platform_.OpenRead(kJournalName);
    constexpr int64_t kJournalMost = int64_t{16} << 20;
    if (opened.file && opened.file->Info().size <= kJournalMost) {
      std::unique_ptr<FileBytes> bytes =
          opened.file->ReadRest(static_cast<size_t>(opened.file->Info().size));
      if (bytes) {
        batch = DecodeJournal({reinterpret_cast<const char*>(bytes->view()), bytes->size()});
      }
    }
    if (!batch) {
      log_.WriteLine(std::string(kJournalName) +
                         " is not a journal of this program: no bundle is unpacked "
                         "while it is there",
                     kLevelError);
      return false;
    }
    TakenNames names(entries);
    Finish(*batch, names, /*recovering=*/true);
    return !platform_.Exists(kJournalName);
  }

  Platform& platform_;
  TLog& log_;
  UnpackResult result_;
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
  MemoryBudget budget(std::min(platform.FreeMemory(), platform.AddressSpaceRoom()));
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
          ReadBundleMembers({b.bytes->view(), static_cast<size_t>(b.info.size)},
                            DiskRoom(platform, held), sink);
      if (verdict.kind == BundleVerdict::Kind::kUnknownFormat) {
        why = "no archive this build reads";
      } else if (verdict.kind != BundleVerdict::Kind::kTaken) {
        why = verdict.why;
      }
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
