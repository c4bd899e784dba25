// Work started beside the caller on POSIX systems: a thread of its own,
// or, where none is to be had, the caller's (see background_work.cc).
#include <future>
#include <system_error>
#include <utility>

#include "platform/posix_platform.h"

namespace mivra {
namespace {

class ThreadWork final : public BackgroundWork {
 public:
  explicit ThreadWork(std::future<void> done) : done_(std::move(done)) {}
  ~ThreadWork() override {
    if (done_.valid()) done_.wait();
  }
  void Wait() override {
    if (done_.valid()) done_.get();
  }

 private:
  std::future<void> done_;
};

}  // namespace

std::unique_ptr<BackgroundWork> PosixPlatform::StartBackground(std::function<void()> work) {
  try {
    return std::make_unique<ThreadWork>(std::async(std::launch::async, work));
  } catch (const std::system_error&) {
    // No thread to be had: the caller's does it.
    return Platform::StartBackground(std::move(work));
  }
}

}  // namespace mivra
