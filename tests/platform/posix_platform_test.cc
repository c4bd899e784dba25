// What the POSIX build does its own way: names that differ only in letter
// case, symbolic links in the inbound directory, and the room under a
// cgroup memory limit.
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

// A group full of file cache has room: the kernel takes cache back before
// it fails an allocation, whether the pages are active or not.
TEST(CgroupRoomTest, FileCacheTheKernelCanTakeBackIsRoom) {
  constexpr int64_t kMiB = 1 << 20;
  // cgroup v1: the subtree's "total_" figures count, as its usage does.
  const std::string v1 =
      "cache 94371840\nrss 0\ndirty 0\nwriteback 0\ninactive_file 0\n"
      "active_file 1048576\nhierarchical_memory_limit 134217728\n"
      "total_cache 94371840\ntotal_dirty 2097152\ntotal_writeback 1048576\n"
      "total_inactive_file 10485760\ntotal_active_file 83886080\n";
  // cgroup v2: one set of figures, the subtree's.
  const std::string v2 =
      "anon 4194304\nfile 94371840\nfile_dirty 0\nfile_writeback 0\n"
      "inactive_anon 0\nactive_anon 4194304\ninactive_file 4194304\n"
      "active_file 90177536\nunevictable 0\n";
  struct Case {
    const char* what;
    std::string limit, usage, stat;
    int64_t room;
  } cases[] = {
      {"v1: 90 MiB cache, 3 MiB of it dirty or written back", "134217728\n", "100663296\n", v1,
       (128 - 96 + 90 - 3) * kMiB},
      {"v2: 90 MiB of cache, nearly all active", "134217728\n", "102760448\n", v2,
       (128 - 98 + 90) * kMiB},
      {"no statistics: only the limit less the usage", "134217728", "100663296", "",
       32 * kMiB},
      {"over the limit", "134217728", "150994944", "", 0},
      {"cache figures above the usage count no more than it", "134217728", "8388608", v2,
       128 * kMiB},
      {"v2 without a limit", "max\n", "102760448\n", v2, -1},
      {"v1 without a limit", "9223372036854771712\n", "102760448\n", v1, -1},
      {"an unreadable usage", "134217728", "", v2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CgroupRoom(c.limit, c.usage, c.stat), c.room) << c.what;
  }
}

}  // namespace
}  // namespace mivra

#endif  // !_WIN32
