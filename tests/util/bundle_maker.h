// Bundles for the tests: made by the real archivers where one writes what
// a test needs, and by hand (stored ZIP members with chosen flaws) for
// what no archiver writes.
#ifndef MIVRA_TESTS_UTIL_BUNDLE_MAKER_H_
#define MIVRA_TESTS_UTIL_BUNDLE_MAKER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/util/inbound_audit.h"

namespace mivra::test {

struct ZipMember {
  std::string name;
  std::string data;
  uint16_t flags = 0;          // general purpose bits (1: encrypted)
  uint32_t unixMode = 0100644; // kept in the central directory
  bool badCrc = false;
  int64_t declaredSize = -1;   // -1: the real size
  int64_t headerAt = -1;       // the central entry points at this offset,
                               // and the member has no local header of its own
};

// A member's local header and its bytes.
std::string LocalHeader(const ZipMember& member, uint32_t crc, uint32_t size);

// A ZIP of stored members, local headers and central directory.
std::string MakeZip(const std::vector<ZipMember>& members);

struct ArchiveFile {
  std::string name;
  std::string bytes;
};

// Writes the files into a fresh scratch directory beside `archive` and
// runs `command` there with the archive's path and the file names behind
// it ("zip -q", "7z a -bd -y -t7z", "lha a", "arj a -y", "arc a").
// True when the archiver succeeded and the archive exists.
bool RunArchiver(const std::string& command, const std::filesystem::path& archive,
                 const std::vector<ArchiveFile>& files);

// Whether the program named first in the command is installed.
bool HaveArchiver(const std::string& command);

// Zips the inbound's packets, `perBundle` to a bundle in their order, into
// `dir` as a link's mailer leaves them ("00000001.mo0", "00000002.mo1",
// ...). True when every bundle was made.
bool ZipIntoBundles(const Inbound& inbound, size_t perBundle, const std::filesystem::path& dir);

}  // namespace mivra::test

#endif  // MIVRA_TESTS_UTIL_BUNDLE_MAKER_H_
