// The one interface through which Mivra talks to the operating system.
// Everything outside platform/ reaches files, clocks and the console only
// through a Platform; tests hand in a deterministic double instead.
//
// The interface knows files and directories, not packets. A call that can
// fail returns a Status that carries the system's own reason (errno or
// GetLastError, with its text), so that a log line can say why.
#ifndef MIVRA_PLATFORM_PLATFORM_H_
#define MIVRA_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mivra {

#ifdef _WIN32
inline constexpr char kDirSeparator = '\\';
#else
inline constexpr char kDirSeparator = '/';
#endif

// The outcome of a call: ok, or the system's error code and its text.
struct Status {
  int code = 0;        // 0: success; otherwise errno or GetLastError()
  std::string reason;  // the system's text for `code`

  bool ok() const { return code == 0; }
  static Status Ok() { return {}; }
};

// A failed Status for an error code of the platform the program runs on.
Status SystemError(int code);

// A failure that the program finds itself, not the system: it has no code
// of the system, only the program's own reason.
inline Status ProgramError(std::string reason) { return {-1, std::move(reason)}; }

// Whether a failed call failed because the name names nothing (ENOENT;
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND on Windows).
bool NotFound(const Status& status);

// Whether a failed call failed for a reason that trying again will not
// change: a read-only file system, no right to do it, no room (EROFS,
// EACCES, EPERM, ENOSPC, EDQUOT, ENOTDIR, ELOOP, ENAMETOOLONG; on Windows
// ERROR_WRITE_PROTECT, ERROR_DISK_FULL and the like, but not a sharing
// violation or ERROR_ACCESS_DENIED, which a scanner holding the file gives
// for a moment).
bool LastingFailure(const Status& status);

// A file opened by one of the Open/Create calls: `file` is null exactly
// when `status` is not ok.
template <typename File>
struct Opened {
  std::unique_ptr<File> file;
  Status status;
};

// Local calendar time; month counts from 1 (January) to 12.
struct LocalTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  // The same reading in whole seconds since 1970 (UTC), the scale of
  // FileStat::mtimeNs, so that the ages of files can be told from it.
  int64_t epochSeconds = 0;
};

struct FileStat {
  bool isFile = false;       // a regular file (a link to one counts)
  bool isDirectory = false;
  int64_t size = 0;
  int64_t mtimeNs = 0;       // modification time, nanoseconds since the epoch
  // When the file last changed in any way (written, renamed, its attributes
  // set), nanoseconds since the epoch; no program can set it back. 0 where
  // the platform does not say.
  int64_t changeNs = 0;
  uint64_t device = 0;       // with `file`, which file this is (0 where the
  uint64_t file = 0;         // platform does not say)
  uint32_t permissions = 0;  // POSIX mode bits 0777; 0 where there are none
  uint32_t links = 1;        // names the file has; 1 where the platform does
                             // not say
};

// One entry of a directory listing.
struct DirEntry {
  std::string name;
  // What the entry names, following a symbolic link: a regular file, a
  // directory, or something else (a device, a FIFO, a dangling link).
  enum class Kind { kFile, kDirectory, kOther } kind = Kind::kOther;
  // The entry itself is a symbolic link (or, on Windows, a reparse point).
  bool link = false;
};

struct Listing {
  std::vector<DirEntry> entries;  // in the order the system gives
  Status status;                  // not ok: the directory could not be read
};

// A run of bytes to be written; one element of a gather write.
struct ConstBuffer {
  const uint8_t* data;
  size_t size;
};

// Bytes of a file held in memory for as long as the object lives.
//
// bytesForWriting() is where the bytes are handed to the system for
// writing, and never read by the program: it may be a mapping of the file,
// and a file truncated by another program would turn such a read into a
// crash. view() is then a copy of the same bytes that may be read, valid
// only until the next ReadRest, and pointers into the view are moved to
// bytesForWriting() before then. Where the bytes were read into memory,
// view() is bytesForWriting().
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  const uint8_t* bytesForWriting() const { return forWriting_; }
  const uint8_t* view() const { return view_; }
  size_t size() const { return size_; }

 protected:
  const uint8_t* forWriting_ = nullptr;
  const uint8_t* view_ = nullptr;
  size_t size_ = 0;
};

// Bytes in memory that another owner holds (an arena of the run, a dry
// run's unpacked packets), handed on as they are, without a copy; they
// must outlive the object.
class HeldBytes final : public FileBytes {
 public:
  HeldBytes(const uint8_t* bytes, size_t n) {
    forWriting_ = bytes;
    view_ = bytes;
    size_ = n;
  }
};

// A regular file opened read-only.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file as it was when it was opened, taken from the open file itself
  // (never from its name, which another program may have reused since).
  virtual const FileStat& Info() const = 0;
  // Reads up to n bytes at the current position, retrying short reads, and
  // returns how many were read (fewer only at end of file), or -1 on error
  // (ReadError() then says why).
  virtual int64_t Read(uint8_t* buffer, size_t n) = 0;
  // The next n bytes of the file, or nothing unless all n could be had
  // (ReadError() then says why: the system's reason, or that the file
  // ended early). This one reads them into a buffer of their own; a
  // platform may map the file instead.
  virtual std::unique_ptr<FileBytes> ReadRest(size_t n);
  // Reads the next n bytes into `buffer`; false unless all n could be read
  // (ReadError() then says why, as for ReadRest).
  bool ReadExactly(uint8_t* buffer, size_t n);
  // Why the last Read, ReadExactly or ReadRest that failed did so.
  const Status& ReadError() const { return readError_; }

 protected:
  Status readError_;
};

// A file opened for writing from its start (new packets, the settings cache).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes every byte of every buffer, in order.
  virtual Status Write(std::span<const ConstBuffer> buffers) = 0;
  Status Write(const void* data, size_t n) {
    ConstBuffer b{static_cast<const uint8_t*>(data), n};
    return Write(std::span<const ConstBuffer>(&b, 1));
  }
  // Starts putting what was written onto the disk and returns without
  // waiting; nothing may be written after it. The Sync() that must follow
  // finishes it and reports any failure, so this one reports none. A file
  // that has no way to begin early leaves it all to Sync() (the default).
  virtual void StartSync() {}
  // Forces what was written onto the disk; fails when the system reports
  // that it could not.
  virtual Status Sync() = 0;
  // Closes the file; fails when the close reports an error.
  virtual Status Close() = 0;
};

// A file held open for appending (the log). Other processes may append too.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // The file's size in bytes, or -1 when it cannot be had.
  virtual int64_t Size() = 0;
  // Reads n bytes at the given offset; false unless all were read.
  virtual bool ReadAt(int64_t offset, uint8_t* buffer, size_t n) = 0;
  // Cuts the file to `size` bytes; false when the system refuses.
  virtual bool Truncate(int64_t size) = 0;
  // Appends all bytes at the end of the file and hands them to the system;
  // false when not all of them were taken. (The log ignores the result: a
  // line it cannot keep must not stop the run.)
  virtual bool Append(std::string_view bytes) = 0;
};

// Held while the object lives: the exclusive right of one run of the
// program to work in a directory. Released on destruction, and by the
// system when the process ends in any way.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

// The outcome of one attempt to lock a directory.
struct LockAttempt {
  std::unique_ptr<DirectoryLock> lock;  // set when the lock was taken
  bool busy = false;  // another process holds it; try again later
  Status status;      // any other failure: the lock cannot be had at all
};

// Work a Platform started beside its caller (see Platform::StartBackground).
class BackgroundWork {
 public:
  // Waits for the work, as Wait() does.
  virtual ~BackgroundWork() = default;
  // Returns once the work is done; an exception it threw comes out here.
  virtual void Wait() = 0;
};

// A library of functions loaded while the program runs (see
// Platform::OpenLibrary). Its functions stay loaded while it lives.
class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  // The address of the library's function `name`; null when it has none.
  virtual void* Function(const char* name) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Clock. None of these fails.
  virtual LocalTime Now() = 0;
  // Monotonic milliseconds; wraps at 32 bits, only differences count.
  virtual uint32_t TickMs() = 0;
  // Monotonic microseconds, for timing a handful of calls; only differences
  // count. This one has the resolution of TickMs.
  virtual uint64_t TickUs() { return uint64_t{TickMs()} * 1000; }
  virtual void Sleep250Ms() = 0;

  // Console: writes the bytes as they are to standard output and hands
  // them on at once, so that a pipe or file sees every line of a run that
  // is stopped.
  virtual void ConsoleWrite(std::string_view bytes) = 0;
  // The same for standard error. A write that fails (a closed pipe) is
  // lost without a word: there is nowhere else to say it.
  virtual void ErrorWrite(std::string_view bytes) = 0;

  // Every entry of the directory but "." and "..". Fails when the
  // directory cannot be opened or read; then `entries` is empty.
  virtual Listing ListDirectory(const std::string& dir) = 0;
  // Whether anything, a dangling link included, exists under this path.
  virtual bool Exists(const std::string& path) = 0;
  // What the path names now, following links; nothing when it names nothing.
  virtual std::optional<FileStat> Stat(const std::string& path) = 0;

  // Opens a regular file for reading without ever waiting: a name that
  // turns out to be a FIFO, a device or a directory fails at once ("not a
  // regular file", or the system's "Is a directory"), as does a name that
  // cannot be opened (the system's reason).
  virtual Opened<ReadableFile> OpenRead(const std::string& path) = 0;
  // Creates the file, or empties it when it exists; fails with the
  // system's reason.
  virtual Opened<WritableFile> CreateOrReplace(const std::string& path) = 0;
  // Creates the file only if no entry of that name exists, with the given
  // POSIX permission bits (where the platform has them); fails when the
  // name is taken or the system refuses.
  virtual Opened<WritableFile> CreateNew(const std::string& path,
                                         uint32_t permissions) = 0;
  // Opens a regular file for appending, creating it when missing; never
  // truncates. Fails with the system's reason, or for a directory or a
  // file that is not a regular one.
  virtual Opened<AppendFile> OpenAppend(const std::string& path) = 0;
  // Whether OpenAppend would succeed, found out without creating, writing
  // or changing anything; fails with the reason OpenAppend would give.
  virtual Status CheckAppend(const std::string& path) = 0;

  // Gives the file `from` the name `to`; fails when `to` exists (never
  // replacing it) or the system refuses.
  virtual Status RenameNoReplace(const std::string& from,
                                 const std::string& to) = 0;
  // Moves `from` to `to`, replacing a file under `to`: atomic where both
  // lie in one directory tree of one file system, on every file system
  // (no fallback that leaves two names). Only for a `to` that no other
  // program can create (the program's private directory).
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Makes a directory that only its owner may enter; fails when anything
  // (a file, a link, a directory) has that name, or the system refuses.
  virtual Status MakeDirectory(const std::string& path) = 0;
  // Removes a directory; fails when it is not empty or is not one.
  virtual Status RemoveDirectory(const std::string& path) = 0;
  // Forces the entries of a directory onto the disk; fails when the
  // directory cannot be opened or flushed.
  virtual Status SyncDirectory(const std::string& dir) = 0;
  // Forces everything written to the files of the directory's file system
  // onto the disk: one call for many new files. Fails where the platform
  // cannot flush a whole file system (Windows), or with the reason a
  // write-back failed.
  virtual Status SyncFileSystem(const std::string& dir) = 0;
  // Readies the file for an Unlink: fails when it is not there (the
  // system's reason). On POSIX that is all, since removing a file does not
  // depend on its mode bits; on Windows its read-only, hidden and system
  // attributes are cleared, without which it could not be deleted.
  virtual Status MakeRemovable(const std::string& path) = 0;
  // One attempt to remove the name; no retry.
  virtual Status Unlink(const std::string& path) = 0;
  // Calls work(i) once for every i below `count` and returns when all have
  // returned; a platform may make several calls at once, on threads of its
  // own, where the work waits on the disk (many small deletes, many small
  // files read), but never more than `atOnce` (the caller's own thread
  // counted; 0: as many as the platform finds worth it), which is for work
  // that mostly waits on the locks of the system's directories (moves and
  // deletes on a file system in memory). Stat, OpenRead (and the methods
  // of the file it gives), RenameNoReplace, Rename, Unlink, MakeRemovable
  // and Sleep250Ms of such a platform may be called from those threads;
  // nothing else may. This one calls them in order. Never fails: work that
  // fails says so in its own results. Should a call of the work throw all
  // the same, no further call is started and the exception comes out of
  // RunConcurrently once every call under way has returned.
  virtual void RunConcurrently(size_t count, const std::function<void(size_t)>& work,
                               size_t /*atOnce*/) {
    for (size_t i = 0; i < count; ++i) work(i);
  }
  void RunConcurrently(size_t count, const std::function<void(size_t)>& work) {
    RunConcurrently(count, work, 0);
  }

  // Starts `work` and returns; Wait() on the result returns once it is
  // done, and so does destroying the result. A platform may run it on a
  // thread of its own, beside the caller, where it waits on the disk or
  // copies bytes in the kernel (deleting the inputs of one new packet, or
  // writing the next, while the one before is flushed); the work may then
  // call what work of RunConcurrently may, RunConcurrently itself, TickMs,
  // Sleep250Ms, CreateNew and the methods of the files it gives, and the
  // caller must not touch what the work uses before Wait() returns. This
  // one runs it at once, before returning. Never fails: work that fails
  // says so in its own results; an exception it throws all the same comes
  // out of Wait(), never on another thread.
  virtual std::unique_ptr<BackgroundWork> StartBackground(std::function<void()> work);

  // Loads the shared library `name`, a versioned file name such as
  // libarchive.so.13, from where the system keeps its libraries. The
  // reason of a failure is the system loader's own text. Windows programs
  // link what they need and load nothing: it fails there.
  virtual Opened<SharedLibrary> OpenLibrary(const std::string& name) = 0;

  // Bytes the directory's file system still has for this process; -1 when
  // the system cannot say.
  virtual int64_t FreeDiskBytes(const std::string& dir) = 0;

  // The current directory, or nothing when the system cannot say.
  virtual std::optional<std::string> CurrentDirectory() = 0;
  // Fails with the system's reason; the current directory is then as it was.
  virtual Status ChangeDirectory(const std::string& path) = 0;
  // Directory of the running executable, with its trailing separator;
  // empty when the system cannot say.
  virtual std::string ExecutableDirectory() = 0;
  // Takes the run's exclusive lock on the directory without waiting. On
  // POSIX a flock on the directory itself, which leaves no file behind; on
  // Windows a lock file "MIVRA.LCK" in it, opened unshared and deleted on
  // close, which the system removes when the process ends however it ends.
  virtual LockAttempt TryLockDirectory(const std::string& dir) = 0;

  // Whether SIGTERM, SIGINT or SIGHUP (CTRL+C or CTRL+BREAK on Windows)
  // has asked the run to stop at its next safe point. Always false unless
  // SetUpProcess was called.
  virtual bool StopRequested() = 0;

  // Bytes of memory still available to the process; never negative, 0
  // when nothing can be learnt. Under a memory limit (a cgroup), no more
  // than the room left there, in which the file cache the system can take
  // back counts as room.
  virtual int64_t FreeMemory() = 0;
  // Bytes of address space the process may still take before an
  // allocation fails (a `ulimit -v`); INT64_MAX when there is no limit.
  virtual int64_t AddressSpaceRoom() = 0;
};

// The platform of the machine the program runs on. A console whose reader
// has gone and a file-size limit make writes fail instead of ending the
// process.
std::unique_ptr<Platform> MakeSystemPlatform();

// Called by the program before anything else. Makes standard input, output
// and error open (to the null device where one was closed), so that no file
// the run opens takes their place; then makes the stop signals requests
// that StopRequested() answers instead of ending the process. Every stop
// signal, the second and third included, is only ever such a request: a
// process ended between naming its new packets and deleting their inputs
// would leave that to a later run. SIGKILL is the way to end it at once.
void SetUpProcess();

}  // namespace mivra

#endif  // MIVRA_PLATFORM_PLATFORM_H_
