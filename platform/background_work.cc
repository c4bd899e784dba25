// The default of Platform::StartBackground, for every platform that runs
// work "in the background" at once (POSIX: posix_background_work.cc).
#include <exception>
#include <utility>

#include "platform/platform.h"

namespace mivra {
namespace {

// Work that is already done; what it threw comes out of Wait(), as it
// would from work run beside the caller.
class DoneWork final : public BackgroundWork {
 public:
  explicit DoneWork(std::exception_ptr thrown) : thrown_(std::move(thrown)) {}
  void Wait() override {
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  std::exception_ptr thrown_;
};

}  // namespace

std::unique_ptr<BackgroundWork> Platform::StartBackground(std::function<void()> work) {
  std::exception_ptr thrown;
  try {
    work();
  } catch (...) {
    thrown = std::current_exception();
  }
  return std::make_unique<DoneWork>(std::move(thrown));
}

}  // namespace mivra
