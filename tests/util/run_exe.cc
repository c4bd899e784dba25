/*
 * Installs a copy of the built executable once per bin directory and runs it in a chosen working
 * directory. Standard input is empty, and standard output and error are gathered into one file in
 * a scratch TempDir, which is read back and then removed on return. On Windows the child starts
 * through CreateProcessW with inherited handles, and CR LF is folded to LF. On POSIX the command
 * goes through the shell, so `before` can change limits first.
 */
#include "tests/util/run_exe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdlib>

#include "tests/util/temp_dir.h"

namespace mivra::test {

#ifdef _WIN32

namespace {

// The built program lies beside the test program. MIVRA_EXE names it as
// the build system sees it, which under an emulator may be a path of the
// host rather than of Windows.
std::filesystem::path BuiltExe() {
  // The buffer holds 32768 wide characters, enough for the longest path Windows allows, so the
  // name is not cut short. n is the count of characters written.
  std::wstring self(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, self.data(),
                                 static_cast<DWORD>(self.size()));
  self.resize(n);
  auto beside = std::filesystem::path(self).parent_path() /
                std::filesystem::path(MIVRA_EXE).filename();
  // Falls back to MIVRA_EXE as given when no copy lies beside the test program.
  return std::filesystem::exists(beside) ? beside
                                         : std::filesystem::path(MIVRA_EXE);
}

// The program's console lines end in CR LF on Windows; the tests compare
// them with '\n'.
std::string WithLfLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly followed by LF is dropped, so "a\r\nb\r" becomes "a\nb\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

std::filesystem::path InstallExe(const std::filesystem::path& binDir) {
  std::filesystem::create_directories(binDir);
  auto target = binDir / "mivra.exe";
  // An existing copy is kept, so calls after the first only return the path.
  if (!std::filesystem::exists(target)) {
    std::filesystem::copy_file(BuiltExe(), target);
  }
  return target;
}

ExeResult RunExe(const std::filesystem::path& exe,
                 const std::filesystem::path& workDir) {
  return RunExe(exe, workDir, "");
}

ExeResult RunExe(const std::filesystem::path& exe,
                 const std::filesystem::path& workDir, const std::string& args,
                 const std::string& /*before*/) {
  TempDir scratch;
  auto out = scratch.path() / "console.txt";
  // The handles are created inheritable so the child, started with handle inheritance on, can take
  // them as its standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = ::CreateFileW(out.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  if (!args.empty()) command += L" " + std::wstring(args.begin(), args.end());
  PROCESS_INFORMATION process{};
  // If either handle failed to open, no process starts and the result keeps exitCode -1.
  bool started = output != INVALID_HANDLE_VALUE &&
                 input != INVALID_HANDLE_VALUE &&
                 ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr,
                                  TRUE, 0, nullptr, workDir.c_str(), &startup,
                                  &process);
  // The parent drops its own copies right after the start, so only the child holds the console
  // file open.
  if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);

  ExeResult result;
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) {
      result.exitCode = static_cast<int>(code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  // When nothing started, the file may be missing, and ReadFile then gives an empty console.
  result.console = WithLfLineEnds(ReadFile(out));
  return result;
}

#else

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
  return RunExe(exe, workDir, "");
}

ExeResult RunExe(const std::filesystem::path& exe,
                 const std::filesystem::path& workDir, const std::string& args,
                 const std::string& before) {
  TempDir scratch;
  auto out = scratch.path() / "console.txt";
  // `before` is spliced in unquoted ahead of the program, as in "ulimit -v 65536;", so it runs in
  // the same shell and its limits reach the program.
  std::string command = "cd '" + workDir.string() + "' && " + before + " '" +
                        exe.string() + "' " + args + " > '" + out.string() +
                        "' 2>&1 < /dev/null";
  int status = std::system(command.c_str());
  ExeResult result;
  // Only a normal exit of the shell gives a code. The shell reports a program killed by a signal
  // as an exit of 128 plus the signal.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.console = ReadFile(out);
  return result;
}

#endif

}  // namespace mivra::test
