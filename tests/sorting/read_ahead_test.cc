// The packets read ahead of the intake are what the intake would have read
// itself, whatever happened to the files between the listing and the read.
#include "sorting/read_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t n, size_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) & 0xff);
  return s;
}

// An inbound of `count` files, mostly small, a few large, one too short to
// be a packet; listed, and then changed as links change files between the
// listing and the read: one grown past what the listing said, one shrunk,
// one removed, one replaced by a directory.
struct Inbound {
  explicit Inbound(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      size_t size = i % 97 == 5 ? 100000 : i == 7 ? 20 : 60 + (i * 977) % 9000;
      names.push_back("f" + std::to_string(1000 + i) + ".PKT");
      contents.push_back(Bytes(size, i));
      test::WriteFile(dir.path() / names.back(), contents.back());
      sizes.push_back(static_cast<int64_t>(size));
    }
    Change(3, Bytes(sizes[3] + 5000, 99));
    Change(4, Bytes(100, 98));
    fs::remove(dir.path() / names[9]);
    contents[9].clear();
    fs::remove(dir.path() / names[11]);
    fs::create_directory(dir.path() / names[11]);
    contents[11].clear();
  }
  void Change(size_t i, std::string bytes) {
    test::WriteFile(dir.path() / names[i], bytes);
    contents[i] = std::move(bytes);
  }

  test::TempDir dir;
  std::vector<std::string> names;
  std::vector<std::string> contents;  // as they are now; empty: none to read
  std::vector<int64_t> sizes;         // as the listing found them
};

// Takes every packet in order and checks each against the file as it is.
void ExpectEveryPacketAsItIs(Platform& platform, const Inbound& inbound) {
  test::ScopedChdir in(inbound.dir.path());
  ByteArena arena;
  ReadAhead ahead(platform, inbound.names, inbound.sizes, arena);
  for (size_t i = 0; i < inbound.names.size(); ++i) {
    SCOPED_TRACE(inbound.names[i]);
    OpenedPacket p = ahead.Take(i);
    const std::string& want = inbound.contents[i];
    if (want.empty()) {
      EXPECT_TRUE(p.openFailed);
      continue;
    }
    ASSERT_FALSE(p.openFailed) << p.openStatus.reason;
    EXPECT_EQ(p.info.size, static_cast<int64_t>(want.size()));
    std::string got;
    if (p.whole != nullptr) {
      ASSERT_FALSE(p.wholeFailed);
      EXPECT_EQ(p.file, nullptr) << "read whole, closed";
      got.assign(reinterpret_cast<const char*>(p.whole), want.size());
    } else {
      // Too large or too short to be read whole, or grown past its room:
      // handed on open, for the intake to read.
      ASSERT_NE(p.file, nullptr);
      got.resize(want.size());
      EXPECT_EQ(p.file->Read(reinterpret_cast<uint8_t*>(got.data()), got.size()),
                static_cast<int64_t>(want.size()));
    }
    EXPECT_EQ(got, want);
  }
}

TEST(ReadAhead, GivesEveryPacketAsTheIntakeWouldReadIt) {
  Inbound inbound(600);
  FakePlatform fake;
  ExpectEveryPacketAsItIs(fake, inbound);
  // The platform's threads read the batches (ThreadSanitizer watches this).
  std::unique_ptr<Platform> system = MakeSystemPlatform();
  ExpectEveryPacketAsItIs(*system, inbound);
}

TEST(ReadAhead, AGrownPacketIsLeftToTheIntake) {
  Inbound inbound(40);
  FakePlatform fake;
  test::ScopedChdir in(inbound.dir.path());
  ByteArena arena;
  ReadAhead ahead(fake, inbound.names, inbound.sizes, arena);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(ahead.Take(i).whole, nullptr);
  OpenedPacket grown = ahead.Take(3);
  EXPECT_EQ(grown.whole, nullptr);
  EXPECT_NE(grown.file, nullptr);
  EXPECT_NE(ahead.Take(4).whole, nullptr) << "a shrunk one fits its room";
}

}  // namespace
}  // namespace mivra
