// The archive reader on libarchive. The library reads from memory only:
// it is never handed a path, never writes a file and never starts a
// program (no external decompressors are enabled).
#include <string>

#include "support/text.h"
#include "unpacking/archive_library.h"
#include "unpacking/archive_reader.h"
#include "unpacking/zip_layout.h"

namespace mivra {
namespace {

// The library's words for the last error, without the line end some
// formats give them.
std::string ErrorText(const ArchiveLibrary& lib, struct archive* a) {
  const char* text = lib.archive_error_string(a);
  std::string why = text != nullptr ? text : "it is cut short or damaged";
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) {
    why.pop_back();
  }
  return why;
}

class LibArchiveReader final : public ArchiveReader {
 public:
  LibArchiveReader(const ArchiveLibrary& lib, struct archive* a, bool startsAsZip)
      : lib_(lib), a_(a), startsAsZip_(startsAsZip) {}
  ~LibArchiveReader() override { lib_.archive_read_free(a_); }
  LibArchiveReader(const LibArchiveReader&) = delete;
  LibArchiveReader& operator=(const LibArchiveReader&) = delete;

  Result Next(ArchiveMember& member) override {
    struct archive_entry* entry = nullptr;
    int r = lib_.archive_read_next_header(a_, &entry);
    if (r == ARCHIVE_EOF) return Result::kEnd;
    if (r != ARCHIVE_OK) return Failed();
    // The reader of a ZIP goes to each member's header where the central
    // directory says; one that lies before the end of the member read
    // before shares its bytes (overlapping members, a way to make a few
    // bytes inflate to very many).
    bool zip = (lib_.archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    if (zip && lib_.archive_filter_bytes(a_, 0) < dataEnd_) {
      why_ = "its members overlap";
      return Result::kFailed;
    }
    // Only a ZIP that starts with its first member had its layout checked
    // (the library also finds one behind other bytes).
    if (zip && !startsAsZip_) {
      why_ = "its first member is not at its start";
      return Result::kFailed;
    }
    const char* name = lib_.archive_entry_pathname(entry);
    member.name = name != nullptr ? name : "";
    mode_t type = lib_.archive_entry_filetype(entry);
    member.kind = lib_.archive_entry_hardlink(entry) != nullptr ||
                          lib_.archive_entry_symlink(entry) != nullptr || type == AE_IFLNK
                      ? ArchiveMember::Kind::kLink
                  : type == AE_IFDIR ? ArchiveMember::Kind::kDirectory
                  : type == AE_IFREG ? ArchiveMember::Kind::kFile
                                     : ArchiveMember::Kind::kOther;
    member.encrypted = lib_.archive_entry_is_encrypted(entry) != 0;
    member.sizeKnown = lib_.archive_entry_size_is_set(entry) != 0;
    member.size = member.sizeKnown ? lib_.archive_entry_size(entry) : 0;
    offset_ = 0;
    return Result::kOk;
  }

  Result Read(std::span<const uint8_t>& block) override {
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = lib_.archive_read_data_block(a_, &data, &size, &offset);
    if (r == ARCHIVE_EOF) {
      block = {};
      dataEnd_ = lib_.archive_filter_bytes(a_, 0);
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
  // The library's words and where in the archive it stopped: a bundle cut
  // short is told from one damaged by where that is.
  Result Failed() {
    why_ = ErrorText(lib_, a_) + " at offset " + DecimalText(lib_.archive_filter_bytes(a_, 0));
    return Result::kFailed;
  }

  const ArchiveLibrary& lib_;
  struct archive* a_;
  bool startsAsZip_;
  int64_t offset_ = 0;
  int64_t dataEnd_ = 0;
};

}  // namespace

OpenedArchive OpenArchive(const ArchiveLibrary& lib, std::span<const uint8_t> bytes) {
  OpenedArchive opened;
  struct archive* a = lib.archive_read_new();
  if (a == nullptr) {
    opened.why = "out of memory";
    return opened;
  }
  // The formats links send mail in. Compressed streams around them (a
  // tar.gz) are not: they would need a program of their own.
  lib.archive_read_support_filter_none(a);
  lib.archive_read_support_format_zip(a);
  lib.archive_read_support_format_7zip(a);
  lib.archive_read_support_format_lha(a);
  lib.archive_read_support_format_rar(a);
  lib.archive_read_support_format_rar5(a);
  lib.archive_read_support_format_cab(a);
  if (lib.archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    // Opening only asks each format whether the bytes are its own; reading
    // from memory cannot fail otherwise.
    opened.unknownFormat = true;
    opened.why = ErrorText(lib, a);
    lib.archive_read_free(a);
    return opened;
  }
  opened.reader = std::make_unique<LibArchiveReader>(lib, a, StartsAsZip(bytes));
  return opened;
}

}  // namespace mivra
