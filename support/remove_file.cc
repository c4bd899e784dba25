#include "support/remove_file.h"

#include "platform/platform.h"

namespace mivra {
namespace {

constexpr int kTries = 8;

}  // namespace

Status RemoveFile(Platform& platform, const std::string& name) {
  // A file still held by the mailer or a virus scanner usually frees up
  // within a second or two, hence the waits in the first step.
  Status status;
  for (int i = 0; i < kTries; ++i) {
    status = platform.MakeRemovable(name);
    if (status.ok() || LastingFailure(status)) break;
    platform.Sleep250Ms();
  }
  if (!status.ok()) return status;
  for (int i = 0; i < kTries; ++i) {
    status = platform.Unlink(name);
    if (status.ok() || LastingFailure(status)) break;
  }
  return status;
}

}  // namespace mivra
