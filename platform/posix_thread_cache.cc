#include "platform/posix_thread_cache.h"

#include <system_error>
#include <utility>

namespace mivra {

ThreadCache::~ThreadCache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::shared_ptr<ThreadCache::Job> ThreadCache::Start(std::function<void()> work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  std::unique_lock<std::mutex> lock(mutex_);
  if (idle_ > 0) {
    --idle_;
    job->started = true;
    jobs_.push_back(job);
    lock.unlock();
    wake_.notify_one();
    return job;
  }
  // The new thread is made under the lock, so that the destructor, which
  // takes it before joining, sees every thread there is.
  try {
    threads_.emplace_back([this, job] { Serve(job); });
    job->started = true;
  } catch (const std::system_error&) {
  }
  return job;
}

void ThreadCache::Wait(const Job& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&job] { return job.done; });
}

void ThreadCache::Serve(std::shared_ptr<Job> job) {
  for (;;) {
    job->work();
    job->work = nullptr;  // what it holds goes before its waiter goes on
    std::unique_lock<std::mutex> lock(mutex_);
    // Idle before the waiter hears of it: what it starts next finds this
    // thread.
    ++idle_;
    job->done = true;
    finished_.notify_all();
    job = nullptr;
    wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // ending, with no job promised to anyone
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
}

}  // namespace mivra
