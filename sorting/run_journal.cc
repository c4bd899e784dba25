#include "sorting/run_journal.h"

#include <map>
#include <memory>
#include <utility>

#include "sorting/consumed.h"
#include "sorting/packet_names.h"
#include "support/crc32.h"
#include "support/durable_file.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/remove_file.h"
#include "support/text.h"

namespace mivra {
namespace {

constexpr std::string_view kMark = "MVRAJNL\x1a";
constexpr uint32_t kVersion = 1;
constexpr size_t kHeadSize = kMark.size() + 12;  // mark, version, length, CRC
constexpr int64_t kLargestJournal = int64_t{256} << 20;
// Names a damaged journal may be set aside under.
constexpr int kSetAsideNames = 100;

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}
void PutStat(std::string& out, const FileStat& st) {
  PutU64(out, st.device);
  PutU64(out, st.file);
  PutU64(out, static_cast<uint64_t>(st.size));
  PutU64(out, static_cast<uint64_t>(st.mtimeNs));
  PutU64(out, static_cast<uint64_t>(st.changeNs));
}

uint32_t Checksum(std::string_view bytes) {
  return Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reads the numbers and names back; any read past the end spoils it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == bytes_.size(); }

  uint64_t Number(int width) {
    if (!ok_ || bytes_.size() - at_ < static_cast<size_t>(width)) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      v |= uint64_t{static_cast<uint8_t>(bytes_[at_ + static_cast<size_t>(i)])} << (8 * i);
    }
    at_ += static_cast<size_t>(width);
    return v;
  }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  uint64_t U64() { return Number(8); }
  std::string Text() {
    uint32_t n = U32();
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return {};
    }
    std::string text(bytes_.substr(at_, n));
    at_ += n;
    return text;
  }
  FileStat Stat() {
    FileStat st;
    st.isFile = true;
    st.device = U64();
    st.file = U64();
    st.size = static_cast<int64_t>(U64());
    st.mtimeNs = static_cast<int64_t>(U64());
    st.changeNs = static_cast<int64_t>(U64());
    return st;
  }
  // A count of records, each at least `least` bytes long: no more than
  // the bytes left can hold.
  uint32_t Count(size_t least) {
    uint32_t n = U32();
    if (ok_ && n > (bytes_.size() - at_) / least) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The whole journal file, or nothing with the reason (NotFound: none).
std::optional<std::string> ReadJournalFile(Platform& platform, Status* why) {
  Opened<ReadableFile> opened = platform.OpenRead(kRunJournal);
  if (!opened.file) {
    *why = opened.status;
    return std::nullopt;
  }
  // No run of this program writes one this large (a hundred bytes or so
  // a packet); a larger file is not its journal, and is not read whole.
  if (opened.file->Info().size > kLargestJournal) {
    *why = {-1, "it is too large to be a journal"};
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(opened.file->Info().size), '\0');
  int64_t got = opened.file->Read(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  if (got < 0) {
    *why = opened.file->ReadError();
    return std::nullopt;
  }
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

// Moves a journal that cannot be trusted out of the way of the next one.
void SetAside(Platform& platform, TLog& log, const Status& why) {
  std::string kept;
  for (int i = 0; i < kSetAsideNames && kept.empty(); ++i) {
    std::string name = std::string(kRunJournal) + ".BAD" + (i > 0 ? DecimalText(i) : "");
    if (platform.RenameNoReplace(kRunJournal, name).ok()) kept = name;
  }
  LogFailure(log,
             std::string(kRunJournal) + " is damaged or not this program's: it deletes nothing" +
                 (kept.empty() ? std::string() : "; kept as " + kept),
             why);
}

// Of the "*.PKT" files of the directory, the one with this state, if any:
// a new packet whose name another program took first got the next free
// name instead.
class RenamedPackets {
 public:
  explicit RenamedPackets(Platform& platform) : platform_(platform) {}
  bool Holds(const FileStat& written) {
    if (!listed_) {
      listed_ = true;
      for (const DirEntry& entry : platform_.ListDirectory(".").entries) {
        if (entry.kind != DirEntry::Kind::kFile || !EndsWithPkt(entry.name)) continue;
        if (std::optional<FileStat> st = platform_.Stat(entry.name)) {
          files_.emplace(std::make_pair(st->device, st->file), *st);
        }
      }
    }
    auto it = files_.find({written.device, written.file});
    return it != files_.end() && IsUnchangedButRenamed(written, it->second);
  }

 private:
  Platform& platform_;
  bool listed_ = false;
  std::map<std::pair<uint64_t, uint64_t>, FileStat> files_;
};

}  // namespace

std::string AsideName(size_t index) {
  return "MIVRA-" + HexText(static_cast<uint32_t>(index), 8) + ".DEL";
}

std::string EncodeRunJournal(const RunJournal& journal) {
  std::string body;
  PutU32(body, static_cast<uint32_t>(journal.inputs.size()));
  for (const RunJournalInput& in : journal.inputs) {
    PutText(body, in.name);
    PutText(body, in.aside);
    PutStat(body, in.read);
  }
  PutU32(body, static_cast<uint32_t>(journal.outputs.size()));
  for (const RunJournalOutput& out : journal.outputs) {
    PutText(body, out.name);
    PutStat(body, out.written);
    PutU32(body, static_cast<uint32_t>(out.inputs.size()));
    for (uint32_t i : out.inputs) PutU32(body, i);
  }
  std::string bytes(kMark);
  PutU32(bytes, kVersion);
  PutU32(bytes, static_cast<uint32_t>(body.size()));
  PutU32(bytes, Checksum(body));
  return bytes + body;
}

std::optional<RunJournal> DecodeRunJournal(std::string_view bytes) {
  if (bytes.size() < kHeadSize || bytes.substr(0, kMark.size()) != kMark) return std::nullopt;
  Reader head(bytes.substr(kMark.size(), 12));
  uint32_t version = head.U32();
  uint32_t length = head.U32();
  uint32_t crc = head.U32();
  std::string_view body = bytes.substr(kHeadSize);
  if (version != kVersion || length != body.size() || crc != Checksum(body)) {
    return std::nullopt;
  }
  constexpr size_t kStatBytes = 40;
  Reader r(body);
  RunJournal journal;
  journal.inputs.resize(r.Count(8 + kStatBytes));
  for (RunJournalInput& in : journal.inputs) {
    in.name = r.Text();
    in.aside = r.Text();
    in.read = r.Stat();
  }
  journal.outputs.resize(r.Count(4 + kStatBytes + 4));
  for (RunJournalOutput& out : journal.outputs) {
    out.name = r.Text();
    out.written = r.Stat();
    out.inputs.resize(r.Count(4));
    for (uint32_t& i : out.inputs) {
      i = r.U32();
      if (i >= journal.inputs.size()) return std::nullopt;
    }
  }
  if (!r.ok() || !r.AtEnd()) return std::nullopt;
  return journal;
}

Status WriteRunJournal(Platform& platform, const RunJournal& journal) {
  return WriteFileDurably(platform, kRunJournalTemp, kRunJournal,
                          EncodeRunJournal(journal));
}

void RemoveRunJournal(Platform& platform) { platform.Unlink(kRunJournal); }

Recovery FinishInterruptedRun(Platform& platform, TLog& log) {
  Recovery recovery;
  Status why;
  std::optional<std::string> bytes = ReadJournalFile(platform, &why);
  if (!bytes) {
    if (!NotFound(why)) SetAside(platform, log, why);
    return recovery;
  }
  std::optional<RunJournal> journal = DecodeRunJournal(*bytes);
  if (!journal) {
    SetAside(platform, log, Status::Ok());
    return recovery;
  }
  // The new packets' names must be on the disk before their inputs go.
  if (Status status = platform.SyncDirectory("."); !status.ok()) {
    LogFailure(log, "unable to flush the inbound: the packets of an interrupted run stay", status);
    recovery.stop = true;
    return recovery;
  }

  RenamedPackets renamed(platform);
  std::vector<char> done(journal->inputs.size(), 0);
  for (const RunJournalOutput& out : journal->outputs) {
    std::optional<FileStat> now = platform.Stat(out.name);
    bool complete = (now && IsUnchangedButRenamed(out.written, *now)) ||
                    renamed.Holds(out.written);
    if (!complete) continue;  // never named: its inputs stay for this run
    for (uint32_t i : out.inputs) done[i] = 1;
  }
  // A file already under its private name was stopped between the move
  // and the delete; the others are deleted as the run would have.
  std::vector<FileToRemove> aside, named;
  for (size_t i = 0; i < done.size(); ++i) {
    if (done[i] == 0) continue;
    const RunJournalInput& in = journal->inputs[i];
    (platform.Exists(in.aside) ? aside : named).push_back({in.name, in.read, in.aside});
  }
  for (const FileToRemove& file : aside) {
    if (!LogRemoval(log, file.name, RemoveAsideFile(platform, file))) {
      recovery.allDeleted = false;
    }
  }
  std::vector<RemovalResult> results = RemoveFilesAsRead(platform, named);
  for (size_t k = 0; k < named.size(); ++k) {
    if (!LogRemoval(log, named[k].name, results[k])) recovery.allDeleted = false;
  }
  RemoveRunJournal(platform);
  return recovery;
}

}  // namespace mivra
