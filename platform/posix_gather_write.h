// Writing gathered runs of bytes to a new file on POSIX systems.
#ifndef MIVRA_PLATFORM_POSIX_GATHER_WRITE_H_
#define MIVRA_PLATFORM_POSIX_GATHER_WRITE_H_

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/platform.h"

namespace mivra {

// Writes to one file descriptor from its current position. On Linux the
// bytes go through a pipe (vmsplice, then splice into the file), so the
// kernel copies them once, straight from the pages they lie in: for a
// mapped packet those are the page cache's, and the program never touches
// them. Where the file takes no splice, writev does the same job. Every
// 8 MiB written are handed to writeback at once, so the flush at the end
// finds little left to do.
class GatherWriter {
 public:
  explicit GatherWriter(int fd) : fd_(fd) {}
  GatherWriter(const GatherWriter&) = delete;
  GatherWriter& operator=(const GatherWriter&) = delete;
  ~GatherWriter();

  // Writes every byte of every buffer, in order; fails with the system's
  // reason (a run of bytes that can no longer be read, such as a mapping
  // of a file truncated meanwhile, is a failure too). Only an error that
  // says splicing cannot be used here (ENOSYS, EPERM, EINVAL, EOPNOTSUPP)
  // turns to writev; EIO and the rest from the pipe are failures.
  Status Write(std::span<const ConstBuffer> buffers);

 private:
  // Writes the bytes of iov through the pipe, or by writev once splicing
  // has turned out to be impossible.
  Status WriteAll(std::vector<iovec>& iov);
  // From now on, for this process: writev.
  void GiveUpSplicing();
  // Closes the pipe and whatever it still holds; a later Write starts a
  // new one.
  void DropPipe();
  // Splices the bytes the pipe took in into the file; gives how many
  // reached it, and sets `error` to the error number that stopped it (0
  // when the file took no more without one).
  size_t Drain(size_t bytes, int* error);
  void StartWriteback(size_t bytes);

  int fd_;
  int pipe_[2] = {-1, -1};
  bool plain_ = false;  // no pipe: writev
  uint64_t written_ = 0;
  uint64_t handedOff_ = 0;
};

}  // namespace mivra

#endif  // MIVRA_PLATFORM_POSIX_GATHER_WRITE_H_
