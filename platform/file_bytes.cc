// The portable way to hold the rest of a file: one read into one buffer.
#include "platform/platform.h"

namespace mivra {
namespace {

// No system error stands for a file that ends early; any code other than 0
// marks the failure.
constexpr int kEndedEarly = -1;

class BufferBytes final : public FileBytes {
 public:
  explicit BufferBytes(size_t n)
      : buffer_(std::make_unique_for_overwrite<uint8_t[]>(n)) {
    forWriting_ = buffer_.get();
    view_ = forWriting_;
    size_ = n;
  }
  uint8_t* buffer() { return buffer_.get(); }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace

bool ReadableFile::ReadExactly(uint8_t* buffer, size_t n) {
  int64_t got = Read(buffer, n);
  if (got == static_cast<int64_t>(n)) return true;
  if (got >= 0) readError_ = {kEndedEarly, "the file ended before its size said"};
  return false;
}

std::unique_ptr<FileBytes> ReadableFile::ReadRest(size_t n) {
  auto bytes = std::make_unique<BufferBytes>(n);
  if (!ReadExactly(bytes->buffer(), n)) return nullptr;
  return bytes;
}

}  // namespace mivra
