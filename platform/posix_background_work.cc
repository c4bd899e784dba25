// Work started beside the caller on POSIX systems: a thread of the
// platform's cache, or, where none is to be had, the caller's (see
// background_work.cc).
#include <exception>
#include <memory>
#include <utility>

#include "platform/posix_platform.h"

namespace mivra {
namespace {

class ThreadWork final : public BackgroundWork {
 public:
  ThreadWork(ThreadCache& threads, std::shared_ptr<ThreadCache::Job> job,
             std::shared_ptr<std::exception_ptr> thrown)
      : threads_(threads), job_(std::move(job)), thrown_(std::move(thrown)) {}
  ~ThreadWork() override { threads_.Wait(*job_); }
  void Wait() override {
    threads_.Wait(*job_);
    if (*thrown_) std::rethrow_exception(std::exchange(*thrown_, nullptr));
  }

 private:
  ThreadCache& threads_;
  std::shared_ptr<ThreadCache::Job> job_;
  // Written by the job before it is done, read after Wait saw it done.
  std::shared_ptr<std::exception_ptr> thrown_;
};

}  // namespace

std::unique_ptr<BackgroundWork> PosixPlatform::StartBackground(std::function<void()> work) {
  auto thrown = std::make_shared<std::exception_ptr>();
  std::shared_ptr<ThreadCache::Job> job = threads_.Start([thrown, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      *thrown = std::current_exception();
    }
  });
  if (job->started) return std::make_unique<ThreadWork>(threads_, std::move(job), std::move(thrown));
  // No thread to be had: the caller's does it, and what it threw comes out
  // of Wait() all the same.
  return Platform::StartBackground([&job, &thrown] {
    job->work();
    if (*thrown) std::rethrow_exception(*thrown);
  });
}

}  // namespace mivra
