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

void ThreadCache::Job::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return done_; });
}

void ThreadCache::Serve(std::shared_ptr<Job> job) {
  for (;;) {
    job->work();
    job->work = nullptr;  // what it holds goes before its waiter goes on
    // Idle before the waiter hears of it: what it starts next finds this
    // thread.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++idle_;
    }
    {
      std::lock_guard<std::mutex> lock(job->mutex_);
      job->done_ = true;
      job->finished_.notify_all();
    }
    job = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // ending, with no job promised to anyone
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
}

}  // namespace mivra
