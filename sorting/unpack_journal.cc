/*
 * Writes and reads the journal of an unpack batch: a magic line, then per bundle a B line with its
 * name and the file state it was read in, a P line for each temporary packet made from it, and
 * last an E line holding a CRC-32 of everything before it. Decoding rejects the whole journal on
 * any flaw, so Recover in unpack.cc treats a torn or foreign file as not a journal.
 */
#include "sorting/unpack_journal.h"

#include <charconv>

#include "sorting/bundle_names.h"
#include "support/crc32.h"
#include "support/text.h"

namespace mivra {
namespace {

constexpr std::string_view kMagic = "MIVRA UNPACK 1\n";
constexpr std::string_view kTempEnd = ".PKT.unp";

// The next blank-separated word of a line, taken off its front.
std::string_view TakeWord(std::string_view& line) {
  // Words are split on a single space, so two spaces in a row yield an empty word, which
  // TakeNumber refuses.
  size_t end = line.find(' ');
  std::string_view word = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
  return word;
}

template <typename Int>
bool TakeNumber(std::string_view& line, Int& value) {
  std::string_view word = TakeWord(line);
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be the number: for "12x" parsing stops at 'x' and fails the end test.
  return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

std::string Checksum(std::string_view bytes) {
  return HexText(Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 8);
}

}  // namespace

std::string UnpackTemporary(const std::string& finalName) { return finalName + ".unp"; }

bool IsUnpackTemporary(std::string_view name) {
  // For example, "0a1b2c3d.PKT.unp" is 16 bytes; upper-case hex digits fail.
  if (name.size() != 8 + kTempEnd.size() || !name.ends_with(kTempEnd)) return false;
  for (char c : name.substr(0, 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string EncodeJournal(const std::vector<JournalBundle>& bundles) {
  std::string out(kMagic);
  for (const JournalBundle& b : bundles) {
    out += "B " + b.name + ' ' + std::to_string(b.seen.device) + ' ' +
           std::to_string(b.seen.file) + ' ' + std::to_string(b.seen.size) + ' ' +
           std::to_string(b.seen.mtimeNs) + ' ' + std::to_string(b.seen.changeNs) + '\n';
    for (const std::string& temp : b.temps) out += "P " + temp + '\n';
  }
  // The checksum covers the magic and every line before it, so decoding recomputes it over all but
  // the last 11 bytes.
  out += "E " + Checksum(out) + '\n';
  return out;
}

std::optional<std::vector<JournalBundle>> DecodeJournal(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  // The check line: "E " and eight hex digits, the last line of the file.
  constexpr size_t kEndLine = 2 + 8 + 1;
  if (bytes.size() < kMagic.size() + kEndLine) return std::nullopt;
  std::string_view body = bytes.substr(0, bytes.size() - kEndLine);
  // A write torn anywhere fails here, since the last 11 bytes must be exactly the check line of
  // what precedes them.
  if (bytes.substr(body.size()) != "E " + Checksum(body) + '\n') return std::nullopt;

  std::vector<JournalBundle> bundles;
  std::string_view rest = body.substr(kMagic.size());
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::string_view kind = TakeWord(line);
    if (kind == "B") {
      JournalBundle& b = bundles.emplace_back();
      b.name = std::string(TakeWord(line));
      b.seen.isFile = true;
      // Five numbers must follow a valid bundle name, with nothing after them.
      if (!IsBundleName(b.name) || !TakeNumber(line, b.seen.device) ||
          !TakeNumber(line, b.seen.file) || !TakeNumber(line, b.seen.size) ||
          !TakeNumber(line, b.seen.mtimeNs) || !TakeNumber(line, b.seen.changeNs) ||
          !line.empty()) {
        return std::nullopt;
      }
    } else if (kind == "P" && !bundles.empty() && IsUnpackTemporary(line)) {
      bundles.back().temps.emplace_back(line);
    } else {
      return std::nullopt;
    }
  }
  return bundles;
}

}  // namespace mivra
