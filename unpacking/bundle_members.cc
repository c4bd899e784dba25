#include "unpacking/bundle_members.h"

#include <algorithm>

#include "sorting/packet_header.h"
#include "support/text.h"
#include "unpacking/archive_reader.h"
#include "unpacking/zip_layout.h"

namespace mivra {
namespace {

// Why the member's name may not stand for a packet, or nothing. The name
// is never used as a path; one that is a path shows an archive made to
// write elsewhere.
std::string_view NameProblem(std::string_view name) {
  if (name.empty()) return " has no name";
  if (name[0] == '/' || name[0] == '\\') return " has an absolute name";
  if (name.find(':') != std::string_view::npos) return " has a drive name";
  if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos) {
    return " has a path";
  }
  return {};
}

std::string_view KindProblem(const ArchiveMember& member) {
  switch (member.kind) {
    case ArchiveMember::Kind::kFile: return {};
    case ArchiveMember::Kind::kDirectory: return " is a directory";
    case ArchiveMember::Kind::kLink: return " is a link";
    case ArchiveMember::Kind::kOther: break;
  }
  return " is not a regular file";
}

// Why bytes that no reader of this build takes are not unpacked: the
// formats of the field it recognises but does not read, or no archive.
std::string NotRead(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return "it is empty, not an archive";
  bool arj = bytes.size() >= 2 && bytes[0] == 0x60 && bytes[1] == 0xEA;
  // ARC (and PAK): a marker byte, then the method of the first member.
  bool arc = bytes.size() >= 2 && bytes[0] == 0x1A && bytes[1] >= 1 && bytes[1] <= 20;
  return arj || arc ? "no archive this build reads" : "it is not an archive";
}

BundleVerdict Rejected(std::string why) {
  return {BundleVerdict::Kind::kRejected, std::move(why), {}};
}

BundleVerdict WriteFailed(Status status) {
  return {BundleVerdict::Kind::kWriteFailed, {}, std::move(status)};
}

}  // namespace

BundleVerdict ReadBundleMembers(const ArchiveLibrary& library, std::span<const uint8_t> bytes,
                                int64_t room, MemberSink& sink) {
  // A ZIP is whole only with its end: the members alone can be read from a
  // ZIP cut anywhere behind them.
  int64_t listed = -1;
  if (StartsAsZip(bytes)) {
    ZipLayout layout = CheckZipLayout(bytes);
    if (!layout.damage.empty()) return Rejected(layout.damage);
    listed = layout.members;
  }
  OpenedArchive opened = OpenArchive(library, bytes);
  if (!opened.reader) {
    if (opened.unknownFormat) return {BundleVerdict::Kind::kUnknownFormat, NotRead(bytes), {}};
    return Rejected(opened.why);
  }
  ArchiveReader& reader = *opened.reader;
  const std::string tooLarge = " is larger than " + DecimalText(kMaxMemberSize) + " bytes";
  const std::string noRoom = "its packets would not fit on the disk";
  int count = 0;
  int64_t total = 0;
  for (;;) {
    ArchiveMember member;
    ArchiveReader::Result r = reader.Next(member);
    if (r == ArchiveReader::Result::kEnd) break;
    if (r == ArchiveReader::Result::kFailed) return Rejected(reader.why());
    if (++count > kMaxMembers) {
      return Rejected("it has more than " + DecimalText(kMaxMembers) + " members");
    }
    const std::string shown = "\"" + EscapedName(member.name) + "\"";
    if (std::string_view why = KindProblem(member); !why.empty()) return Rejected(shown + std::string(why));
    if (member.encrypted) return Rejected(shown + " is encrypted");
    if (std::string_view why = NameProblem(member.name); !why.empty()) return Rejected(shown + std::string(why));
    if (member.sizeKnown && member.size > kMaxMemberSize) return Rejected(shown + tooLarge);
    if (member.sizeKnown && member.size > room - total) return Rejected(noRoom);

    if (Status status = sink.Begin(); !status.ok()) return WriteFailed(status);
    uint8_t header[kHeaderSize];
    int64_t got = 0;
    for (;;) {
      std::span<const uint8_t> block;
      r = reader.Read(block);
      if (r == ArchiveReader::Result::kEnd) break;
      if (r == ArchiveReader::Result::kFailed) return Rejected(shown + ": " + reader.why());
      // Counted as it comes, whatever the archive declared: a member that
      // inflates without end is stopped here.
      if (static_cast<int64_t>(block.size()) > kMaxMemberSize - got) {
        return Rejected(shown + tooLarge);
      }
      if (static_cast<int64_t>(block.size()) > room - total - got) return Rejected(noRoom);
      if (got < static_cast<int64_t>(kHeaderSize)) {
        size_t n = std::min(block.size(), kHeaderSize - static_cast<size_t>(got));
        std::copy_n(block.data(), n, header + got);
        if (got + static_cast<int64_t>(n) == static_cast<int64_t>(kHeaderSize)) {
          std::string_view why = CheckHeader(DecodeHeader(header));
          if (!why.empty()) return Rejected(shown + std::string(why));
        }
      }
      got += static_cast<int64_t>(block.size());
      if (Status status = sink.Bytes(block); !status.ok()) return WriteFailed(status);
    }
    if (got < static_cast<int64_t>(kHeaderSize)) return Rejected(shown + " is too short to be a packet");
    if (member.sizeKnown && got != member.size) return Rejected(shown + " declares a size it does not have");
    if (Status status = sink.End(); !status.ok()) return WriteFailed(status);
    total += got;
  }
  if (listed >= 0 && count != listed) {
    return Rejected("its central directory lists " + DecimalText(listed) + " members, " +
                    DecimalText(count) + " were read");
  }
  if (count == 0) return Rejected("it has no members");
  return {};
}

}  // namespace mivra
