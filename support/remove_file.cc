#include "support/remove_file.h"

#include "platform/platform.h"

namespace mivra {

namespace {
constexpr int kTries = 8;
}

int RemoveFile(Platform& platform, const std::string& name) {
  // A file still held by the mailer or a virus scanner usually frees up
  // within a second or two, hence the waits in the first step.
  int code = 0;
  for (int i = 0; i < kTries; ++i) {
    code = platform.ClearAttributes(name);
    if (code == 0) break;
    platform.Sleep250Ms();
  }
  if (code != 0) return code;
  for (int i = 0; i < kTries; ++i) {
    code = platform.DeleteFile(name);
    if (code == 0) return 0;
  }
  return code;
}

}  // namespace mivra
