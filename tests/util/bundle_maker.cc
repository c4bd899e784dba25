/*
 * Builds test archives in two ways. MakeZip writes stored ZIP members byte by byte, so a test can
 * plant flaws no archiver writes: a wrong CRC, a false size, a shared header offset or chosen flag
 * bits. RunArchiver and ZipIntoBundles instead run an installed archiver through the shell on
 * files laid out in a scratch directory. MakeZip appends each member's local header and data to
 * the output while collecting its central entry separately, then appends the central directory and
 * the end record that points back at it. HaveArchiver lets a test check for the program before
 * relying on RunArchiver.
 */
#include "tests/util/bundle_maker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/crc32.h"
#include "tests/util/temp_dir.h"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;

// Writes the low 16 bits of v little-endian, low byte first, so 0x1234 gives 0x34 then 0x12; any
// higher bits are dropped.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

// Writes 32 bits little-endian as two 16-bit halves, low half first, which is how ZIP fields are
// laid out.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

}  // namespace

// Writes the local header fields in ZIP order: signature, version needed, flags, method 0
// (stored), zero time and date, CRC, size twice (compressed equals uncompressed when stored), name
// length and no extra field. The data follows in full even when size is a declared, false figure.
std::string LocalHeader(const ZipMember& m, uint32_t crc, uint32_t size) {
  // Version 2.0, no compression, no time.
  std::string out;
  Put32(out, 0x04034b50);
  Put16(out, 20);
  Put16(out, m.flags);
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, crc);
  Put32(out, size);
  Put32(out, size);
  Put16(out, static_cast<uint32_t>(m.name.size()));
  Put16(out, 0);
  return out + m.name + m.data;
}

std::string MakeZip(const std::vector<ZipMember>& members) {
  std::string out;
  std::string central;
  for (const ZipMember& m : members) {
    // The CRC is always taken over the real data; badCrc and declaredSize only change what the
    // headers claim.
    uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(m.data.data()), m.data.size());
    // Flipping bits makes the CRC wrong for the data, while the local and central copies still
    // agree with each other.
    if (m.badCrc) crc ^= 0x5a5a5a5a;
    // A declaredSize of 0 or more goes into both headers in place of the real length, so the
    // headers can claim 100 bytes for a 5-byte member.
    auto size = static_cast<uint32_t>(m.declaredSize >= 0 ? m.declaredSize
                                                          : static_cast<int64_t>(m.data.size()));
    // With headerAt set, no local header is written and the central entry points at that offset,
    // for example 0 for the first member's header.
    auto at = static_cast<uint32_t>(m.headerAt >= 0 ? m.headerAt
                                                   : static_cast<int64_t>(out.size()));
    if (m.headerAt < 0) out += LocalHeader(m, crc, size);
    Put32(central, 0x02014b50);
    Put16(central, 0x0300 | 20);  // made on Unix: the mode below counts
    Put16(central, 20);
    Put16(central, m.flags);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, size);
    Put16(central, static_cast<uint32_t>(m.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    // The mode goes in the upper half of the external attributes field.
    Put32(central, m.unixMode << 16);
    Put32(central, at);
    central += m.name;
  }
  // The central directory starts right after the last local member; the end record below stores
  // this offset and the directory's size.
  auto centralAt = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size()));
  Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralAt);
  Put16(out, 0);
  return out;
}

bool RunArchiver(const std::string& command, const fs::path& archive,
                 const std::vector<ArchiveFile>& files) {
  // The scratch directory sits in the parent of the archive's directory and is named after the
  // archive: for /t/in/a.zip it is /t/scratch-a.zip.
  fs::path scratch = archive.parent_path().parent_path() /
                     ("scratch-" + archive.filename().string());
  // Leftovers from an earlier run are removed first, so only the listed files are present.
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  std::string names;
  for (const ArchiveFile& f : files) {
    WriteFile(scratch / f.name, f.bytes);
    names += " '" + f.name + "'";
  }
  // The command runs from inside scratch, so the names given are bare. Its output is discarded,
  // and only the exit status and the archive's existence count.
  std::string line = "cd '" + scratch.string() + "' && " + command + " '" +
                     archive.string() + "'" + names + " >/dev/null 2>&1";
  bool ok = std::system(line.c_str()) == 0 && fs::exists(archive);
  fs::remove_all(scratch);
  return ok;
}

bool HaveArchiver(const std::string& command) {
  // The program is the text before the first space, so "7z a -bd" checks for 7z. The shell's
  // command -v reports whether it can be found.
  std::string program = command.substr(0, command.find(' '));
  std::string line = "command -v '" + program + "' >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

bool ZipIntoBundles(const Inbound& inbound, size_t perBundle, const fs::path& dir) {
  fs::create_directories(dir);
  // Bundle b takes files from b*perBundle up to (b+1)*perBundle. With 5 files and perBundle 2,
  // that makes bundles of 2, 2 and 1. No files means no bundles and true.
  for (size_t b = 0; b * perBundle < inbound.files.size(); ++b) {
    std::vector<ArchiveFile> members;
    for (size_t i = b * perBundle; i < std::min(inbound.files.size(), (b + 1) * perBundle); ++i) {
      members.push_back({inbound.files[i].name, inbound.files[i].bytes});
    }
    char name[32];
    // The name is the 1-based bundle number in 8 hex digits, and the extension ends in b mod 10.
    // So b = 10 gives "0000000b.mo0".
    std::snprintf(name, sizeof name, "%08llx.mo%u", static_cast<unsigned long long>(b + 1),
                  static_cast<unsigned>(b % 10));
    // The first failing archiver stops the loop, and bundles already made stay in dir.
    if (!RunArchiver("zip -q", dir / name, members)) return false;
  }
  return true;
}

}  // namespace mivra::test
