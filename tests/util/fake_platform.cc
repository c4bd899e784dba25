/*
 * Implements the FakePlatform test double. Each failable file operation first goes through Fails,
 * which records it in the journal and asks the test's fail callback, and only then passes to the
 * real platform held in real_. Writable and append files it opens are wrapped, so their writes,
 * syncs, closes and appends pass the same check. Writes also draw down writeBudget to act like a
 * full disk. Once cut is set, every later check fails. Background work is deferred until it is
 * waited for or its handle destroyed.
 */
#include "tests/util/fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace mivra {
namespace {

class FakeWritableFile final : public WritableFile {
 public:
  FakeWritableFile(FakePlatform& owner, std::unique_ptr<WritableFile> real,
                   std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}

  // An injected failure writes nothing. Otherwise each buffer is cut to what remains of
  // writeBudget. With 10 bytes left and buffers of 6 and 8, the first is written whole, 4 bytes of
  // the second reach the disk, ENOSPC is returned and the budget ends at 0.
  Status Write(std::span<const ConstBuffer> buffers) override {
    if (owner_.Fails(Op::kWrite, path_)) return owner_.Injected();
    for (const ConstBuffer& b : buffers) {
      size_t n = b.size;
      if (owner_.writeBudget >= 0) {
        n = std::min<size_t>(n, static_cast<size_t>(owner_.writeBudget));
        owner_.writeBudget -= static_cast<int64_t>(n);
      }
      // Once the budget is spent, nothing reaches the real file before ENOSPC.
      if (n > 0) {
        if (Status s = real_->Write(b.data, n); !s.ok()) return s;
      }
      if (n < b.size) return SystemError(ENOSPC);
    }
    return Status::Ok();
  }
  Status Sync() override {
    if (owner_.Fails(Op::kSync, path_)) return owner_.Injected();
    return real_->Sync();
  }
  Status Close() override {
    // The real file is closed before the check, so an injected close failure still leaves the file
    // closed with its bytes on disk. A real close error shows only when no failure is injected.
    Status s = real_->Close();
    if (owner_.Fails(Op::kClose, path_)) return owner_.Injected();
    return s;
  }

 private:
  FakePlatform& owner_;
  std::unique_ptr<WritableFile> real_;
  std::string path_;
};

class FakeAppendFile final : public AppendFile {
 public:
  FakeAppendFile(FakePlatform& owner, std::unique_ptr<AppendFile> real,
                 std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}
  // Only Append consults Fails; size, reads and truncation pass straight to the real file.
  int64_t Size() override { return real_->Size(); }
  bool ReadAt(int64_t offset, uint8_t* buffer, size_t n) override {
    return real_->ReadAt(offset, buffer, n);
  }
  bool Truncate(int64_t size) override { return real_->Truncate(size); }
  bool Append(std::string_view bytes) override {
    return !owner_.Fails(Op::kAppend, path_) && real_->Append(bytes);
  }

 private:
  FakePlatform& owner_;
  std::unique_ptr<AppendFile> real_;
  std::string path_;
};

}  // namespace

std::string_view OpName(Op op) {
  switch (op) {
    case Op::kList: return "list";
    case Op::kStat: return "stat";
    case Op::kOpenRead: return "open-read";
    case Op::kCreate: return "create";
    case Op::kCreateNew: return "create-new";
    case Op::kWrite: return "write";
    case Op::kSync: return "sync";
    case Op::kClose: return "close";
    case Op::kOpenAppend: return "open-append";
    case Op::kAppend: return "append";
    case Op::kRename: return "rename";
    case Op::kMakeDir: return "make-dir";
    case Op::kRemoveDir: return "remove-dir";
    case Op::kSyncDir: return "sync-dir";
    case Op::kSyncFs: return "sync-fs";
    case Op::kMakeRemovable: return "make-removable";
    case Op::kUnlink: return "unlink";
    case Op::kChdir: return "chdir";
    case Op::kLock: return "lock";
    case Op::kOpenLibrary: return "open-library";
  }
  return "?";
}

Status FakePlatform::InjectedError() {
#ifdef _WIN32
  return SystemError(5);  // ERROR_ACCESS_DENIED
#else
  return SystemError(EACCES);
#endif
}

FakePlatform::FakePlatform() : real_(MakeSystemPlatform()) {
  now = LocalTime{2026, 12, 16, 13, 45, 30, 70};
}

FakePlatform::~FakePlatform() = default;

// Every call is journaled first, even when it then fails. With cut already set, fail is not asked.
// Cut is checked again after fail because fail may set it, so the operation during which the power
// is cut fails too.
bool FakePlatform::Fails(Op op, const std::string& path) {
  journal.push_back({op, path});
  if (cut) return true;
  bool fails = fail && fail(op, path);
  return fails || cut;
}

std::vector<std::string> FakePlatform::Calls(Op op) const {
  std::vector<std::string> paths;
  for (const Call& call : journal) {
    if (call.op == op) paths.push_back(call.path);
  }
  return paths;
}

// Returns the current tick, then advances it. With tick 1000 and tickStep 250, calls return 1000,
// 1250, 1500. A tickStep of 0 keeps it fixed.
uint32_t FakePlatform::TickMs() {
  uint32_t t = tick;
  tick += tickStep;
  return t;
}

Listing FakePlatform::ListDirectory(const std::string& dir) {
  if (Fails(Op::kList, dir)) return {{}, Injected()};
  return real_->ListDirectory(dir);
}

// Exists is neither journaled nor failable.
bool FakePlatform::Exists(const std::string& path) { return real_->Exists(path); }

std::optional<FileStat> FakePlatform::Stat(const std::string& path) {
  // Stat can report failure only as no result, so the injected status does not reach the caller.
  if (Fails(Op::kStat, path)) return std::nullopt;
  return real_->Stat(path);
}

Opened<ReadableFile> FakePlatform::OpenRead(const std::string& path) {
  if (Fails(Op::kOpenRead, path)) return {nullptr, Injected()};
  Opened<ReadableFile> opened = real_->OpenRead(path);
  // afterOpenRead runs only after a successful open, while the file is held, so a test can rename
  // or change it at that moment.
  if (opened.file && afterOpenRead) afterOpenRead(path);
  return opened;
}

Opened<WritableFile> FakePlatform::Wrap(Opened<WritableFile> opened,
                                        const std::string& path) {
  // A failed real open passes through with its own status; only an opened file is wrapped.
  if (!opened.file) return opened;
  return {std::make_unique<FakeWritableFile>(*this, std::move(opened.file), path),
          Status::Ok()};
}

Opened<WritableFile> FakePlatform::CreateOrReplace(const std::string& path) {
  if (Fails(Op::kCreate, path)) return {nullptr, Injected()};
  return Wrap(real_->CreateOrReplace(path), path);
}

Opened<WritableFile> FakePlatform::CreateNew(const std::string& path,
                                             uint32_t permissions) {
  if (Fails(Op::kCreateNew, path)) return {nullptr, Injected()};
  return Wrap(real_->CreateNew(path, permissions), path);
}

Opened<AppendFile> FakePlatform::OpenAppend(const std::string& path) {
  if (Fails(Op::kOpenAppend, path)) return {nullptr, Injected()};
  Opened<AppendFile> opened = real_->OpenAppend(path);
  if (!opened.file) return opened;
  return {std::make_unique<FakeAppendFile>(*this, std::move(opened.file), path),
          Status::Ok()};
}

Status FakePlatform::CheckAppend(const std::string& path) {
  // CheckAppend is journaled as kOpenAppend, so one fail rule covers both it and OpenAppend.
  if (Fails(Op::kOpenAppend, path)) return Injected();
  return real_->CheckAppend(path);
}

Status FakePlatform::RenameNoReplace(const std::string& from,
                                     const std::string& to) {
  // renameFrom is set before the check, so it names the source even of a rename made to fail.
  renameFrom = from;
  if (Fails(Op::kRename, to)) return Injected();
  if (!renameByLink) return real_->RenameNoReplace(from, to);
  std::error_code error;
  // A hard link to the target fails if the target exists, so nothing is replaced. An injected
  // failure on the unlink that follows leaves both names on disk.
  std::filesystem::create_hard_link(from, to, error);
  if (error) return SystemError(error.value());
  if (Fails(Op::kUnlink, from)) return Injected();
  return real_->Unlink(from);
}

Status FakePlatform::Rename(const std::string& from, const std::string& to) {
  renameFrom = from;
  if (Fails(Op::kRename, to)) return Injected();
  return real_->Rename(from, to);
}

Status FakePlatform::MakeDirectory(const std::string& path) {
  if (Fails(Op::kMakeDir, path)) return Injected();
  return real_->MakeDirectory(path);
}

Status FakePlatform::RemoveDirectory(const std::string& path) {
  if (Fails(Op::kRemoveDir, path)) return Injected();
  return real_->RemoveDirectory(path);
}

Status FakePlatform::SyncDirectory(const std::string& dir) {
  if (Fails(Op::kSyncDir, dir)) return Injected();
  return real_->SyncDirectory(dir);
}

Status FakePlatform::SyncFileSystem(const std::string& dir) {
  if (Fails(Op::kSyncFs, dir)) return Injected();
  return real_->SyncFileSystem(dir);
}

Status FakePlatform::MakeRemovable(const std::string& path) {
  if (Fails(Op::kMakeRemovable, path)) return Injected();
  return real_->MakeRemovable(path);
}

Status FakePlatform::Unlink(const std::string& path) {
  if (Fails(Op::kUnlink, path)) return Injected();
  return real_->Unlink(path);
}

Opened<SharedLibrary> FakePlatform::OpenLibrary(const std::string& name) {
  // This returns InjectedError() and ignores injectedCode.
  if (Fails(Op::kOpenLibrary, name)) return {nullptr, InjectedError()};
  return real_->OpenLibrary(name);
}

std::optional<std::string> FakePlatform::CurrentDirectory() {
  return real_->CurrentDirectory();
}

Status FakePlatform::ChangeDirectory(const std::string& path) {
  if (Fails(Op::kChdir, path)) return Injected();
  return real_->ChangeDirectory(path);
}

LockAttempt FakePlatform::TryLockDirectory(const std::string& dir) {
  LockAttempt attempt;
  // An injected failure takes precedence and uses up no busy count. With lockBusy 2, two calls
  // find the lock busy and the third takes the real lock; a negative count never runs out.
  if (Fails(Op::kLock, dir)) {
    attempt.status = Injected();
  } else if (lockBusy != 0) {
    if (lockBusy > 0) --lockBusy;
    attempt.busy = true;
  } else {
    attempt = real_->TryLockDirectory(dir);
  }
  return attempt;
}

namespace {

// Holds the work without running it. The work runs once, at Wait or at destruction, whichever
// comes first.
class DeferredWork final : public BackgroundWork {
 public:
  explicit DeferredWork(std::function<void()> work) : work_(std::move(work)) {}
  ~DeferredWork() override {
    if (work_) work_();
  }
  void Wait() override {
    // The work is moved out and cleared before it runs, because a moved-from std::function is not
    // guaranteed empty. The destructor after a Wait, or a second Wait, then finds nothing to run.
    std::function<void()> work = std::move(work_);
    work_ = nullptr;
    if (work) work();
  }

 private:
  std::function<void()> work_;
};

}  // namespace

// No thread is started: the work runs on whichever thread calls Wait or destroys the handle.
std::unique_ptr<BackgroundWork> FakePlatform::StartBackground(std::function<void()> work) {
  return std::make_unique<DeferredWork>(std::move(work));
}

}  // namespace mivra
