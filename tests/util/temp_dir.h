// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#ifndef MIVRA_TESTS_UTIL_TEMP_DIR_H_
#define MIVRA_TESTS_UTIL_TEMP_DIR_H_

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace mivra::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Path(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// Overwrites the file in place with as many other bytes (the same file,
// the same size) and sets its modification time back, as a program that
// hides its change would; returns once the system's change time of the
// file differs from before, which no program can set back.
void RewriteInPlace(const std::filesystem::path& path, std::string_view bytes);
// Sets the modification time of a file or a directory. (The standard
// library's call cannot open a directory on Windows.)
void SetModifiedTime(const std::filesystem::path& path, std::chrono::sys_seconds when);

// Changes the working directory for the lifetime of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();

 private:
  std::filesystem::path saved_;
};

}  // namespace mivra::test

#endif  // MIVRA_TESTS_UTIL_TEMP_DIR_H_
