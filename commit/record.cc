/*
 * Turns a commit record into bytes and back, checking every field on the way back. EncodeRecord
 * builds a little-endian body with the Put helpers, then puts a head in front: a mark, a version,
 * and the body's length and CRC-32. DecodeRecord checks the head first. It then walks the body
 * with a Reader whose failure flag stays set, so one bad field spoils every later read and the
 * partly read record is emptied. Names are checked with IsPlainName and the NameShapes functions.
 * ReadSmallFile reads a whole file up to a size limit.
 */
#include "commit/record.h"

#include "support/crc32.h"

namespace mivra {
namespace {

constexpr std::string_view kMark = "MIVRAREC";
constexpr uint32_t kVersion = 1;
// The 8-byte mark plus three 4-byte numbers make a 20-byte head.
constexpr size_t kHeadSize = kMark.size() + 12;  // mark, version, length, CRC
// Five 8-byte numbers, in the order PutStat writes them: device, file, size, modification time and
// change time.
constexpr size_t kStatBytes = 40;
constexpr size_t kLongestName = 255;

// Least significant byte first; put together on the stack and appended at
// once, since a record names every input of a batch (thousands of small
// packets).
template <int kWidth>
void PutNumber(std::string& out, uint64_t v) {
  char bytes[kWidth];
  // For example, v = 0x0102 with width 4 gives the bytes 02 01 00 00.
  for (int i = 0; i < kWidth; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, kWidth);
}
void PutU32(std::string& out, uint32_t v) { PutNumber<4>(out, v); }
void PutU64(std::string& out, uint64_t v) { PutNumber<8>(out, v); }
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
  void Spoil() { ok_ = false; }

  uint64_t Number(int width) {
    // at_ never passes the size, so the subtraction cannot wrap; once spoiled, every later read
    // returns 0 and nothing advances.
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
    // A length larger than the bytes left spoils the reader instead of reading past the end.
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return {};
    }
    std::string text(bytes_.substr(at_, n));
    at_ += n;
    return text;
  }
  // An identity: every part of it there (a file known by number, times
  // and size that a file can have).
  FileStat Stat() {
    FileStat st;
    st.isFile = true;
    st.device = U64();
    st.file = U64();
    st.size = static_cast<int64_t>(U64());
    st.mtimeNs = static_cast<int64_t>(U64());
    st.changeNs = static_cast<int64_t>(U64());
    // A zero device and zero file together, a negative size, or a zero time means the identity is
    // not whole.
    if ((st.device == 0 && st.file == 0) || st.size < 0 || st.mtimeNs == 0 || st.changeNs == 0) {
      ok_ = false;
    }
    return st;
  }
  // A count of records, each at least `least` bytes long: no more than
  // the bytes left can hold.
  uint32_t Count(size_t least) {
    uint32_t n = U32();
    // Dividing the bytes left by the smallest entry bounds the count before any resize. With 100
    // bytes left and least 48, at most 2 entries pass, so a large count cannot force a huge
    // allocation.
    if (ok_ && n > (bytes_.size() - at_) / least) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

bool IsInputName(const NameShapes& shapes, WorkKind kind, const std::string& name) {
  if (!IsPlainName(name)) return false;
  return kind == WorkKind::kSort ? shapes.packet(name) : shapes.bundle(name);
}

}  // namespace

bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > kLongestName || name == "." || name == "..") return false;
  for (char c : name) {
    // Either separator, a drive colon or a control character each make the name more than one
    // plain entry.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string EncodeRecord(const CommitRecord& record) {
  std::string body;
  // Body order: the kind, then the inputs (names, identity), then the outputs (name, identity,
  // input indexes). DecodeRecord reads the fields in this same order.
  PutU32(body, static_cast<uint32_t>(record.kind));
  PutU32(body, static_cast<uint32_t>(record.inputs.size()));
  for (const RecordInput& in : record.inputs) {
    PutU32(body, static_cast<uint32_t>(in.names.size()));
    for (const std::string& name : in.names) PutText(body, name);
    PutStat(body, in.read);
  }
  PutU32(body, static_cast<uint32_t>(record.outputs.size()));
  for (const RecordOutput& out : record.outputs) {
    PutText(body, out.name);
    PutStat(body, out.written);
    PutU32(body, static_cast<uint32_t>(out.inputs.size()));
    for (uint32_t i : out.inputs) PutU32(body, i);
  }
  // The CRC covers only the body, so DecodeRecord checks the version on its own.
  std::string bytes(kMark);
  PutU32(bytes, kVersion);
  PutU32(bytes, static_cast<uint32_t>(body.size()));
  PutU32(bytes, Checksum(body));
  return bytes + body;
}

DecodedRecord DecodeRecord(std::string_view bytes, const NameShapes& shapes) {
  DecodedRecord decoded;
  if (bytes.size() < kHeadSize || bytes.substr(0, kMark.size()) != kMark) {
    decoded.why = "it is not a record of this program";
    return decoded;
  }
  Reader head(bytes.substr(kMark.size(), 12));
  uint32_t version = head.U32();
  uint32_t length = head.U32();
  uint32_t crc = head.U32();
  std::string_view body = bytes.substr(kHeadSize);
  // Length and CRC are checked before the version, so a damaged record is told apart from one of
  // another version.
  if (length != body.size() || crc != Checksum(body)) {
    decoded.why = "it is cut short or damaged";
    return decoded;
  }
  if (version != kVersion) {
    decoded.verdict = DecodedRecord::Verdict::kOtherVersion;
    decoded.why = "it was written by another version (" + std::to_string(version) + ")";
    return decoded;
  }
  Reader r(body);
  CommitRecord& record = decoded.record;
  uint32_t kind = r.U32();
  if (kind != static_cast<uint32_t>(WorkKind::kSort) &&
      kind != static_cast<uint32_t>(WorkKind::kUnpack)) {
    // An unknown kind spoils the reader, but decoding runs to the end and its result is thrown
    // away below.
    r.Spoil();
  }
  record.kind = static_cast<WorkKind>(kind);
  // Each input holds at least a name count, one name length and an identity: 48 bytes.
  record.inputs.resize(r.Count(4 + 4 + kStatBytes));
  for (RecordInput& in : record.inputs) {
    in.names.resize(r.Count(4));
    if (in.names.empty()) r.Spoil();
    for (std::string& name : in.names) {
      name = r.Text();
      if (!IsInputName(shapes, record.kind, name)) r.Spoil();
    }
    in.read = r.Stat();
  }
  // Each output holds at least a name length, an identity and an index count: 48 bytes.
  record.outputs.resize(r.Count(4 + kStatBytes + 4));
  for (RecordOutput& out : record.outputs) {
    out.name = r.Text();
    if (!IsPlainName(out.name) || !shapes.newPacket(out.name)) r.Spoil();
    out.written = r.Stat();
    out.inputs.resize(r.Count(4));
    for (uint32_t& i : out.inputs) {
      i = r.U32();
      // Indexes are checked against the input count read earlier, since inputs come before outputs
      // in the body.
      if (i >= record.inputs.size()) r.Spoil();
    }
  }
  // Bytes left over after the last output also reject the record.
  if (!r.ok() || !r.AtEnd()) {
    decoded.why = "it holds what no run writes";
    record = {};
    return decoded;
  }
  decoded.verdict = DecodedRecord::Verdict::kGood;
  return decoded;
}

std::optional<std::string> ReadSmallFile(Platform& platform, const std::string& path,
                                         int64_t most, Status* why) {
  Opened<ReadableFile> opened = platform.OpenRead(path);
  if (!opened.file) {
    *why = opened.status;
    return std::nullopt;
  }
  // The size is checked before the buffer is allocated, so a file over `most` never gets one.
  if (opened.file->Info().size > most) {
    *why = ProgramError("it is too large");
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

}  // namespace mivra
