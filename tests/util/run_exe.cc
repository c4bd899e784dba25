#include "tests/util/run_exe.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/util/temp_dir.h"

namespace mivra::test {

std::filesystem::path InstallExe(const std::filesystem::path& binDir) {
  std::filesystem::create_directories(binDir);
  auto target = binDir / "mivra";
  if (!std::filesystem::exists(target)) {
    std::filesystem::copy_file(MIVRA_EXE, target);
  }
  return target;
}

ExeResult RunExe(const std::filesystem::path& exe,
                 const std::filesystem::path& workDir) {
  TempDir scratch;
  auto out = scratch.path() / "console.txt";
  std::string command = "cd '" + workDir.string() + "' && '" + exe.string() +
                        "' > '" + out.string() + "' 2>&1 < /dev/null";
  int status = std::system(command.c_str());
  ExeResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.console = ReadFile(out);
  return result;
}

}  // namespace mivra::test
