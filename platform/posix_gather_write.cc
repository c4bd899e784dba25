#include "platform/posix_gather_write.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace mivra {
namespace {

constexpr int kPipeBytes = 1 << 20;

// Set once the system refused splicing: the rest of the run writes with
// writev, so a system that refuses the pipe costs one failed call, not one
// a file.
std::atomic<bool> spliceRefused{false};

// Whether an error of vmsplice or splice says that the call cannot be used
// here (no such call, a seccomp filter, a file or kernel that takes no
// splice) rather than that the bytes could not be written. Any other error,
// EIO first of all, is the write's failure and must be seen as one.
bool IsRefusal(int error) {
  return error == ENOSYS || error == EPERM || error == EINVAL || error == EOPNOTSUPP;
}
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

// Moves the front of iov[first..] on by n bytes.
void Advance(std::vector<iovec>& iov, size_t& first, size_t n) {
  while (first < iov.size() && n >= iov[first].iov_len) {
    n -= iov[first].iov_len;
    ++first;
  }
  if (n > 0) {
    iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + n;
    iov[first].iov_len -= n;
  }
}

}  // namespace

GatherWriter::~GatherWriter() {
  for (int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

Status GatherWriter::Write(std::span<const ConstBuffer> buffers) {
#ifdef __linux__
  if (spliceRefused.load(std::memory_order_relaxed)) plain_ = true;
  if (!plain_ && pipe_[0] < 0) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
      GiveUpSplicing();
    } else {
      ::fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe works too
    }
  }
#else
  plain_ = true;
#endif
  std::vector<iovec> iov;
  iov.reserve(std::min<size_t>(buffers.size(), IOV_MAX));
  size_t i = 0;
  while (i < buffers.size()) {
    iov.clear();
    for (; i < buffers.size(); ++i) {
      const ConstBuffer& b = buffers[i];
      if (b.size == 0) continue;
      // Runs that follow each other in memory (the pieces of a treated
      // message, consecutive messages of one packet) go as one: the
      // kernel pins the pages of each run on its own, and a page shared by
      // two runs would take two pipe slots.
      if (!iov.empty()) {
        iovec& last = iov.back();
        if (static_cast<const uint8_t*>(last.iov_base) + last.iov_len == b.data) {
          last.iov_len += b.size;
          continue;
        }
        if (iov.size() == IOV_MAX) break;
      }
      iov.push_back({const_cast<uint8_t*>(b.data), b.size});
    }
    if (Status status = WriteAll(iov); !status.ok()) return status;
  }
  return Status::Ok();
}

void GatherWriter::DropPipe() {
  for (int& fd : pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void GatherWriter::GiveUpSplicing() {
  // What the pipe still holds is dropped with it; the file has every byte
  // up to where it stands, and writev goes on from there.
  DropPipe();
  plain_ = true;
  spliceRefused.store(true, std::memory_order_relaxed);
}

Status GatherWriter::WriteAll(std::vector<iovec>& iov) {
  size_t first = 0;
  while (first < iov.size()) {
    int count = static_cast<int>(iov.size() - first);
    size_t done = 0;
    if (plain_) {
      ssize_t put = ::writev(fd_, iov.data() + first, count);
      if (put < 0) {
        if (errno == EINTR) continue;
        return SystemError(errno);
      }
      if (put == 0) return SystemError(EIO);
      done = static_cast<size_t>(put);
    } else {
#ifdef __linux__
      ssize_t taken = ::vmsplice(pipe_[1], iov.data() + first,
                                 static_cast<unsigned long>(count), 0);
      if (taken < 0 && errno == EINTR) continue;
      if (taken < 0 && !IsRefusal(errno)) {
        const int error = errno;
        DropPipe();
        return SystemError(error);
      }
      if (taken <= 0) {
        // Nothing entered the pipe: the same bytes go by writev.
        GiveUpSplicing();
        continue;
      }
      int error = 0;
      done = Drain(static_cast<size_t>(taken), &error);
      if (error != 0 && !IsRefusal(error)) {
        DropPipe();
        return SystemError(error);
      }
      if (error != 0 || done < static_cast<size_t>(taken)) GiveUpSplicing();
#endif
    }
    Advance(iov, first, done);
    StartWriteback(done);
  }
  return Status::Ok();
}

size_t GatherWriter::Drain(size_t bytes, int* error) {
  size_t done = 0;
#ifdef __linux__
  while (done < bytes) {
    ssize_t moved = ::splice(pipe_[0], nullptr, fd_, nullptr, bytes - done,
                             SPLICE_F_MOVE);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) {
      *error = errno;
      break;
    }
    if (moved == 0) break;  // the file takes no more this way
    done += static_cast<size_t>(moved);
  }
#else
  *error = ENOSYS;
#endif
  return done;
}

void GatherWriter::StartWriteback(size_t bytes) {
  written_ += bytes;
#ifdef __linux__
  if (written_ - handedOff_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(handedOff_),
                      static_cast<off_t>(written_ - handedOff_),
                      SYNC_FILE_RANGE_WRITE);
    handedOff_ = written_;
  }
#endif
}

}  // namespace mivra
