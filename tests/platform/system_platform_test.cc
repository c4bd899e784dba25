// What every system platform (POSIX and Windows) promises through the
// Platform interface, checked against the real file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorting/packet_names.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class SystemPlatform : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.Path(name); }

  test::TempDir dir_;
  std::unique_ptr<Platform> platform_ = MakeSystemPlatform();
};

TEST_F(SystemPlatform, FindPacketsTakesFilesInUpperCasedNameOrder) {
  // Upper-casing decides: '_' sorts after the letters only once they are
  // upper case, so a raw byte order would give another sequence.
  for (const char* name : {"b.PKT", "_x.pkt", "A.Pkt", "C.pKt", ".pkt"}) {
    WriteFile(dir_.path() / name, "x");
  }
  // Not packets: other extensions, a directory, names that only contain
  // ".PKT".
  for (const char* name : {"d.pktx", "e.PKT.tmp", "fPKT", "g.pk"}) {
    WriteFile(dir_.path() / name, "x");
  }
  fs::create_directory(dir_.path() / "DIR.PKT");
  test::ScopedChdir here(dir_.path());
  EXPECT_EQ(PacketNames(platform_->ListDirectory(".").entries),
            (std::vector<std::string>{".pkt", "A.Pkt", "b.PKT", "C.pKt", "_x.pkt"}));
}

TEST_F(SystemPlatform, RenameNeverReplaces) {
  WriteFile(Path("temp"), "new");
  WriteFile(Path("taken"), "old");
  EXPECT_FALSE(platform_->RenameNoReplace(Path("temp"), Path("taken")).ok());
  EXPECT_EQ(ReadFile(Path("taken")), "old");
  EXPECT_EQ(ReadFile(Path("temp")), "new");

  EXPECT_TRUE(platform_->RenameNoReplace(Path("temp"), Path("free")).ok());
  EXPECT_EQ(ReadFile(Path("free")), "new");
  EXPECT_FALSE(fs::exists(Path("temp")));
  EXPECT_TRUE(platform_->SyncDirectory(dir_.path().string()).ok());
}

TEST_F(SystemPlatform, CreateNewNeverOpensAnExistingFile) {
  WriteFile(Path("a"), "old");
  EXPECT_EQ(platform_->CreateNew(Path("a"), 0666).file, nullptr);
  EXPECT_EQ(ReadFile(Path("a")), "old");

  auto file = platform_->CreateOrReplace(Path("a")).file;
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFile(Path("a")), "");
}

TEST_F(SystemPlatform, GatherWriteKeepsEveryByteInOrder) {
  // Many small buffers, an empty one and one larger than any staging a
  // platform may use, so that copied and direct writes mix.
  std::vector<std::string> parts;
  for (int i = 0; i < 5000; ++i) parts.push_back(std::to_string(i) + ",");
  parts.push_back("");
  parts.push_back(std::string(1 << 20, 'L'));
  parts.push_back("tail");
  std::vector<ConstBuffer> buffers;
  std::string want;
  for (const std::string& p : parts) {
    buffers.push_back({reinterpret_cast<const uint8_t*>(p.data()), p.size()});
    want += p;
  }
  auto file = platform_->CreateNew(Path("out"), 0666).file;
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Write(buffers).ok());
  EXPECT_TRUE(file->Write("!", 1).ok());
  EXPECT_TRUE(file->Sync().ok());
  EXPECT_TRUE(file->Close().ok());
  std::string got = ReadFile(Path("out"));
  EXPECT_EQ(got.size(), want.size() + 1);
  EXPECT_TRUE(got == want + "!");  // not printed: a megabyte
}

TEST_F(SystemPlatform, GatherWriteOfTouchingAndScatteredRunsKeepsTheBytes) {
  // Runs cut at random points out of two sources and taken from one or the
  // other at random: neighbours that touch in memory (which a writer may
  // join), runs that do not, empty runs, and far more runs than one system
  // call takes, so that joins meet the end of a batch too.
  std::string a(3 << 20, '\0');
  std::string b(1 << 20, '\0');
  std::mt19937 random(14);
  for (char& c : a) c = static_cast<char>('a' + random() % 26);
  for (char& c : b) c = static_cast<char>('A' + random() % 26);
  std::vector<ConstBuffer> buffers;
  std::string want;
  size_t atA = 0;
  size_t atB = 0;
  while (atA < a.size()) {
    const bool fromB = random() % 4 == 0 && atB < b.size();
    const std::string& from = fromB ? b : a;
    size_t& at = fromB ? atB : atA;
    // Mostly short runs, now and then a long one.
    size_t n = random() % 64 == 0 ? random() % 40000 : random() % 300;
    n = std::min(n, from.size() - at);
    buffers.push_back({reinterpret_cast<const uint8_t*>(from.data()) + at, n});
    want.append(from, at, n);
    at += n;
  }
  ASSERT_GT(buffers.size(), 4096u);
  auto file = platform_->CreateNew(Path("out"), 0666).file;
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Write(buffers).ok());
  EXPECT_TRUE(file->Sync().ok());
  EXPECT_TRUE(file->Close().ok());
  std::string got = ReadFile(Path("out"));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);  // not printed: megabytes
}

TEST_F(SystemPlatform, AppendLandsAtTheEndAfterOtherWriters) {
  WriteFile(Path("log"), "old");
  auto log = platform_->OpenAppend(Path("log")).file;
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->Size(), 3);
  EXPECT_TRUE(log->Append("1"));
  {
    std::ofstream other(Path("log"), std::ios::binary | std::ios::app);
    ASSERT_TRUE(other.is_open());  // the log is shared for writing
    other << "other";
  }
  EXPECT_TRUE(log->Append("2"));
  EXPECT_EQ(ReadFile(Path("log")), "old1other2");

  uint8_t got[5];
  ASSERT_TRUE(log->ReadAt(4, got, 5));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), "other");
  EXPECT_FALSE(log->ReadAt(8, got, 5));  // past the end
  EXPECT_TRUE(log->Truncate(2));
  EXPECT_TRUE(log->Append("3"));
  EXPECT_EQ(ReadFile(Path("log")), "ol3");
}

TEST_F(SystemPlatform, ReadingTakesFilesButNotDirectories) {
  WriteFile(Path("p"), "abcdef");
  auto file = platform_->OpenRead(Path("p")).file;
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Info().size, 6);
  EXPECT_TRUE(file->Info().isFile);
  uint8_t buffer[10];
  EXPECT_EQ(file->Read(buffer, 4), 4);
  EXPECT_EQ(file->Read(buffer, 10), 2);  // the rest, up to the end
  EXPECT_EQ(file->Read(buffer, 10), 0);

  fs::create_directory(Path("d"));
  Opened<ReadableFile> directory = platform_->OpenRead(Path("d"));
  EXPECT_EQ(directory.file, nullptr);
  EXPECT_FALSE(directory.status.ok());
  Opened<ReadableFile> missing = platform_->OpenRead(Path("missing"));
  EXPECT_EQ(missing.file, nullptr);
  EXPECT_EQ(missing.status.code, 2);
  EXPECT_FALSE(missing.status.reason.empty());
}

TEST_F(SystemPlatform, StatGivesKindSizeAndTimeSinceTheEpoch) {
  WriteFile(Path("f"), "12345");
  fs::create_directory(Path("d"));
  auto f = platform_->Stat(Path("f"));
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->isFile);
  EXPECT_FALSE(f->isDirectory);
  EXPECT_EQ(f->size, 5);
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  EXPECT_LT(std::abs(now - f->mtimeNs), int64_t{60} * 1000000000) << f->mtimeNs;

  auto d = platform_->Stat(Path("d"));
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->isDirectory);
  EXPECT_FALSE(d->isFile);
  EXPECT_FALSE(platform_->Stat(Path("missing")).has_value());
  EXPECT_TRUE(platform_->Exists(Path("d")));
  EXPECT_FALSE(platform_->Exists(Path("missing")));
}

TEST_F(SystemPlatform, MissingFilesGiveTheNotFoundCode) {
  // 2 is ENOENT on POSIX and ERROR_FILE_NOT_FOUND on Windows.
  EXPECT_EQ(platform_->MakeRemovable(Path("missing")).code, 2);
  EXPECT_EQ(platform_->Unlink(Path("missing")).code, 2);
  WriteFile(Path("f"), "x");
  EXPECT_TRUE(platform_->MakeRemovable(Path("f")).ok());
  EXPECT_TRUE(platform_->Unlink(Path("f")).ok());
  EXPECT_FALSE(fs::exists(Path("f")));
}

TEST_F(SystemPlatform, DirectoriesOfTheProcess) {
  std::string exeDir = platform_->ExecutableDirectory();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(exeDir.back(), kDirSeparator);
  EXPECT_TRUE(fs::is_directory(exeDir));

  std::optional<std::string> saved = platform_->CurrentDirectory();
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(platform_->ChangeDirectory(dir_.path().string()).ok());
  EXPECT_TRUE(fs::equivalent(*platform_->CurrentDirectory(), dir_.path()));
  EXPECT_FALSE(platform_->ChangeDirectory(Path("missing")).ok());
  EXPECT_TRUE(platform_->ChangeDirectory(*saved).ok());
}

TEST_F(SystemPlatform, SomeMemoryIsFree) { EXPECT_GT(platform_->FreeMemory(), 0); }

}  // namespace
}  // namespace mivra
