// A packet cut short by another program after the run took it: its bytes
// are no longer there to be written, and the run must say so instead of
// crashing on them, keep the packet and everything of its group, and end
// with the exit code of a failed write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/util/fake_platform.h"
#include "run/program.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;

// Cuts the file down to its packet header right after its body was taken.
class TruncatingFile final : public ReadableFile {
 public:
  TruncatingFile(std::unique_ptr<ReadableFile> real, fs::path path)
      : real_(std::move(real)), path_(std::move(path)) {}
  const FileStat& Info() const override { return real_->Info(); }
  int64_t Read(uint8_t* buffer, size_t n) override { return real_->Read(buffer, n); }
  std::unique_ptr<FileBytes> ReadRest(size_t n) override {
    std::unique_ptr<FileBytes> body = real_->ReadRest(n);
    fs::resize_file(path_, 58);
    return body;
  }

 private:
  std::unique_ptr<ReadableFile> real_;
  fs::path path_;
};

class TruncatingPlatform final : public FakePlatform {
 public:
  std::string victim;
  Opened<ReadableFile> OpenRead(const std::string& path) override {
    Opened<ReadableFile> opened = FakePlatform::OpenRead(path);
    if (path != victim || !opened.file) return opened;
    return {std::make_unique<TruncatingFile>(std::move(opened.file), fs::absolute(path)),
            Status::Ok()};
  }
};

TEST(TruncatedPacket, CutShortAfterItWasTakenIsKeptAndReported) {
#ifdef _WIN32
  GTEST_SKIP() << "a packet open for reading cannot be cut short on Windows";
#endif
  test::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "in");
  fs::path log = dir.path() / "mivra.log";
  test::WriteFile(dir.path() / "bin" / "MIVRA.CFG",
                  "LOGFILE " + log.string() + "\nPKTINDIR " +
                      (dir.path() / "in").string() + "\n");
  // Two groups of two packets of about a MiB each, large enough to be
  // mapped where the platform maps bodies.
  test::Inbound inbound = test::MakeInbound(2, 4, 4 << 20, 7);
  test::PutInbound(inbound, dir.path() / "in");
  const test::InboundFile& victim = inbound.files[0];

  TruncatingPlatform platform;
  platform.executableDirectory = (dir.path() / "bin").string() + "/";
  platform.victim = victim.name;
  int code;
  {
    test::ScopedChdir here(dir.path());
    code = RunProgram(platform);
  }
  EXPECT_EQ(code, kExitWriteFailed);
  std::string text = test::ReadFile(log);
  EXPECT_NE(text.find(victim.name + " was changed during the run"), std::string::npos)
      << text;
  EXPECT_NE(text.find("unable to write"), std::string::npos) << text;

  // The cut file stays as it is now; the rest of its group stays whole,
  // and the other group was sorted.
  EXPECT_EQ(fs::file_size(dir.path() / "in" / victim.name), 58u);
  for (const test::InboundFile& f : inbound.files) {
    if (f.name == victim.name) continue;
    EXPECT_EQ(fs::exists(dir.path() / "in" / f.name), f.group == victim.group) << f.name;
  }
  size_t newPackets = 0, temporaries = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path() / "in")) {
    std::string name = e.path().filename().string();
    if (name.ends_with(".tmp")) ++temporaries;
    if (name.size() == 12 && name.ends_with(".PKT") &&
        std::none_of(inbound.files.begin(), inbound.files.end(),
                     [&](const test::InboundFile& f) { return f.name == name; })) {
      ++newPackets;
    }
  }
  EXPECT_EQ(newPackets, 1u);
  EXPECT_EQ(temporaries, 0u);
}

}  // namespace
}  // namespace mivra
