/*
 * Finds the files a run leaves in the inbound and words the one warning about those older than a
 * day. FilesLeft stats each name now, so files gone during the run drop out; WaitedTooLongLine
 * then counts the old ones and picks the oldest.
 */
#include "run/left_files.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "support/text.h"

namespace mivra {
namespace {

// Whole seconds since 1970, the fraction dropped (towards the past).
int64_t WholeSeconds(int64_t ns) {
  constexpr int64_t kNs = 1000000000;
  // Floors rather than truncates: -1 ns gives -1, not 0; 1500000000 ns gives 1.
  return ns / kNs - (ns % kNs < 0 ? 1 : 0);
}

std::string Counted(int64_t n, const char* one, const char* many) {
  // Singular only for exactly 1: 0 gives "0 files".
  return DecimalText(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<LeftFile> FilesLeft(Platform& platform, const std::vector<std::string>& bundles,
                                const std::vector<std::string>& packets,
                                const std::vector<std::string>& unpacked,
                                const SortState& state) {
  auto now = [&](const std::string& name) -> std::optional<LeftFile> {
    std::optional<FileStat> stat = platform.Stat(name);
    if (!stat || !stat->isFile) return std::nullopt;
    return LeftFile{name, stat->mtimeNs};
  };
  std::vector<LeftFile> left;
  const std::unordered_set<std::string> gone(unpacked.begin(), unpacked.end());
  for (const std::string& name : bundles) {
    if (gone.count(name) != 0) continue;
    if (std::optional<LeftFile> file = now(name)) left.push_back(std::move(*file));
  }
  // Sorts the bundles alone, before the packets are appended, so the packets keep the order they
  // were given.
  std::sort(left.begin(), left.end(), [](const LeftFile& a, const LeftFile& b) {
    return std::tie(a.mtimeNs, a.name) < std::tie(b.mtimeNs, b.name);
  });
  std::unordered_set<std::string> taken;
  // A packet counts as taken under its file name or any of its other names.
  for (const InboundPacket& in : state.inbound) {
    taken.insert(in.fileName);
    taken.insert(in.otherNames.begin(), in.otherNames.end());
  }
  for (const std::string& name : packets) {
    if (taken.count(name) != 0) continue;
    if (std::optional<LeftFile> file = now(name)) left.push_back(std::move(*file));
  }
  return left;
}

std::optional<std::string> WaitedTooLongLine(const std::vector<LeftFile>& left,
                                             int64_t startSeconds) {
  int64_t count = 0;
  const LeftFile* oldest = nullptr;
  for (const LeftFile& file : left) {
    // Strictly more than 86400 s: a file exactly one day old is not counted.
    if (startSeconds - WholeSeconds(file.mtimeNs) <= kWaitedTooLong) continue;
    ++count;
    // Strict less-than keeps the first among equal times.
    if (oldest == nullptr || WholeSeconds(file.mtimeNs) < WholeSeconds(oldest->mtimeNs)) {
      oldest = &file;
    }
  }
  if (oldest == nullptr) return std::nullopt;
  // Whole days, floored: an age of 90000 s gives 1 day.
  const int64_t days = (startSeconds - WholeSeconds(oldest->mtimeNs)) / kWaitedTooLong;
  return "Left in the inbound for more than a day: " + Counted(count, "file", "files") +
         ", the oldest " + EscapedName(oldest->name) + " (" + Counted(days, "day", "days") +
         ")";
}

}  // namespace mivra
