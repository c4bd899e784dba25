#include "run/settings.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/platform.h"
#include "support/console.h"
#include "support/text.h"

namespace mivra {
namespace {

constexpr size_t kCacheTextField = 1 + kMaxText;          // 256
constexpr size_t kCacheCharsetField = 1 + kCharsetNameMax;  // 10
constexpr size_t kOffVersion = 0;
constexpr size_t kOffLogFile = 4;
constexpr size_t kOffPktInDir = kOffLogFile + kCacheTextField;  // 260
constexpr size_t kOffMakeAno = kOffPktInDir + kCacheTextField;  // 516
constexpr size_t kOffDelRe = kOffMakeAno + 1;                   // 517
constexpr size_t kOffSplitSize = kOffDelRe + 1;                 // 518
constexpr size_t kOffCharsetCount = kOffSplitSize + 4;          // 522
static_assert(kOffCharsetCount + 4 == kCacheFixedSize);
// Where each treatment lies in the cache: a switch in one byte (1: on), a
// size in four.
struct TreatmentField {
  std::string_view keyword;  // of its row of kTreatmentTable
  size_t at;
};
constexpr std::array<TreatmentField, kTreatmentTable.size()> kTreatmentFields{{
    {"MAKEANO", kOffMakeAno},
    {"DELRE", kOffDelRe},
    {"SPLITSIZE", kOffSplitSize},
}};
static_assert([] {
  for (const TreatmentField& f : kTreatmentFields) {
    if (TreatmentIndex(f.keyword) == kTreatmentTable.size()) return false;
  }
  return true;
}());
static_assert(2 * kCacheCharsetField == kCachePairSize);
constexpr size_t kMostPairs = std::numeric_limits<int32_t>::max();  // the count has 32 bits

constexpr std::string_view kConfigName = "MIVRA.CFG";
constexpr std::string_view kCacheName = "MIVRA.BFG";

// ---- Cache encoding -------------------------------------------------------

void PutInt32(std::string& out, size_t at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<char>(static_cast<uint8_t>(v >> (8 * i)));
  }
}

int32_t GetInt32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  }
  return static_cast<int32_t>(v);
}

// A length byte followed by `capacity` bytes; the text is cut to fit and
// the unused bytes stay zero.
void PutText(std::string& out, size_t at, std::string_view text,
             size_t capacity) {
  text = text.substr(0, capacity);
  out[at] = static_cast<char>(static_cast<uint8_t>(text.size()));
  std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

// A length byte larger than the field it belongs to is held to the field,
// so a damaged cache never makes a text reach into the next field.
std::string GetText(std::string_view in, size_t at, size_t capacity) {
  size_t length = std::min<size_t>(static_cast<uint8_t>(in[at]), capacity);
  return std::string(in.substr(at + 1, length));
}

// ---- Text parsing ---------------------------------------------------------

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ParseLine(std::string_view line, Settings& settings,
               std::vector<std::string>& console) {
  std::string keyword = UpperAscii(FirstWord(line));
  if (size_t i = TreatmentIndex(keyword); i < kTreatmentTable.size()) {
    const TreatmentRow& row = kTreatmentTable[i];
    if (row.onOff != nullptr) {
      settings.treatments.*row.onOff = true;
    } else {
      settings.treatments.*row.size = ParseSplitSize(SecondWord(line));
    }
  } else if (keyword == "UNPACK") {
    settings.Unpack = true;
  } else if (keyword == "PKTINDIR") {
    std::string dir = SecondWord(line);
    // The root alone keeps its separator: without it the run would stay in
    // the directory it was started in instead of going to the root.
    if (dir.size() > 1 && dir.back() == kDirSeparator) dir.pop_back();
    settings.PktInDir = std::move(dir);
  } else if (keyword == "LOGFILE") {
    settings.LogFile = SecondWord(line);
  } else if (keyword == "CHARSET") {
    // The count is 32 bits in the cache; a text with more pairs than that
    // cannot be cached, so further pairs are dropped rather than wrapping.
    if (settings.Charsets.size() == kMostPairs) return;
    CharsetPair pair;
    pair.from = GetWord(line, 2).substr(0, kCharsetNameMax);
    pair.to = GetWord(line, 3).substr(0, kCharsetNameMax);
    settings.Charsets.push_back(std::move(pair));
  } else {
    std::string message = "unknown configline \"";
    message += line;
    message += '"';
    console.push_back(std::move(message));
  }
}

// ---- Loading --------------------------------------------------------------

// The whole file, or nothing when it cannot be opened or a read fails.
std::optional<std::string> ReadWholeFile(Platform& platform,
                                         const std::string& path) {
  std::unique_ptr<ReadableFile> file = platform.OpenRead(path).file;
  if (!file) return std::nullopt;
  std::string data;
  constexpr size_t kChunk = 64 * 1024;
  for (;;) {
    size_t old = data.size();
    data.resize(old + kChunk);
    int64_t got = file->Read(reinterpret_cast<uint8_t*>(data.data() + old), kChunk);
    if (got < 0) return std::nullopt;
    data.resize(old + static_cast<size_t>(got));
    if (static_cast<size_t>(got) < kChunk) return data;
  }
}

// Parses the text, shows its messages and rewrites the cache. A cache that
// cannot be written only costs the next run a parse, so it is not reported.
Settings ParseAndCache(Platform& platform, std::string_view text,
                       const std::string& cache_path, bool writeCache) {
  std::vector<std::string> console;
  Settings settings = ParseSettingsText(text, console);
  for (const std::string& line : console) ConsoleLine(platform, line);

  if (!writeCache) return settings;
  std::unique_ptr<WritableFile> cache = platform.CreateOrReplace(cache_path).file;
  if (cache) {
    std::string bytes = EncodeSettingsCache(settings);
    cache->Write(bytes.data(), bytes.size());
    cache->Close();
  }
  return settings;
}

}  // namespace

int32_t ParseSplitSize(std::string_view value) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  if (value.empty()) return -1;

  if (value[0] == '$') {
    std::string_view digits = value.substr(1);
    if (digits.empty()) return -1;
    int64_t n = 0;
    for (char c : digits) {
      int d = HexDigitValue(c);
      if (d < 0) return -1;
      n = n * 16 + d;
      if (n > kMax) return -1;
    }
    return static_cast<int32_t>(n);
  }

  bool negative = false;
  std::string_view digits = value;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return -1;
  int64_t n = 0;
  for (char c : digits) {
    if (!IsDecimalDigit(c)) return -1;
    n = n * 10 + (c - '0');
    if (n > -kMin) return -1;  // stays far inside 64 bits
  }
  if (negative) n = -n;
  if (n > kMax || n < kMin) return -1;
  return static_cast<int32_t>(n);
}

Settings ParseSettingsText(std::string_view text,
                           std::vector<std::string>& console) {
  Settings settings;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    // Files edited on DOS or Windows end their lines with CR LF.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    line = CutText(line);
    if (line.size() <= 4 || line[0] == ';') continue;
    ParseLine(line, settings, console);
  }
  return settings;
}

std::string EncodeSettingsCache(const Settings& settings) {
  // The count written is the number of records that follow, so the cache is
  // always consistent with itself.
  size_t pairs = std::min(settings.Charsets.size(), kMostPairs);
  std::string out(kCacheFixedSize + pairs * kCachePairSize, '\0');
  if (settings.Unpack) out += kCacheUnpackRecord;
  PutInt32(out, kOffVersion, settings.Version);
  PutText(out, kOffLogFile, settings.LogFile, kMaxText);
  PutText(out, kOffPktInDir, settings.PktInDir, kMaxText);
  for (const TreatmentField& f : kTreatmentFields) {
    const TreatmentRow& row = kTreatmentTable[TreatmentIndex(f.keyword)];
    if (row.onOff != nullptr) {
      out[f.at] = settings.treatments.*row.onOff ? 1 : 0;
    } else {
      PutInt32(out, f.at, settings.treatments.*row.size);
    }
  }
  PutInt32(out, kOffCharsetCount, static_cast<int32_t>(pairs));
  for (size_t i = 0; i < pairs; ++i) {
    size_t at = kCacheFixedSize + i * kCachePairSize;
    PutText(out, at, settings.Charsets[i].from, kCharsetNameMax);
    PutText(out, at + kCacheCharsetField, settings.Charsets[i].to,
            kCharsetNameMax);
  }
  return out;
}

std::optional<Settings> DecodeSettingsCache(std::string_view bytes) {
  if (bytes.size() < kCacheFixedSize) return std::nullopt;
  Settings settings;
  settings.Version = GetInt32(bytes, kOffVersion);
  if (settings.Version != kSettingsVersion) return std::nullopt;
  const int32_t pairs = GetInt32(bytes, kOffCharsetCount);
  size_t room = (bytes.size() - kCacheFixedSize) / kCachePairSize;
  if (pairs < 0 || static_cast<size_t>(pairs) > room) return std::nullopt;
  settings.LogFile = GetText(bytes, kOffLogFile, kMaxText);
  settings.PktInDir = GetText(bytes, kOffPktInDir, kMaxText);
  for (const TreatmentField& f : kTreatmentFields) {
    const TreatmentRow& row = kTreatmentTable[TreatmentIndex(f.keyword)];
    if (row.onOff != nullptr) {
      settings.treatments.*row.onOff = bytes[f.at] != 0;
    } else {
      settings.treatments.*row.size = GetInt32(bytes, f.at);
    }
  }
  settings.Charsets.reserve(static_cast<size_t>(pairs));
  for (size_t i = 0; i < static_cast<size_t>(pairs); ++i) {
    size_t at = kCacheFixedSize + i * kCachePairSize;
    CharsetPair pair;
    pair.from = GetText(bytes, at, kCharsetNameMax);
    pair.to = GetText(bytes, at + kCacheCharsetField, kCharsetNameMax);
    settings.Charsets.push_back(std::move(pair));
  }
  const size_t end = kCacheFixedSize + settings.Charsets.size() * kCachePairSize;
  settings.Unpack = bytes.substr(end).starts_with(kCacheUnpackRecord);
  return settings;
}

Settings LoadSettings(Platform& platform, bool writeCache) {
  const std::string dir = platform.ExecutableDirectory();
  const std::string config_path = dir + std::string(kConfigName);
  const std::string cache_path = dir + std::string(kCacheName);

  if (!platform.Exists(config_path)) {
    ConsoleLine(platform, config_path + " not found. Using Defaults.");
    return Settings();
  }
  std::optional<FileStat> config_stat = platform.Stat(config_path);
  std::optional<FileStat> cache_stat = platform.Stat(cache_path);
  if (config_stat && cache_stat &&
      config_stat->mtimeNs <= cache_stat->mtimeNs) {
    if (std::optional<std::string> bytes = ReadWholeFile(platform, cache_path)) {
      if (std::optional<Settings> cached = DecodeSettingsCache(*bytes)) {
        return *cached;
      }
    }
  }
  // The text has to be parsed; if it cannot be read, the cache is left as
  // it is.
  std::optional<std::string> text = ReadWholeFile(platform, config_path);
  if (!text) {
    ConsoleLine(platform, config_path + " can't be read. Using Defaults.");
    return Settings();
  }
  return ParseAndCache(platform, *text, cache_path, writeCache);
}

}  // namespace mivra
