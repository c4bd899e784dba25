// Large packet bodies on POSIX: mapped for the system to write from, and
// read once into a reused buffer for the program to look at.
#ifndef MIVRA_PLATFORM_POSIX_MAPPED_BODY_H_
#define MIVRA_PLATFORM_POSIX_MAPPED_BODY_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace mivra {

// One buffer for the readable copies of mapped bodies, reused from packet
// to packet, so that reading a body costs no fresh memory. Each copy lies
// a page away from either end of the buffer's memory, so that it never
// ends where other memory of the program begins.
class ScanBuffer {
 public:
  ScanBuffer() = default;
  ScanBuffer(const ScanBuffer&) = delete;
  ScanBuffer& operator=(const ScanBuffer&) = delete;
  ~ScanBuffer();
  // Room for n bytes, or nullptr; what an earlier call gave is invalid.
  uint8_t* Reserve(size_t n);

 private:
  void* memory_ = nullptr;
  size_t mapped_ = 0;
  uint8_t* start_ = nullptr;  // the first large page boundary in memory_
  size_t usable_ = 0;         // bytes from start_ on
};

// The n bytes of the file at offset `at`, mapped without being touched,
// with their copy read into `scan` as the view; nothing unless all n bytes
// could be read. The file's position is left behind the bytes.
std::unique_ptr<FileBytes> MapBody(int fd, off_t at, size_t n, ScanBuffer& scan);

}  // namespace mivra

#endif  // MIVRA_PLATFORM_POSIX_MAPPED_BODY_H_
