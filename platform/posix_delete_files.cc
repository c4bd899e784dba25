// Deleting many files at once on POSIX systems.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/posix_platform.h"

namespace mivra {
namespace {

// A few threads are enough: unlink of a large file waits on the file
// system (freeing its blocks, and on a disk mounted with `discard`,
// trimming them), and such waits overlap well; more threads only contend
// for the directory.
constexpr size_t kThreads = 8;
constexpr size_t kFilesPerThread = 4;

}  // namespace

std::vector<Status> PosixPlatform::UnlinkAll(const std::vector<std::string>& paths) {
  std::vector<int> codes(paths.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      codes[i] = ::unlink(paths[i].c_str()) == 0 ? 0 : errno;
    }
  };
  size_t helpers = std::min(kThreads, paths.size() / kFilesPerThread);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  try {
    for (size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones there are (or this one) do it.
  }
  work();
  for (std::thread& t : threads) t.join();
  std::vector<Status> results;
  results.reserve(codes.size());
  for (int code : codes) results.push_back(SystemError(code));
  return results;
}

}  // namespace mivra
