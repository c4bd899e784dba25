#include "tests/util/temp_dir.h"

#include "platform/platform.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <iterator>
#include <random>
#include <stdexcept>

namespace mivra::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto candidate = base / ("mivra-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void RewriteInPlace(const std::filesystem::path& path, std::string_view bytes) {
  std::unique_ptr<Platform> system = MakeSystemPlatform();
  const std::optional<FileStat> before = system->Stat(path.string());
  if (!before || static_cast<size_t>(before->size) != bytes.size()) {
    throw std::runtime_error("RewriteInPlace needs a file of the same size");
  }
  const auto mtime = std::filesystem::last_write_time(path);
  // A platform that keeps no change time (0) has nothing to wait for.
  for (int tries = 0; tries < 2000; ++tries) {
    {
      std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::last_write_time(path, mtime);
    std::optional<FileStat> after = system->Stat(path.string());
    if (after && (after->changeNs != before->changeNs || before->changeNs == 0)) return;
    // The system's clock for file times moves in ticks of a few
    // milliseconds; the next write falls into a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("the change time of " + path.string() + " never moved");
}

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  std::filesystem::current_path(saved_, ec);
}

}  // namespace mivra::test
