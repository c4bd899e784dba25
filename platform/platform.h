// The one interface through which Mivra talks to the operating system.
// Everything outside platform/ reaches files, clocks and the console only
// through a Platform; tests hand in a deterministic double instead.
#ifndef MIVRA_PLATFORM_PLATFORM_H_
#define MIVRA_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mivra {

#ifdef _WIN32
inline constexpr char kDirSeparator = '\\';
#else
inline constexpr char kDirSeparator = '/';
#endif

// Local calendar time; month counts from 1 (January) to 12.
struct LocalTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct FileStat {
  bool isFile = false;       // a regular file (a link to one counts)
  bool isDirectory = false;
  int64_t size = 0;
  int64_t mtimeNs = 0;       // modification time, nanoseconds since the epoch
  uint64_t device = 0;       // with `file`, which file this is (0 where the
  uint64_t file = 0;         // platform does not say)
};

// A run of bytes to be written; one element of a gather write.
struct ConstBuffer {
  const uint8_t* data;
  size_t size;
};

// Bytes of a file held in memory for as long as the object lives.
//
// data() is where the bytes are handed to the system for writing. It may be
// a mapping of the file that the program itself never reads, since a file
// truncated by another program would turn such a read into a crash; view()
// is then a copy of the same bytes that may be read, valid only until the
// next ReadRest, and pointers into the view are moved to data() before
// then. Where the bytes were read into memory, view() is data().
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  const uint8_t* data() const { return data_; }
  const uint8_t* view() const { return view_; }
  size_t size() const { return size_; }

 protected:
  const uint8_t* data_ = nullptr;
  const uint8_t* view_ = nullptr;
  size_t size_ = 0;
};

// A file opened read-only.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes at the current position, retrying short reads, and
  // returns how many were read (fewer only at end of file), or -1 on error.
  virtual int64_t Read(uint8_t* buffer, size_t n) = 0;
  // Size of the open file in bytes, or -1.
  virtual int64_t Size() = 0;
  // The next n bytes of the file, or nothing unless all n could be had.
  // This one reads them into a buffer of their own; a platform may map
  // the file instead.
  virtual std::unique_ptr<FileBytes> ReadRest(size_t n);
};

// A file opened for writing from its start (new packets, the settings cache).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes every byte of every buffer, in order. False on any failure.
  virtual bool Write(std::span<const ConstBuffer> buffers) = 0;
  bool Write(const void* data, size_t n) {
    ConstBuffer b{static_cast<const uint8_t*>(data), n};
    return Write(std::span<const ConstBuffer>(&b, 1));
  }
  // Forces what was written onto the disk.
  virtual bool Sync() = 0;
  // Closes the file; false when the close reports an error.
  virtual bool Close() = 0;
};

// A file held open for appending (the log). Other processes may append too.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual int64_t Size() = 0;
  // Reads n bytes at the given offset; false unless all were read.
  virtual bool ReadAt(int64_t offset, uint8_t* buffer, size_t n) = 0;
  virtual bool Truncate(int64_t size) = 0;
  // Appends all bytes at the end of the file and hands them to the system.
  virtual bool Append(std::string_view bytes) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Clock.
  virtual LocalTime Now() = 0;
  // Monotonic milliseconds; wraps at 32 bits, only differences count.
  virtual uint32_t TickMs() = 0;
  virtual void Sleep250Ms() = 0;

  // Console (standard output): writes the bytes as they are.
  virtual void ConsoleWrite(std::string_view bytes) = 0;

  // Names in the current directory that end in ".PKT" in any letter case
  // and are files, ascending by upper-cased name, ties in raw byte order.
  virtual std::vector<std::string> FindPackets() = 0;
  // Every name in the given directory ("." and ".." excepted).
  virtual std::vector<std::string> ListDirectory(const std::string& dir) = 0;
  // Whether something exists under exactly this path.
  virtual bool Exists(const std::string& path) = 0;
  virtual std::optional<FileStat> Stat(const std::string& path) = 0;

  virtual std::unique_ptr<ReadableFile> OpenRead(const std::string& path) = 0;
  // Creates the file, or empties it when it exists.
  virtual std::unique_ptr<WritableFile> CreateOrReplace(const std::string& path) = 0;
  // Creates the file only if no entry of that name exists.
  virtual std::unique_ptr<WritableFile> CreateNew(const std::string& path) = 0;
  // Opens for appending, creating the file when missing; never truncates.
  virtual std::unique_ptr<AppendFile> OpenAppend(const std::string& path) = 0;

  // Gives the file `from` the name `to`, failing when `to` exists.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Forces the entries of a directory onto the disk.
  virtual bool SyncDirectory(const std::string& dir) = 0;
  // One step of a retrying removal: 0 when the file is there and may be
  // deleted, otherwise an error code.
  virtual int ClearAttributes(const std::string& path) = 0;
  // One delete attempt: 0 on success, otherwise an error code.
  virtual int DeleteFile(const std::string& path) = 0;
  // One delete attempt for each path, the results in the same order. A
  // platform may delete several at once.
  virtual std::vector<int> DeleteFiles(const std::vector<std::string>& paths) {
    std::vector<int> codes;
    codes.reserve(paths.size());
    for (const std::string& path : paths) codes.push_back(DeleteFile(path));
    return codes;
  }

  virtual std::optional<std::string> CurrentDirectory() = 0;
  virtual bool ChangeDirectory(const std::string& path) = 0;
  // Directory of the running executable, with its trailing separator.
  virtual std::string ExecutableDirectory() = 0;
  // Bytes of memory still available to the process (may be negative on
  // platforms that compute it in 32 bits).
  virtual int64_t FreeMemory() = 0;
};

// The platform of the machine the program runs on.
std::unique_ptr<Platform> MakeSystemPlatform();

}  // namespace mivra

#endif  // MIVRA_PLATFORM_PLATFORM_H_
