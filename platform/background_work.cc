// The portable way to run work "in the background": at once.
#include "platform/platform.h"

namespace mivra {
namespace {

class DoneWork final : public BackgroundWork {
 public:
  void Wait() override {}
};

}  // namespace

std::unique_ptr<BackgroundWork> Platform::StartBackground(std::function<void()> work) {
  work();
  return std::make_unique<DoneWork>();
}

}  // namespace mivra
