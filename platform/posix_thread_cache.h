// Threads that wait for more work once theirs is done (POSIX).
#ifndef MIVRA_PLATFORM_POSIX_THREAD_CACHE_H_
#define MIVRA_PLATFORM_POSIX_THREAD_CACHE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mivra {

// A run starts work beside itself hundreds of times (a batch of packets
// read ahead, the deletes of each new packet's inputs, the bytes of the
// next packet). On a virtual machine a new thread costs a fraction of a
// millisecond to create, and its first touches of its stack and heap are
// page faults of some 10 microseconds each; a thread that is done waits
// here for the next job instead. There are never fewer threads than jobs
// under way: a job that finds no idle thread gets a new one, so jobs that
// wait for each other cannot wait for ever.
class ThreadCache {
 public:
  // One job handed to the cache.
  struct Job {
    std::function<void()> work;  // must not throw; dropped once it has run
    bool started = false;        // false: no thread could be had, nothing ran

    // Returns once a started job is done. Its thread counts as idle by
    // then, so work started next takes it again.
    void Wait();

   private:
    friend class ThreadCache;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
  };

  ThreadCache() = default;
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;
  // Waits for the jobs under way, then ends every thread.
  ~ThreadCache();

  // Runs `work` on an idle thread, or on a new one. Where the system gives
  // no new thread, the job is not started and its work is left in it.
  std::shared_ptr<Job> Start(std::function<void()> work);

 private:
  void Serve(std::shared_ptr<Job> first);

  std::mutex mutex_;
  std::condition_variable wake_;  // a job for an idle thread, or the end
  std::deque<std::shared_ptr<Job>> jobs_;  // handed out, not yet taken
  size_t idle_ = 0;  // threads waiting that no job is promised to
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mivra

#endif  // MIVRA_PLATFORM_POSIX_THREAD_CACHE_H_
