/*
 * Decides from the raw bytes whether a ZIP archive is whole. It scans back for the end record,
 * rejects archives split over several files, and follows a Zip64 locator when there is one. It
 * then checks that the central directory fills the space right before the end records and parses
 * its entries, including the Zip64 extra field. Finally it sorts the members by local header
 * offset and walks them from offset 0, requiring each header, data span and descriptor to abut the
 * next and to end exactly at the directory. The first problem found is returned as damage text;
 * otherwise the member count is returned.
 */
#include "unpacking/zip_layout.h"

#include <algorithm>
#include <vector>

#include "support/text.h"

namespace mivra {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
// These are the fixed parts of each record, before its variable-length names, extras and comments.
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr uint16_t kDataDescriptorFlag = 1 << 3;
constexpr uint16_t kZip64ExtraId = 0x0001;

// Little-endian fields, read only where the caller made sure they lie
// within the bytes.
uint64_t Field(std::span<const uint8_t> bytes, size_t at, size_t width) {
  uint64_t value = 0;
  // Goes from the highest byte down, so the bytes 50 4B 03 04 give 0x04034B50, the local
  // signature.
  for (size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}
uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(Field(b, at, 4));
}
uint16_t U16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(Field(b, at, 2));
}

std::string At(uint64_t offset) {
  return " at offset " + DecimalText(static_cast<int64_t>(offset));
}

std::string CutOrDamaged(uint64_t offset, const std::string& what) {
  return "it is cut short or damaged" + At(offset) + ": " + what;
}

// A member as its central directory entry gives it.
struct Entry {
  uint64_t local = 0;       // where its local header begins
  uint64_t compressed = 0;  // its bytes in the archive
  uint32_t crc = 0;
  uint16_t flags = 0;
  std::span<const uint8_t> name;
};

// The central directory's fields that do not fit their 32-bit places are
// in its Zip64 extra field, in a fixed order, each only if its place says
// so.
bool ReadZip64Extra(std::span<const uint8_t> extra, bool size, bool compressed,
                    bool local, Entry& e) {
  size_t at = 0;
  // Walks the id, length and data fields of the extra block. Fields with other ids are skipped,
  // and trailing bytes too few for a field header are ignored.
  while (at + 4 <= extra.size()) {
    uint16_t id = U16(extra, at);
    size_t length = U16(extra, at + 2);
    at += 4;
    if (at + length > extra.size()) return false;
    if (id == kZip64ExtraId) {
      std::span<const uint8_t> field = extra.subspan(at, length);
      size_t next = 0;
      auto take = [&](uint64_t* into) {
        if (next + 8 > field.size()) return false;
        if (into != nullptr) *into = Field(field, next, 8);
        next += 8;
        return true;
      };
      // The values come in a fixed order: uncompressed size, compressed size, local header offset.
      // Each is present only when its 32-bit place held 0xFFFFFFFF. The uncompressed size is
      // stepped over but kept nowhere.
      return (!size || take(nullptr)) && (!compressed || take(&e.compressed)) &&
             (!local || take(&e.local));
    }
    at += length;
  }
  // With no Zip64 field, the entry passes only if none of its places asked for one.
  return !size && !compressed && !local;
}

}  // namespace

bool StartsAsZip(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 &&
         (U32(bytes, 0) == kLocalSignature || U32(bytes, 0) == kEndSignature);
}

ZipLayout CheckZipLayout(std::span<const uint8_t> bytes) {
  ZipLayout layout;
  const size_t size = bytes.size();
  // The end record ends the file: its comment runs to the last byte.
  size_t end = SIZE_MAX;
  if (size >= kEndSize) {
    // A comment holds at most 0xFFFF bytes, so the end record lies no further back than that. For
    // a file of size 100, the scan tries offsets 78 down to 0.
    size_t lowest = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
    // Scanning downward, the first match is the highest offset whose comment length reaches
    // exactly the last byte.
    for (size_t at = size - kEndSize + 1; at-- > lowest;) {
      if (U32(bytes, at) == kEndSignature &&
          at + kEndSize + U16(bytes, at + 20) == size) {
        end = at;
        break;
      }
    }
  }
  if (end == SIZE_MAX) {
    layout.damage = CutOrDamaged(size, "its end record is missing");
    return layout;
  }
  // The disk numbers at +4 and +6 must be zero, and this disk's entry count at +8 must equal the
  // total at +10.
  if (U16(bytes, end + 4) != 0 || U16(bytes, end + 6) != 0 ||
      U16(bytes, end + 8) != U16(bytes, end + 10)) {
    layout.damage = "it is one part of an archive split over several files";
    return layout;
  }
  uint64_t count = U16(bytes, end + 10);
  uint64_t directorySize = U32(bytes, end + 12);
  uint64_t directory = U32(bytes, end + 16);
  uint64_t directoryEnd = end;
  // An archive too large for the end record's fields has Zip64 end records
  // before it, the locator right before the end record.
  if (end >= kEnd64LocatorSize &&
      U32(bytes, end - kEnd64LocatorSize) == kEnd64LocatorSignature) {
    size_t locator = end - kEnd64LocatorSize;
    uint64_t record = Field(bytes, locator + 8, 8);
    // The checks run in an order that keeps every read within the bytes. First the record must lie
    // before the locator with room for its 56 bytes. Its size field counts what follows its first
    // 12 bytes, so the record must end exactly at the locator.
    if (record > locator || locator - record < kEnd64Size ||
        U32(bytes, static_cast<size_t>(record)) != kEnd64Signature ||
        record + 12 + Field(bytes, static_cast<size_t>(record) + 4, 8) !=
            locator) {
      layout.damage = CutOrDamaged(locator, "its Zip64 end record is missing");
      return layout;
    }
    size_t r = static_cast<size_t>(record);
    if (U32(bytes, r + 16) != 0 || U32(bytes, r + 20) != 0 ||
        Field(bytes, r + 24, 8) != Field(bytes, r + 32, 8)) {
      layout.damage = "it is one part of an archive split over several files";
      return layout;
    }
    count = Field(bytes, r + 32, 8);
    directorySize = Field(bytes, r + 40, 8);
    directory = Field(bytes, r + 48, 8);
    // From here on, the central directory must end where the Zip64 record starts, not at the end
    // record.
    directoryEnd = record;
  }
  // No bytes may lie between the directory and the end records. A directory at 1000 that is 200
  // bytes long must end at 1200.
  if (directory > directoryEnd || directoryEnd - directory != directorySize) {
    layout.damage = CutOrDamaged(directoryEnd,
                                 "its central directory is not where its end "
                                 "record says");
    return layout;
  }

  std::vector<Entry> entries;
  size_t at = static_cast<size_t>(directory);
  while (at < directoryEnd) {
    if (directoryEnd - at < kCentralSize ||
        U32(bytes, at) != kCentralSignature) {
      layout.damage = CutOrDamaged(at, "its central directory is damaged");
      return layout;
    }
    size_t nameLength = U16(bytes, at + 28);
    size_t extraLength = U16(bytes, at + 30);
    // The three lengths are 16-bit, so their sum cannot overflow; the whole entry must still fit
    // before directoryEnd.
    size_t entrySize =
        kCentralSize + nameLength + extraLength + U16(bytes, at + 32);
    if (directoryEnd - at < entrySize) {
      layout.damage = CutOrDamaged(at, "its central directory is damaged");
      return layout;
    }
    Entry e;
    e.flags = U16(bytes, at + 8);
    e.crc = U32(bytes, at + 16);
    e.compressed = U32(bytes, at + 20);
    e.local = U32(bytes, at + 42);
    e.name = bytes.subspan(at + kCentralSize, nameLength);
    if (!ReadZip64Extra(
            bytes.subspan(at + kCentralSize + nameLength, extraLength),
            U32(bytes, at + 24) == 0xFFFFFFFF, e.compressed == 0xFFFFFFFF,
            e.local == 0xFFFFFFFF, e)) {
      layout.damage = CutOrDamaged(at, "its central directory is damaged");
      return layout;
    }
    entries.push_back(e);
    at += entrySize;
  }
  if (entries.size() != count) {
    layout.damage = "its central directory lists " +
                    DecimalText(static_cast<int64_t>(entries.size())) +
                    " members, its end record " +
                    DecimalText(static_cast<int64_t>(count));
    return layout;
  }

  // The members, in the order they lie, fill the archive up to the central
  // directory: a member missing from it leaves a gap, one listed twice or
  // pointing into another overlaps.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.local < b.local; });
  // Because the walk starts at offset 0, the first member must begin the file, and any bytes
  // before it count as a gap.
  uint64_t next = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.local < next) {
      layout.damage = "its members overlap";
      return layout;
    }
    if (e.local > next) break;  // a gap: told below
    if (e.local > directory || directory - e.local < kLocalSize ||
        U32(bytes, static_cast<size_t>(e.local)) != kLocalSignature) {
      layout.damage = CutOrDamaged(
          e.local, "a member of its central directory is not there");
      return layout;
    }
    size_t local = static_cast<size_t>(e.local);
    uint64_t header =
        kLocalSize + U16(bytes, local + 26) + U16(bytes, local + 28);
    // Within the bytes before the central directory, as the check above
    // made sure for the header.
    size_t nameRoom = static_cast<size_t>(directory - e.local - kLocalSize);
    // The local name is cut to the room before the directory. A length that reaches past it reads
    // no further, and the shorter name then fails to equal the central one.
    std::span<const uint8_t> name = bytes.subspan(
        local + kLocalSize, std::min<size_t>(U16(bytes, local + 26), nameRoom));
    uint32_t localCompressed = U32(bytes, local + 18);
    // A data descriptor or a Zip64 marker leaves the local size open, so only a plain size is
    // compared.
    bool sizesAgree = (e.flags & kDataDescriptorFlag) != 0 ||
                      localCompressed == 0xFFFFFFFF ||
                      localCompressed == e.compressed;
    if (!std::equal(name.begin(), name.end(), e.name.begin(), e.name.end()) ||
        !sizesAgree) {
      layout.damage = CutOrDamaged(
          e.local, "a member and its central directory entry disagree");
      return layout;
    }
    // Written as subtractions so that a huge compressed size cannot wrap the sum.
    if (directory - e.local < header ||
        directory - e.local - header < e.compressed) {
      layout.damage =
          CutOrDamaged(e.local, "a member runs into its central directory");
      return layout;
    }
    uint64_t dataEnd = e.local + header + e.compressed;
    next = dataEnd;
    if ((e.flags & kDataDescriptorFlag) != 0) {
      // The descriptor behind the bytes: its signature is optional, its
      // sizes take 4 or, in a Zip64 archive, 8 bytes each.
      uint64_t following =
          i + 1 < entries.size() ? entries[i + 1].local : directory;
      if (following < dataEnd) {
        layout.damage = "its members overlap";
        return layout;
      }
      if (following > directory) break;  // a gap: told below
      uint64_t gap = following - dataEnd;
      size_t d = static_cast<size_t>(dataEnd);
      // After the data lies the descriptor: the CRC plus two sizes of 4 or 8 bytes each, 12 or 20
      // bytes in all, after an optional 4-byte signature. A signed Zip64 descriptor thus leaves a
      // gap of 24. Only the CRC is compared.
      bool signed_ = gap >= 4 && U32(bytes, d) == kDescriptorSignature;
      uint64_t sizes = gap - (signed_ ? 4 : 0);
      if ((sizes != 12 && sizes != 20) ||
          U32(bytes, d + (signed_ ? 4 : 0)) != e.crc) {
        layout.damage =
            CutOrDamaged(dataEnd, "a member's data descriptor is damaged");
        return layout;
      }
      // The descriptor accounts for every byte up to the following member or the directory.
      next = following;
    }
  }
  // This catches a gap found during the walk, and a last member that ends short of the directory.
  if (next != directory) {
    layout.damage =
        CutOrDamaged(next, "its central directory leaves out a member");
    return layout;
  }
  layout.members = static_cast<int64_t>(entries.size());
  return layout;
}

}  // namespace mivra
