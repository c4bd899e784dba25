#include "commit/recovery.h"

#include <optional>
#include <string>
#include <vector>

#include "commit/private_dir.h"
#include "commit/take_away.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/text.h"

namespace mivra {
namespace {

// No run writes a record this large (about a hundred bytes a packet).
constexpr int64_t kLargestRecord = int64_t{256} << 20;
constexpr uint32_t kSetAsideTries = 1000;

class Finisher {
 public:
  Finisher(Platform& platform, TLog& log, const std::string& dir, const OnUnpacked& onUnpacked)
      : platform_(platform), log_(log), dir_(dir), onUnpacked_(onUnpacked) {}

  Recovery Run(const NameShapes& shapes) {
    Listing listing = platform_.ListDirectory(dir_);
    if (!listing.status.ok()) return Stop("unable to list " + EscapedName(dir_), listing.status);
    bool hasRecord = false;
    for (const DirEntry& entry : listing.entries) {
      if (entry.name == kRecordName) hasRecord = true;
      if (entry.name == kRecordTemporary) platform_.Unlink(Path(entry.name));
    }
    if (hasRecord && !FinishRecord(shapes)) return result_;
    // What no record names stands for nothing: temporaries go, files
    // moved aside go back.
    listing = platform_.ListDirectory(dir_);
    for (const DirEntry& entry : listing.entries) {
      std::string name = InboundNameOf(entry.name);
      if (name.empty() || entry.kind != DirEntry::Kind::kFile || entry.link) continue;
      if (IsOutputTemporary(entry.name)) {
        platform_.Unlink(Path(entry.name));
      } else if (!GoBack(entry.name, name)) {
        return result_;
      }
    }
    platform_.RemoveDirectory(dir_);
    return result_;
  }

 private:
  std::string Path(std::string_view name) const { return PathIn(dir_, name); }

  Recovery Stop(const std::string& text, const Status& why) {
    LogFailure(log_, text, why);
    result_.stop = true;
    return result_;
  }

  // Gives a file that lies aside its inbound name back; false when the
  // recovery must end.
  bool GoBack(const std::string& privateName, const std::string& name) {
    PutBackResult back = PutBack(platform_, Path(privateName), name);
    if (!back.status.ok()) {
      Stop("unable to put " + EscapedName(name) + " back into the inbound", back.status);
      return false;
    }
    if (!back.keptAs.empty()) {
      log_.WriteLine(EscapedName(name) + " is kept as " + EscapedName(back.keptAs), kLevelError);
    }
    return true;
  }

  // Sets the directory of a record that cannot be trusted aside, out of
  // the way of every later run.
  void SetAside(const std::string& why) {
    std::string kept;
    for (uint32_t i = 0; i < kSetAsideTries && kept.empty(); ++i) {
      std::string name = "MIVRA-" + HexName(i, ".BAD");
      // Never over anything: a name a link took is passed by. A directory
      // cannot be linked, so where the file system refuses to rename
      // without replacing, a plain rename to the name found free does.
      if (platform_.Exists(name)) continue;
      Status status = platform_.RenameNoReplace(dir_, name);
      if (!status.ok() && !platform_.Exists(name)) status = platform_.Rename(dir_, name);
      if (status.ok()) kept = name;
    }
    log_.WriteLine(EscapedName(Path(kRecordName)) + " can't be trusted (" + why +
                       "): nothing is taken in this run" +
                       (kept.empty() ? std::string() : "; its directory is kept as " + kept),
                   kLevelError);
    result_.stop = true;
  }

  bool FinishRecord(const NameShapes& shapes) {
    const std::string recordPath = Path(kRecordName);
    Status why;
    std::optional<std::string> bytes = ReadSmallFile(platform_, recordPath, kLargestRecord, &why);
    if (!bytes) {
      if (LastingFailure(why)) {
        Stop("unable to read " + EscapedName(recordPath), why);
      } else {
        SetAside(why.reason);
      }
      return false;
    }
    DecodedRecord decoded = DecodeRecord(*bytes, shapes);
    if (decoded.verdict == DecodedRecord::Verdict::kOtherVersion) {
      log_.WriteLine(EscapedName(recordPath) + " can't be read (" + decoded.why +
                         "): nothing is taken while it is there",
                     kLevelError);
      result_.stop = true;
      return false;
    }
    if (decoded.verdict == DecodedRecord::Verdict::kDamaged) {
      SetAside(decoded.why);
      return false;
    }
    return Apply(decoded.record);
  }

 public:
  // Rolls the work of a record forward; false when it stays.
  bool Apply(const CommitRecord& record) {
    const std::string recordPath = Path(kRecordName);
    // Each new packet still under its temporary name gets its name.
    std::vector<char> done(record.outputs.size(), 1);
    std::vector<std::vector<std::string>> finals(record.inputs.size());
    for (size_t o = 0; o < record.outputs.size(); ++o) {
      const RecordOutput& out = record.outputs[o];
      const std::string temp = OutputTemporary(out.name);
      std::optional<FileStat> now = platform_.Stat(Path(temp));
      std::string final = out.name;
      if (now) {
        if (!IsUnchangedButRenamed(out.written, *now)) done[o] = 0;  // not what was written
        PutBackResult named = PutBack(platform_, Path(temp), out.name);
        if (!named.status.ok()) {
          Stop("unable to write " + EscapedName(out.name), named.status);
          return false;
        }
        if (!named.keptAs.empty()) final = named.keptAs;
      }
      for (uint32_t i : out.inputs) finals[i].push_back(final);
    }
    // The names must be on the disk before their inputs go.
    if (Status status = platform_.SyncDirectory("."); !status.ok()) {
      Stop("unable to flush the inbound: the inputs of a stopped run stay", status);
      return false;
    }
    std::vector<char> inputDone(record.inputs.size(), 1);
    bool keep = false;  // an input aside could not be deleted: the record stays
    for (size_t o = 0; o < record.outputs.size(); ++o) {
      if (done[o] == 0) {
        for (uint32_t i : record.outputs[o].inputs) inputDone[i] = 0;
      }
    }
    if (record.kind == WorkKind::kUnpack && onUnpacked_) {
      for (size_t i = 0; i < record.inputs.size(); ++i) {
        if (inputDone[i] != 0) onUnpacked_(record.inputs[i].names.front(), finals[i]);
      }
    }
    for (size_t i = 0; i < record.inputs.size(); ++i) {
      const RecordInput& in = record.inputs[i];
      if (inputDone[i] == 0) continue;  // goes back with the sweep
      RemovalResult removed = RemoveAsRead(platform_, dir_, {in.names, in.read});
      if (removed.outcome == RemovalResult::Outcome::kFailed && LastingFailure(removed.status)) {
        Stop(EscapedName(in.names.front()) + " can't be deleted", removed.status);
        result_.allDeleted = false;
        return false;
      }
      keep = keep || removed.stillAside;
      if (!LogRemoval(log_, in.names.front(), removed)) result_.allDeleted = false;
    }
    if (keep) return false;
    if (Status status = platform_.Unlink(recordPath); !status.ok() && !NotFound(status)) {
      Stop("unable to delete " + EscapedName(recordPath), status);
      return false;
    }
    return true;
  }

  const Recovery& result() const { return result_; }

 private:
  Platform& platform_;
  TLog& log_;
  const std::string dir_;
  const OnUnpacked& onUnpacked_;
  Recovery result_;
};

}  // namespace

Recovery FinishRecord(Platform& platform, TLog& log, const std::string& dir,
                      const CommitRecord& record, const OnUnpacked& onUnpacked) {
  Finisher finisher(platform, log, dir, onUnpacked);
  finisher.Apply(record);
  return finisher.result();
}

Recovery FinishStoppedRuns(Platform& platform, TLog& log, const NameShapes& shapes,
                           const OnUnpacked& onUnpacked) {
  Recovery recovery;
  for (const std::string& dir : FindPrivateDirs(platform)) {
    Recovery one = Finisher(platform, log, dir, onUnpacked).Run(shapes);
    recovery.allDeleted = recovery.allDeleted && one.allDeleted;
    if (one.stop) {
      recovery.stop = true;
      break;
    }
  }
  return recovery;
}

}  // namespace mivra
