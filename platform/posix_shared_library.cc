// Libraries loaded at run time: the archive library is loaded only by a
// run that unpacks, so that every other run starts without it and the
// libraries it needs in turn.
#include <dlfcn.h>

#include <cerrno>

#include "platform/posix_platform.h"

namespace mivra {
namespace {

class PosixSharedLibrary final : public SharedLibrary {
 public:
  explicit PosixSharedLibrary(void* handle) : handle_(handle) {}
  ~PosixSharedLibrary() override { ::dlclose(handle_); }
  PosixSharedLibrary(const PosixSharedLibrary&) = delete;
  PosixSharedLibrary& operator=(const PosixSharedLibrary&) = delete;

  void* Function(const char* name) override { return ::dlsym(handle_, name); }

 private:
  void* handle_;
};

}  // namespace

Opened<SharedLibrary> PosixPlatform::OpenLibrary(const std::string& name) {
  Opened<SharedLibrary> opened;
  // Every function now: a missing one fails here, not in the middle of a
  // bundle. Local: its names do not mix with those of later libraries.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    // The loader gives text only; its usual cause is a missing file.
    opened.status = {ENOENT,
                     why != nullptr ? why : name + ": cannot be loaded"};
    return opened;
  }
  opened.file = std::make_unique<PosixSharedLibrary>(handle);
  return opened;
}

}  // namespace mivra
