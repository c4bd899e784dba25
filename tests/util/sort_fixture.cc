/*
 * Runs the whole program in-process against a FakePlatform with a fixed clock, whose executable
 * directory is a bin folder beside an inbound, and then reads the inbound back. SetUp writes the
 * base configuration; tests call Config to change it, Put to add files, and then Run.
 */
#include "tests/util/sort_fixture.h"

#include <algorithm>

#include "run/program.h"

namespace mivra::test {

void SortFixture::SetUp() {
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_directories(inbound());
  platform.executableDirectory = (dir.path() / "bin").string() + "/";
  platform.now = LocalTime{2026, 12, 22, 13, 45, 30, 79};
  Config("");
}

void SortFixture::Config(const std::string& extra) {
  WriteFile(dir.path() / "bin" / "MIVRA.CFG",
            "LOGFILE " + logPath().string() + "\nPKTINDIR " +
                inbound().string() + "\n" + extra);
  // Removing the settings cache makes the next run read the new configuration.
  std::filesystem::remove(dir.path() / "bin" / "MIVRA.BFG");
}

void SortFixture::Put(const std::string& name, const std::string& bytes) {
  WriteFile(inbound() / name, bytes);
}

int SortFixture::Run() {
  // The program runs with dir as its working directory, and the old one returns when `here` is
  // destroyed, even if RunProgram throws.
  ScopedChdir here(dir.path());
  return RunProgram(platform);
}

std::vector<std::string> SortFixture::Files() const {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(inbound())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, tools::ParsedPacket> SortFixture::NewPackets() const {
  std::map<std::string, tools::ParsedPacket> out;
  for (const std::string& name : Files()) {
    // Directories are skipped. Files that do not parse or lack the 0xAFFA baud are left out.
    if (!std::filesystem::is_regular_file(inbound() / name)) continue;
    auto parsed = tools::ParsePacket(ReadFile(inbound() / name));
    if (parsed && parsed->header.baud == 0xAFFA) out[name] = *parsed;
  }
  return out;
}

}  // namespace mivra::test
