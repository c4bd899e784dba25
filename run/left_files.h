// The files a run lists and does not take: those that have lain in the
// inbound for more than a day are named in one line a run, so that mail
// that no tool takes does not pile up while every run says all is well.
#ifndef MIVRA_RUN_LEFT_FILES_H_
#define MIVRA_RUN_LEFT_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorting/sort_state.h"

namespace mivra {

// A file older than this, in seconds before the run's start, has waited
// too long.
inline constexpr int64_t kWaitedTooLong = 86400;

// A file of the listing that the run did not take, as it is now.
struct LeftFile {
  std::string name;
  int64_t mtimeNs = 0;
};

// The files the run did not take, in the order the run goes through them:
// the bundles of the listing (regular files with a bundle's name; only with
// UNPACK) that are not among `unpacked`, by modification time and then name
// as they are unpacked, then the packets of the listing (in the order they
// are taken) that `state` did not take under any of their names. A name
// that no longer names a regular file is passed over.
std::vector<LeftFile> FilesLeft(Platform& platform, const std::vector<std::string>& bundles,
                                const std::vector<std::string>& packets,
                                const std::vector<std::string>& unpacked,
                                const SortState& state);

// The '!' line for the files of `left` whose modification time lies more
// than a day before the run's start (whole seconds each, fractions dropped):
// "Left in the inbound for more than a day: 3 files, the oldest
// 0000fff1.MO0 (9 days)", the oldest being the one with the earliest time,
// the first of `left` among equals, and its age in whole days. Nothing when
// there is no such file.
std::optional<std::string> WaitedTooLongLine(const std::vector<LeftFile>& left,
                                             int64_t startSeconds);

}  // namespace mivra

#endif  // MIVRA_RUN_LEFT_FILES_H_
