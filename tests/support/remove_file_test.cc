/*
 * Checks RemoveFile against a FakePlatform whose injected failures report EBUSY. The
 * make-removable step is tried up to eight times, with a sleep after each failure. Unlink is tried
 * up to eight times with no sleeps. The code of the last failure comes back, and 0 means the file
 * is gone.
 */
#include "support/remove_file.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

class RemoveFileTest : public ::testing::Test {
 protected:
  // Each test starts with a fresh temporary directory holding one written packet. A `fail` hook
  // that returns true makes the fake report injectedCode.
  RemoveFileTest() : name_(dir_.Path("0000abcd.PKT")) {
    test::WriteFile(name_, "packet");
    platform_.injectedCode = EBUSY;  // a file held for a moment
  }

  test::TempDir dir_;
  std::string name_;
  FakePlatform platform_;
};

TEST_F(RemoveFileTest, DeletesReadOnlyFile) {
  std::filesystem::permissions(name_, std::filesystem::perms::owner_read);
  EXPECT_EQ(RemoveFile(platform_, name_).code, 0);
  EXPECT_FALSE(std::filesystem::exists(name_));
  EXPECT_EQ(platform_.sleeps, 0);
}

// Eight failed make-removable attempts cost eight sleeps and never reach unlink, so the file's own
// ENOENT comes back, not the injected code.
TEST_F(RemoveFileTest, MissingFileFailsAfterEightWaitedTries) {
  std::string missing = dir_.Path("gone.PKT");
  EXPECT_EQ(RemoveFile(platform_, missing).code, 2);  // ENOENT
  EXPECT_EQ(platform_.sleeps, 8);
  EXPECT_EQ(platform_.Calls(Op::kMakeRemovable).size(), 8u);
  EXPECT_TRUE(platform_.Calls(Op::kUnlink).empty());
}

TEST_F(RemoveFileTest, AttributeStepRetriesUntilItWorks) {
  int tries = 0;
  platform_.fail = [&](Op op, const std::string&) {
    // Calls 1 to 7 fail and the eighth passes, so seven failures give seven sleeps.
    return op == Op::kMakeRemovable && ++tries < 8;
  };
  EXPECT_EQ(RemoveFile(platform_, name_).code, 0);
  EXPECT_EQ(tries, 8);
  EXPECT_EQ(platform_.sleeps, 7);
  EXPECT_FALSE(std::filesystem::exists(name_));
}

TEST_F(RemoveFileTest, DeleteRetriesWithoutWaiting) {
  int tries = 0;
  platform_.fail = [&](Op op, const std::string&) {
    // Here unlink fails seven times, and none of those failures sleeps.
    return op == Op::kUnlink && ++tries < 8;
  };
  EXPECT_EQ(RemoveFile(platform_, name_).code, 0);
  EXPECT_EQ(tries, 8);
  EXPECT_EQ(platform_.sleeps, 0);
  EXPECT_FALSE(std::filesystem::exists(name_));
}

TEST_F(RemoveFileTest, DeleteFailingEightTimesReportsItsCode) {
  int tries = 0;
  platform_.fail = [&](Op op, const std::string&) {
    // The condition ++tries > 0 is always true, so every unlink fails; a final count of 8 shows
    // where the retries stop.
    return op == Op::kUnlink && ++tries > 0;
  };
  EXPECT_EQ(RemoveFile(platform_, name_).code, EBUSY);
  EXPECT_EQ(tries, 8);
  EXPECT_EQ(platform_.sleeps, 0);
  EXPECT_TRUE(std::filesystem::exists(name_));
}

}  // namespace
}  // namespace mivra
