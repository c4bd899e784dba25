/*
 * Stands between the code under test and the system platform so that tests can make any file
 * operation fail. Each operation first asks Fails with its name and path; on true it returns null,
 * false or kFakeError without touching the disk, and otherwise hands the call to the real
 * platform. Files from CreateOrReplace and CreateNew come back wrapped so that their writes, syncs
 * and closes can fail too, and all of them draw on the one writeBudget of the owner. Packet
 * search, listings, Exists, Stat and the current directory pass straight through.
 */
#include "platform/fake_platform.h"

#include <algorithm>

namespace mivra {
namespace {

// The code ClearAttributes and DeleteFile give when a test makes them fail.
constexpr int kFakeError = 5;  // "access denied"

class FakeWritableFile final : public WritableFile {
 public:
  FakeWritableFile(FakePlatform& owner, std::unique_ptr<WritableFile> real,
                   std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}

  bool Write(std::span<const ConstBuffer> buffers) override {
    if (owner_.Fails("write", path_)) return false;
    for (const ConstBuffer& b : buffers) {
      size_t n = b.size;
      // A negative budget means no limit; otherwise each buffer takes what is left, e.g. budget 10
      // with buffers of 6 and 8 writes 6, then 4, then fails with the budget at 0, as a disk that
      // fills up would.
      if (owner_.writeBudget >= 0) {
        n = std::min<size_t>(n, static_cast<size_t>(owner_.writeBudget));
        owner_.writeBudget -= static_cast<int64_t>(n);
      }
      // With the budget spent, n is 0 and nothing reaches the real file; any later non-empty
      // buffer fails at once.
      if (n > 0 && !real_->Write(b.data, n)) return false;
      if (n < b.size) return false;
    }
    return true;
  }
  bool Sync() override { return !owner_.Fails("sync", path_) && real_->Sync(); }
  // The real close runs even when a failure is chosen, so the handle is released and only the
  // result changes.
  bool Close() override {
    bool ok = real_->Close();
    return ok && !owner_.Fails("close", path_);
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
  int64_t Size() override { return real_->Size(); }
  bool ReadAt(int64_t offset, uint8_t* buffer, size_t n) override {
    return real_->ReadAt(offset, buffer, n);
  }
  bool Truncate(int64_t size) override { return real_->Truncate(size); }
  // An injected failure is decided before the real append, so the file stays as it was.
  bool Append(std::string_view bytes) override {
    return !owner_.Fails("append", path_) && real_->Append(bytes);
  }

 private:
  FakePlatform& owner_;
  std::unique_ptr<AppendFile> real_;
  std::string path_;
};

}  // namespace

// The clock starts at a fixed reading that a test may overwrite.
FakePlatform::FakePlatform() : real_(MakeSystemPlatform()) {
  now = LocalTime{2026, 12, 16, 13, 45, 30, 70};
}

FakePlatform::~FakePlatform() = default;

// Gives the tick before raising it; with tickStep 0 every call sees the same value.
uint32_t FakePlatform::TickMs() {
  uint32_t t = tick;
  tick += tickStep;
  return t;
}

std::vector<std::string> FakePlatform::FindPackets() {
  return real_->FindPackets();
}

std::vector<std::string> FakePlatform::ListDirectory(const std::string& dir) {
  return real_->ListDirectory(dir);
}

bool FakePlatform::Exists(const std::string& path) { return real_->Exists(path); }

std::optional<FileStat> FakePlatform::Stat(const std::string& path) {
  return real_->Stat(path);
}

std::unique_ptr<ReadableFile> FakePlatform::OpenRead(const std::string& path) {
  if (Fails("open-read", path)) return nullptr;
  return real_->OpenRead(path);
}

std::unique_ptr<WritableFile> FakePlatform::Wrap(
    std::unique_ptr<WritableFile> file, const std::string& path) {
  // A failed real create is passed on unwrapped, as null.
  if (!file) return nullptr;
  return std::make_unique<FakeWritableFile>(*this, std::move(file), path);
}

std::unique_ptr<WritableFile> FakePlatform::CreateOrReplace(
    const std::string& path) {
  if (Fails("create", path)) return nullptr;
  return Wrap(real_->CreateOrReplace(path), path);
}

std::unique_ptr<WritableFile> FakePlatform::CreateNew(const std::string& path) {
  if (Fails("create-new", path)) return nullptr;
  return Wrap(real_->CreateNew(path), path);
}

std::unique_ptr<AppendFile> FakePlatform::OpenAppend(const std::string& path) {
  if (Fails("open-append", path)) return nullptr;
  auto file = real_->OpenAppend(path);
  if (!file) return nullptr;
  return std::make_unique<FakeAppendFile>(*this, std::move(file), path);
}

bool FakePlatform::RenameNoReplace(const std::string& from,
                                   const std::string& to) {
  // The failure is matched on the new name `to`, not on `from`.
  return !Fails("rename", to) && real_->RenameNoReplace(from, to);
}

bool FakePlatform::SyncDirectory(const std::string& dir) {
  return !Fails("sync-dir", dir) && real_->SyncDirectory(dir);
}

int FakePlatform::ClearAttributes(const std::string& path) {
  if (Fails("clear-attributes", path)) return kFakeError;
  return real_->ClearAttributes(path);
}

int FakePlatform::DeleteFile(const std::string& path) {
  if (Fails("delete", path)) return kFakeError;
  return real_->DeleteFile(path);
}

std::optional<std::string> FakePlatform::CurrentDirectory() {
  return real_->CurrentDirectory();
}

bool FakePlatform::ChangeDirectory(const std::string& path) {
  return !Fails("chdir", path) && real_->ChangeDirectory(path);
}

}  // namespace mivra
