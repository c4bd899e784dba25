// The portable way to hold the rest of a file: one read into one buffer.
#include "platform/platform.h"

namespace mivra {
namespace {

class BufferBytes final : public FileBytes {
 public:
  explicit BufferBytes(size_t n)
      : buffer_(std::make_unique_for_overwrite<uint8_t[]>(n)) {
    data_ = buffer_.get();
    view_ = data_;
    size_ = n;
  }
  uint8_t* buffer() { return buffer_.get(); }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace

std::unique_ptr<FileBytes> ReadableFile::ReadRest(size_t n) {
  auto bytes = std::make_unique<BufferBytes>(n);
  if (Read(bytes->buffer(), n) != static_cast<int64_t>(n)) return nullptr;
  return bytes;
}

}  // namespace mivra
