// The archive reader on libarchive. The library reads from memory only:
// it is never handed a path, never writes a file and never starts a
// program (no external decompressors are enabled).
#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "unpacking/archive_reader.h"

namespace mivra {
namespace {

// The library's words for the last error, without the line end some
// formats give them.
std::string ErrorText(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string why = text != nullptr ? text : "it cannot be read";
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) {
    why.pop_back();
  }
  return why;
}

class LibArchiveReader final : public ArchiveReader {
 public:
  explicit LibArchiveReader(struct archive* a) : a_(a) {}
  ~LibArchiveReader() override { archive_read_free(a_); }
  LibArchiveReader(const LibArchiveReader&) = delete;
  LibArchiveReader& operator=(const LibArchiveReader&) = delete;

  Result Next(ArchiveMember& member) override {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a_, &entry);
    if (r == ARCHIVE_EOF) return Result::kEnd;
    if (r != ARCHIVE_OK) return Failed();
    // The reader of a ZIP goes to each member's header where the central
    // directory says; one that lies before the end of the member read
    // before shares its bytes (overlapping members, a way to make a few
    // bytes inflate to very many).
    if ((archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP &&
        archive_filter_bytes(a_, 0) < dataEnd_) {
      why_ = "its members overlap";
      return Result::kFailed;
    }
    const char* name = archive_entry_pathname(entry);
    member.name = name != nullptr ? name : "";
    mode_t type = archive_entry_filetype(entry);
    member.kind = archive_entry_hardlink(entry) != nullptr ||
                          archive_entry_symlink(entry) != nullptr || type == AE_IFLNK
                      ? ArchiveMember::Kind::kLink
                  : type == AE_IFDIR ? ArchiveMember::Kind::kDirectory
                  : type == AE_IFREG ? ArchiveMember::Kind::kFile
                                     : ArchiveMember::Kind::kOther;
    member.encrypted = archive_entry_is_encrypted(entry) != 0;
    member.sizeKnown = archive_entry_size_is_set(entry) != 0;
    member.size = member.sizeKnown ? archive_entry_size(entry) : 0;
    offset_ = 0;
    return Result::kOk;
  }

  Result Read(std::span<const uint8_t>& block) override {
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a_, &data, &size, &offset);
    if (r == ARCHIVE_EOF) {
      block = {};
      dataEnd_ = archive_filter_bytes(a_, 0);
      return Result::kEnd;
    }
    if (r != ARCHIVE_OK) return Failed();
    // A member with holes (a sparse file) is no packet.
    if (offset != offset_) {
      why_ = "a member has holes";
      return Result::kFailed;
    }
    offset_ += static_cast<int64_t>(size);
    block = {static_cast<const uint8_t*>(data), size};
    return Result::kOk;
  }

 private:
  Result Failed() {
    why_ = ErrorText(a_);
    return Result::kFailed;
  }

  struct archive* a_;
  int64_t offset_ = 0;
  int64_t dataEnd_ = 0;
};

}  // namespace

bool CanReadArchives() { return true; }

OpenedArchive OpenArchive(std::span<const uint8_t> bytes) {
  OpenedArchive opened;
  struct archive* a = archive_read_new();
  if (a == nullptr) {
    opened.why = "out of memory";
    return opened;
  }
  // The formats links send mail in. Compressed streams around them (a
  // tar.gz) are not: they would need a program of their own.
  archive_read_support_filter_none(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_cab(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    // Opening only asks each format whether the bytes are its own; reading
    // from memory cannot fail otherwise.
    opened.unknownFormat = true;
    opened.why = ErrorText(a);
    archive_read_free(a);
    return opened;
  }
  opened.reader = std::make_unique<LibArchiveReader>(a);
  return opened;
}

}  // namespace mivra
