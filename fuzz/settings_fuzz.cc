// The two readers of the settings: the parser of MIVRA.CFG as a sysop may
// have typed it, and the reader of the cache MIVRA.BFG as a crash or
// another program may have left it.
//
// Input: the first byte chooses the reader (bit 0: cache), the rest is the
// file. Whatever the text, the settings it gives fit the cache, and the
// cache written from them reads back to the same settings; a cache is
// taken exactly when it is long enough, of version 6 and holds the pairs it
// counts, and what it gives also survives a write and a read. SPLITSIZE
// values are read as a plain reading of the number says.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "run/settings.h"
#include "support/text.h"

namespace mivra {
namespace {

// Decimal with an optional sign, or '$' and hex digits; -1 for anything
// else and for numbers outside 32 signed bits.
int32_t ReferenceSplitSize(std::string_view v) {
  bool hex = !v.empty() && v[0] == '$';
  bool negative = false;
  if (hex) {
    v.remove_prefix(1);
  } else if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return -1;
  int64_t n = 0;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    n = n * (hex ? 16 : 10) + d;
    if (n > (int64_t{1} << 40)) return -1;  // far outside 32 bits already
  }
  if (negative) n = -n;
  if (n > std::numeric_limits<int32_t>::max() || n < std::numeric_limits<int32_t>::min()) {
    return -1;
  }
  return static_cast<int32_t>(n);
}

void CheckFits(const Settings& s) {
  FUZZ_CHECK(s.Version == kSettingsVersion);
  FUZZ_CHECK(s.LogFile.size() <= 255);
  FUZZ_CHECK(s.PktInDir.size() <= 255);
  FUZZ_CHECK(s.Charsets.size() <= static_cast<size_t>(INT32_MAX));
  for (const CharsetPair& p : s.Charsets) {
    FUZZ_CHECK(p.from.size() <= kCharsetNameMax);
    FUZZ_CHECK(p.to.size() <= kCharsetNameMax);
  }
}

void CheckRoundTrip(const Settings& s) {
  std::string bytes = EncodeSettingsCache(s);
  FUZZ_CHECK(bytes.size() == kCacheFixedSize + kCachePairSize * s.Charsets.size() +
                                 (s.Unpack ? kCacheUnpackRecord.size() : 0));
  std::optional<Settings> back = DecodeSettingsCache(bytes);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == s);
  FUZZ_CHECK(EncodeSettingsCache(*back) == bytes);
}

int32_t LittleEndian32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return static_cast<int32_t>(v);
}

}  // namespace
}  // namespace mivra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mivra;
  if (size < 1) return 0;
  std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

  if ((data[0] & 1) == 0) {
    std::vector<std::string> console;
    Settings s = ParseSettingsText(file, console);
    CheckFits(s);
    for (const std::string& line : console) {
      FUZZ_CHECK(line.rfind("unknown configline \"", 0) == 0);
      FUZZ_CHECK(line.size() <= 20 + 255 + 1 && line.back() == '"');
    }
    CheckRoundTrip(s);
    // The value of the last SPLITSIZE line decides.
    int32_t split = -1;
    size_t at = 0;
    while (at < file.size()) {
      size_t end = file.find('\n', at);
      std::string_view line = file.substr(at, end == std::string_view::npos ? end : end - at);
      at = end == std::string_view::npos ? file.size() : end + 1;
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      line = line.substr(0, 255);
      if (line.size() <= 4 || line[0] == ';') continue;
      if (UpperAscii(FirstWord(line)) == "SPLITSIZE") {
        split = ReferenceSplitSize(SecondWord(line));
      }
    }
    FUZZ_CHECK(s.treatments.splitSize == split);
    FUZZ_CHECK(ParseSplitSize(file.substr(0, 64)) == ReferenceSplitSize(file.substr(0, 64)));
    return 0;
  }

  std::optional<Settings> s = DecodeSettingsCache(file);
  bool valid = file.size() >= kCacheFixedSize && LittleEndian32(file, 0) == kSettingsVersion;
  if (valid) {
    int32_t count = LittleEndian32(file, 522);
    valid = count >= 0 &&
            static_cast<size_t>(count) <= (file.size() - kCacheFixedSize) / kCachePairSize;
  }
  FUZZ_CHECK(s.has_value() == valid);
  if (!s) return 0;
  CheckFits(*s);
  CheckRoundTrip(*s);
  return 0;
}
