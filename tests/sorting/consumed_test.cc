// Taking away the inputs of named packets, many at once: each file read
// goes, each changed one stays and is said so in intake order, the further
// names of a file go with it, whichever thread takes it and whether the
// deletes count as quick or as waiting on the disk. Built with
// ThreadSanitizer (MIVRA_SANITIZE_THREAD) the system platform's run also
// checks that the threads' results reach the log without a race.
#include "sorting/consumed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commit/private_dir.h"
#include "support/log.h"
#include "support/text.h"
#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr size_t kInputs = 100;  // well past the first ones, timed one by one

struct Setting {
  const char* name;
  bool system;        // the system platform, with its threads
  uint32_t tickStep;  // the fake one: 0 quick deletes, 2 each waiting
};

class DeleteManyConsumed : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    if (GetParam().system) {
      platform = MakeSystemPlatform();
    } else {
      auto fake = std::make_unique<FakePlatform>();
      fake->tickStep = GetParam().tickStep;
      platform = std::move(fake);
    }
    log = std::make_unique<TLog>(*platform);
    ASSERT_TRUE(log->Open((dir.path() / "log").string(), "MVRA"));
  }

  static std::string NameOf(size_t i) { return HexName(static_cast<uint32_t>(0x1000 + i), ".pkt"); }

  TempDir dir;
  test::ScopedChdir here{dir.path()};
  std::unique_ptr<Platform> platform;
  std::unique_ptr<TLog> log;
  SortState state;
};

TEST_P(DeleteManyConsumed, EveryFileReadGoesAndEveryChangedOneStaysInIntakeOrder) {
  OutboundPacket& out = state.outboundStore.emplace_back();
  out.written = true;
  for (size_t i = 0; i < kInputs; ++i) {
    WriteFile(dir.path() / NameOf(i), "packet " + std::to_string(i));
    InboundPacket& in = state.inbound.emplace_back();
    in.fileName = NameOf(i);
    in.seen = *platform->Stat(in.fileName);
    in.bodySize = 10;
    in.outbound = &out;
    out.inputs.push_back(i);
  }
  // After the intake: written to (one among the first, timed ones, and one
  // of the rest), replaced under its name, gone already, and a file with a
  // second name.
  const std::vector<size_t> changed{5, 40, 70};
  for (size_t i : {size_t{5}, size_t{40}}) {
    std::filesystem::resize_file(dir.path() / NameOf(i), 3);
  }
  WriteFile(dir.path() / "other", "another file");
  std::filesystem::rename(dir.path() / "other", dir.path() / NameOf(70));
  std::filesystem::remove(dir.path() / NameOf(60));
  std::filesystem::create_hard_link(dir.path() / NameOf(50), dir.path() / "second.pkt");
  state.inbound[50].otherNames.push_back("second.pkt");
  state.inbound[50].seen = *platform->Stat(NameOf(50));  // its link count

  ASSERT_TRUE(PrivateDirOf(*platform, state).Settle().ok());
  const std::filesystem::path aside = dir.path() / state.privateDir->name();
  Deletion deletion = DeleteConsumed(*platform, *log, state);
  for (const auto& left : std::filesystem::directory_iterator(aside)) {
    ADD_FAILURE() << "left aside: " << left.path().filename();
  }
  EXPECT_TRUE(deletion.allDeleted);
  EXPECT_FALSE(deletion.recordStays);
  EXPECT_EQ(deletion.consumedBytes, int64_t{10} * (kInputs - changed.size()));
  for (size_t i = 0; i < kInputs; ++i) {
    bool stays = i == 5 || i == 40 || i == 70;
    EXPECT_EQ(std::filesystem::exists(dir.path() / NameOf(i)), stays) << NameOf(i);
  }
  EXPECT_EQ(ReadFile(dir.path() / NameOf(5)), "pac");
  EXPECT_EQ(ReadFile(dir.path() / NameOf(70)), "another file");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "second.pkt"));
  // The changed ones, and nothing else, in intake order.
  log->Close();
  std::string expected;
  for (size_t i : changed) expected += NameOf(i) + kWasChanged + "\r\n";
  const std::string written = ReadFile(dir.path() / "log");
  std::string lines;  // without their stamps
  for (size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1) {
    const size_t text = written.find("MVRA ", at);
    if (text > end) continue;  // the blank line a run begins with
    lines += written.substr(text + 5, end + 1 - (text + 5));
  }
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Platforms, DeleteManyConsumed,
                         ::testing::Values(Setting{"System", true, 0},
                                           Setting{"QuickDeletes", false, 0},
                                           Setting{"WaitingDeletes", false, 2}),
                         [](const ::testing::TestParamInfo<Setting>& setting) {
                           return std::string(setting.param.name);
                         });

}  // namespace
}  // namespace mivra
