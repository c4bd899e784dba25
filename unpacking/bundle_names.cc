#include "unpacking/bundle_names.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "support/text.h"

namespace mivra {
namespace {

bool IsDigitOrLetter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool IsBundleName(std::string_view name) {
  if (name.size() != 12 || name[8] != '.') return false;
  if (!StartsWithEightHexDigits(name)) return false;
  static constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  const std::string day = UpperAscii(name.substr(9, 2));
  return std::find(std::begin(kDays), std::end(kDays), day) != std::end(kDays) &&
         IsDigitOrLetter(name[11]);
}

BundleListing ListBundles(Platform& platform, const std::vector<DirEntry>& entries) {
  BundleListing listing;
  std::vector<std::tuple<int64_t, std::string>> found;
  for (const DirEntry& entry : entries) {
    if (!IsBundleName(entry.name)) continue;
    if (entry.link) {
      // Deleting the link would leave the file it names, to be unpacked
      // again under its other name.
      listing.left.push_back({entry.name, "it is a link"});
    } else if (entry.kind != DirEntry::Kind::kFile) {
      listing.left.push_back({entry.name, "it is not a regular file"});
    } else {
      // Only the order comes from the name; what is read is checked on the
      // open file.
      std::optional<FileStat> stat = platform.Stat(entry.name);
      found.emplace_back(stat ? stat->mtimeNs : 0, entry.name);
    }
  }
  std::sort(found.begin(), found.end());
  for (auto& [time, name] : found) listing.bundles.push_back(std::move(name));
  return listing;
}

std::vector<std::string> BundleFiles(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) {
    if (entry.kind == DirEntry::Kind::kFile && IsBundleName(entry.name)) {
      names.push_back(entry.name);
    }
  }
  return names;
}

}  // namespace mivra
