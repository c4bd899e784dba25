// Runs the built mivra executable the way a mail schedule does: a copy of
// it in a directory of its own (where it looks for MIVRA.CFG), started in a
// chosen working directory.
#ifndef MIVRA_TESTS_UTIL_RUN_EXE_H_
#define MIVRA_TESTS_UTIL_RUN_EXE_H_

#include <filesystem>
#include <string>

namespace mivra::test {

struct ExeResult {
  int exitCode = -1;
  std::string console;  // standard output and standard error
};

// Copies the executable into `binDir` (once) and returns its path.
std::filesystem::path InstallExe(const std::filesystem::path& binDir);

// Runs the executable at `exe` with `workDir` as working directory.
ExeResult RunExe(const std::filesystem::path& exe,
                 const std::filesystem::path& workDir);
// The same with arguments (as the shell would split them) and, on POSIX,
// shell commands run first in the same shell (`ulimit -v 65536;`).
ExeResult RunExe(const std::filesystem::path& exe,
                 const std::filesystem::path& workDir, const std::string& args,
                 const std::string& before = "");

}  // namespace mivra::test

#endif  // MIVRA_TESTS_UTIL_RUN_EXE_H_
