// The program's settings: the text file MIVRA.CFG that the sysop edits and
// its binary cache MIVRA.BFG, both beside the executable.
#ifndef MIVRA_RUN_SETTINGS_H_
#define MIVRA_RUN_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_facts.h"
#include "sorting/treatments.h"

namespace mivra {

class Platform;

inline constexpr int32_t kSettingsVersion = 6;
inline constexpr size_t kCacheFixedSize = 526;
inline constexpr size_t kCachePairSize = 20;
inline constexpr size_t kCharsetNameMax = 9;
// Behind the pairs when UNPACK is on; older caches end before it, and
// older programs read no further than the pairs.
inline constexpr std::string_view kCacheUnpackRecord{"UNPACK\1", 7};

struct CharsetPair {
  std::string from;  // up to 9 bytes
  std::string to;    // up to 9 bytes
};

struct Settings {
  int32_t Version = kSettingsVersion;
  std::string LogFile = kDefaultLogFile;
  std::string PktInDir = ".";
  // The message treatments asked for, by the keywords of kTreatmentTable;
  // the cache holds them where the fixed layout puts them.
  Treatments treatments;
  std::vector<CharsetPair> Charsets;
  // Bundles in the inbound are unpacked before the sort. Cached in a record
  // behind the pairs that is written only when it is on, so a cache without
  // it keeps its old layout byte for byte.
  bool Unpack = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};
inline bool operator==(const CharsetPair& a, const CharsetPair& b) {
  return a.from == b.from && a.to == b.to;
}

// Parses the text of MIVRA.CFG. Every unknown line adds its console line
// ("unknown configline \"...\"") to `console`, one line per element.
Settings ParseSettingsText(std::string_view text,
                           std::vector<std::string>& console);

// The cache bytes for the settings: 526 fixed bytes and 20 per pair, then,
// with UNPACK on, the record "UNPACK" and a byte 1.
std::string EncodeSettingsCache(const Settings& settings);
// The settings held in cache bytes, or nothing when the bytes are short,
// of another version, or count pairs they do not hold.
std::optional<Settings> DecodeSettingsCache(std::string_view bytes);

// A SPLITSIZE value: sign and decimal digits, or '$' and hex digits; -1
// for anything else or a number outside 32 bits.
int32_t ParseSplitSize(std::string_view value);

// Loads the settings for this run from the text file, the cache or the
// defaults, rewriting the cache after a parse. Console lines go through
// the platform. Never fails.
Settings LoadSettings(Platform& platform, bool writeCache = true);

}  // namespace mivra

#endif  // MIVRA_RUN_SETTINGS_H_
