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
  ThreadWork(std::shared_ptr<ThreadCache::Job> job, std::shared_ptr<std::exception_ptr> thrown)
      : job_(std::move(job)), thrown_(std::move(thrown)) {}
  ~ThreadWork() override { job_->Wait(); }
  void Wait() override {
    job_->Wait();
    if (*thrown_) std::rethrow_exception(std::exchange(*thrown_, nullptr));
  }

 private:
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
  if (job->started) return std::make_unique<ThreadWork>(std::move(job), std::move(thrown));
  // No thread to be had: the caller's does it, and what it threw comes out
  // of Wait() all the same.
  return Platform::StartBackground([job, thrown] {
    job->work();
    if (*thrown) std::rethrow_exception(*thrown);
  });
}

}  // namespace mivra
