// Running work that waits on the disk from several threads on POSIX systems.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/posix_platform.h"

namespace mivra {
namespace {

// A few threads are enough: unlink of a large file waits on the file
// system (freeing its blocks, and on a disk mounted with `discard`,
// trimming them), and such waits overlap well; more threads only contend
// for the directory.
constexpr size_t kThreads = 8;
constexpr size_t kItemsPerThread = 4;

}  // namespace

void PosixPlatform::RunConcurrently(size_t count, const std::function<void(size_t)>& work,
                                    size_t atOnce) {
  std::atomic<size_t> next{0};
  // The first exception a call of the work throws, kept until every helper
  // is done: thrown on a thread of its own it would end the process.
  std::mutex thrownMutex;
  std::exception_ptr thrown;
  auto worker = [&] {
    try {
      for (size_t i = next++; i < count; i = next++) work(i);
    } catch (...) {
      next = count;  // no call is started after it
      std::lock_guard<std::mutex> lock(thrownMutex);
      if (!thrown) thrown = std::current_exception();
    }
  };
  size_t helpers = std::min(kThreads, count / kItemsPerThread);
  if (atOnce != 0) helpers = std::min(helpers, atOnce - 1);
  std::vector<std::shared_ptr<ThreadCache::Job>> jobs;
  jobs.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    std::shared_ptr<ThreadCache::Job> job = threads_.Start(worker);
    // No more threads to be had: the ones there are (or this one) do it.
    if (!job->started) break;
    jobs.push_back(std::move(job));
  }
  worker();
  for (const std::shared_ptr<ThreadCache::Job>& job : jobs) job->Wait();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace mivra
