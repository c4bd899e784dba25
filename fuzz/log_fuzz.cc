// The log writer on any text: packet names, area names and route texts
// that end up in log lines come from other systems.
//
// Input (read with FuzzedDataProvider): the bytes a log file already
// holds, then messages with their level characters. Opening cuts
// the old content at its first 0x1A among its last 128 bytes and adds one
// empty line; every message shows on the console with each word (a run
// between blanks and line breaks) of more than 255 bytes cut to its first
// 255, and nothing else changed;
// in the file, every physical line is the prefix (level, blank, time stamp,
// the identifier and a blank), at most 56 characters of text without CR or
// LF, and CR LF; and the pieces
// of each line of the message, joined again with the blanks that the
// wrapping dropped, give that line back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/util/fake_platform.h"
#include "support/log.h"

namespace mivra {
namespace {

class MemoryLog final : public AppendFile {
 public:
  explicit MemoryLog(std::string& bytes) : bytes_(bytes) {}
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  bool ReadAt(int64_t offset, uint8_t* buffer, size_t n) override {
    if (offset < 0 || static_cast<size_t>(offset) + n > bytes_.size()) return false;
    std::copy_n(bytes_.begin() + offset, n, buffer);
    return true;
  }
  bool Truncate(int64_t size) override {
    FUZZ_CHECK(size >= 0 && static_cast<size_t>(size) <= bytes_.size());
    bytes_.resize(static_cast<size_t>(size));
    return true;
  }
  bool Append(std::string_view bytes) override {
    bytes_ += bytes;
    return true;
  }

 private:
  std::string& bytes_;
};

// The clock of the double, with the log file kept in memory.
class LogPlatform final : public FakePlatform {
 public:
  std::string file;
  Opened<AppendFile> OpenAppend(const std::string&) override {
    return {std::make_unique<MemoryLog>(file), Status::Ok()};
  }
};

// The lines of a message: CR LF and LF CR are one break, any other CR or
// LF a break of its own.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') {
      lines.back() += c;
      continue;
    }
    char pair = c == '\r' ? '\n' : '\r';
    if (i + 1 < text.size() && text[i + 1] == pair) ++i;
    lines.emplace_back();
  }
  return lines;
}

}  // namespace
}  // namespace mivra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mivra;
  FuzzedDataProvider in(data, size);
  LogPlatform platform;
  platform.now = LocalTime{2026, 12, 7, 9, 5, 3, 0};
  platform.file = in.ConsumeRandomLengthString(400);
  const std::string old = platform.file;

  TLog log(platform);
  FUZZ_CHECK(log.Open("MIVRA.LOG", "MVRA"));
  const size_t width = 56;
  size_t keep = old.size();
  size_t from = old.size() > 128 ? old.size() - 128 : 0;
  size_t mark = old.find('\x1a', from);
  if (mark != std::string::npos) keep = mark;
  FUZZ_CHECK(platform.file == old.substr(0, keep) + "\r\n");

  const std::string stamp = "07 Dec 09:05:03 MVRA ";
  for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
    char level = in.ConsumeIntegral<char>();
    std::string text = in.ConsumeRandomLengthString(400);
    size_t fileBefore = platform.file.size();
    size_t consoleBefore = platform.console.size();
    log.WriteLine(text, level);

    std::string shown;
    size_t word = 0;
    for (char c : text) {
      word = (c == ' ' || c == '\r' || c == '\n') ? 0 : word + 1;
      if (word <= 255) shown += c;
    }
    FUZZ_CHECK(platform.console.substr(consoleBefore) == shown + "\n");

    const std::string prefix = std::string(1, level) + " " + stamp;
    std::string_view added = std::string_view(platform.file).substr(fileBefore);
    std::vector<std::string> physical;
    while (!added.empty()) {
      size_t end = added.find("\r\n");
      FUZZ_CHECK(end != std::string_view::npos);
      std::string_view line = added.substr(0, end);
      FUZZ_CHECK(line.substr(0, prefix.size()) == prefix);
      line.remove_prefix(prefix.size());
      FUZZ_CHECK(line.size() <= width);
      FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
      physical.emplace_back(line);
      added.remove_prefix(end + 2);
    }

    // Put the message back together from its physical lines. A line longer
    // than the width breaks at the last blank among its first `width`
    // characters, which is dropped, or after `width` characters when they
    // hold no blank.
    size_t next = 0;
    for (const std::string& line : Lines(shown)) {
      std::string_view rest = line;
      for (;;) {
        FUZZ_CHECK(next < physical.size());
        const std::string& piece = physical[next++];
        if (rest.size() <= width) {
          FUZZ_CHECK(piece == rest);
          break;
        }
        FUZZ_CHECK(rest.substr(0, piece.size()) == piece);
        std::string_view head = rest.substr(0, width);
        if (piece.size() < width) {
          FUZZ_CHECK(head.rfind(' ') == piece.size());
          rest.remove_prefix(piece.size() + 1);
        } else {
          FUZZ_CHECK(head.find(' ') == std::string_view::npos);
          rest.remove_prefix(width);
        }
      }
    }
    FUZZ_CHECK(next == physical.size());
  }
  return 0;
}
