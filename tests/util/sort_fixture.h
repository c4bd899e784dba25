// An inbound directory, a configuration beside a pretend executable, and a
// run of the whole program on the deterministic platform.
#ifndef MIVRA_TESTS_UTIL_SORT_FIXTURE_H_
#define MIVRA_TESTS_UTIL_SORT_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"
#include "tools/packet_builder.h"

namespace mivra::test {

class SortFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  std::filesystem::path inbound() const { return dir.path() / "in"; }
  std::filesystem::path logPath() const { return dir.path() / "mivra.log"; }
  // Writes MIVRA.CFG with the log, the inbound and these extra lines.
  void Config(const std::string& extra);
  void Put(const std::string& name, const std::string& bytes);
  int Run();
  std::string Log() const { return ReadFile(logPath()); }
  // Names of the files in the inbound, sorted.
  std::vector<std::string> Files() const;
  // The packets this program wrote (baud 0xAFFA), by name.
  std::map<std::string, tools::ParsedPacket> NewPackets() const;

  TempDir dir;
  FakePlatform platform;
};

}  // namespace mivra::test

#endif  // MIVRA_TESTS_UTIL_SORT_FIXTURE_H_
