// What the POSIX build does its own way: names that differ only in letter
// case, and symbolic links in the inbound directory.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "sorting/packet_names.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;

class PosixPlatformTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  PosixPlatform platform_;
};

TEST_F(PosixPlatformTest, NamesEqualButForCaseKeepRawByteOrder) {
  for (const char* name : {"a.pkt", "B.pkt", "A.pkt", "a.PKT", "A.PKT"}) {
    test::WriteFile(dir_.path() / name, "x");
  }
  test::ScopedChdir here(dir_.path());
  EXPECT_EQ(PacketNames(platform_.ListDirectory(".").entries),
            (std::vector<std::string>{"A.PKT", "A.pkt", "a.PKT", "a.pkt", "B.pkt"}));
}

TEST_F(PosixPlatformTest, LinksCountAsWhatTheyPointTo) {
  test::WriteFile(dir_.path() / "target", "x");
  fs::create_directory(dir_.path() / "dir");
  fs::create_symlink("target", dir_.path() / "file.PKT");
  fs::create_symlink("dir", dir_.path() / "dir.PKT");
  fs::create_symlink("missing", dir_.path() / "dangling.PKT");
  test::ScopedChdir here(dir_.path());
  EXPECT_EQ(PacketNames(platform_.ListDirectory(".").entries), (std::vector<std::string>{"file.PKT"}));
  // Deleting a link removes the link, never its target.
  EXPECT_TRUE(platform_.Unlink("file.PKT").ok());
  EXPECT_TRUE(fs::exists("target"));
  // A dangling link is still a name in the directory.
  EXPECT_TRUE(platform_.Exists("dangling.PKT"));
}

}  // namespace
}  // namespace mivra

#endif  // !_WIN32
