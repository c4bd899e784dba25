/*
 * Builds a private tree under one TempDir: the installed program in bin, its MIVRA.CFG, and an
 * inbound directory. The program runs there either directly or behind a shell wrapper, and strace
 * output is turned into per-thread numbered calls. Fresh resets the inbound, the settings cache
 * and the log, so several runs can share one bench.
 */
#include "tests/util/program_bench.h"

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>

namespace mivra::test {

namespace fs = std::filesystem;

const char* const kFileCalls =
    "?openat,?open,?creat,?read,?pread64,?write,?writev,?pwrite64,?close,"
    "?fsync,?fdatasync,?rename,?renameat,?renameat2,?link,?linkat,?unlink,"
    "?unlinkat,?newfstatat,?fstat,?stat,?lstat,?statx,?getdents64,"
    "?ftruncate,?chdir,?getcwd,?readlink,?readlinkat,?vmsplice,?splice,"
    "?sync_file_range,?mkdir,?mkdirat,?rmdir";

ProgramBench::ProgramBench() {
  exe_ = InstallExe(dir_.path() / "bin");
  fs::create_directories(InboundDir());
  WriteFile(dir_.path() / "bin" / "MIVRA.CFG",
            "LOGFILE " + LogPath().string() + "\nPKTINDIR " +
                InboundDir().string() + "\n");
}

void ProgramBench::Fresh(const Inbound& inbound) {
  for (const auto& entry : fs::directory_iterator(InboundDir())) {
    fs::remove_all(entry.path());
  }
  PutInbound(inbound, InboundDir());
  // Removing MIVRA.BFG makes the next run build its settings from MIVRA.CFG again.
  fs::remove(dir_.path() / "bin" / "MIVRA.BFG");
  fs::remove(LogPath());
}

// Appends to the file as it stands. Each line therefore needs its own trailing newline, and
// repeated calls pile up.
void ProgramBench::AddSettings(const std::string& lines) {
  fs::path config = dir_.path() / "bin" / "MIVRA.CFG";
  WriteFile(config, ReadFile(config) + lines);
}

ExeResult ProgramBench::Run() { return RunExe(exe_, dir_.path()); }

int ProgramBench::RunUnder(const std::string& wrapper) {
  // The shell starts in the bench directory and sends all output to console.txt there, replacing
  // any earlier one. Standard input is /dev/null, so the program never waits on a terminal.
  std::string command = "cd '" + dir_.path().string() + "' && " + wrapper +
                        " '" + exe_.string() + "' > '" +
                        (dir_.path() / "console.txt").string() +
                        "' 2>&1 < /dev/null";
  return std::system(command.c_str());
}

bool KilledBySigkill(int status) {
  // A status of -1 means std::system could not start the shell at all.
  if (status == -1) return false;
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL;
  // When the shell itself survives, it reports a child killed by a signal as 128 plus the signal
  // number, so 137 for SIGKILL.
  return WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
}

int ExitCode(int status) {
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StraceWorks() {
  return std::system("strace -f -qq -o /dev/null true > /dev/null 2>&1") == 0;
}

// The shell expansion keeps any existing options: "abort_on_error=1" becomes
// "abort_on_error=1:detect_leaks=0", and an unset variable gives just "detect_leaks=0".
std::string Strace() {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
         "strace -f -qq";
}

std::vector<TracedCall> ReadTrace(std::string_view trace) {
  std::vector<TracedCall> calls;
  std::map<std::string, int> counts;
  std::istringstream lines{std::string(trace)};
  std::string line;
  while (std::getline(lines, line)) {
    // "pid  call(arguments) = result"
    size_t name = line.find_first_not_of("0123456789");
    if (name != std::string::npos) name = line.find_first_not_of(' ', name);
    size_t paren = line.find('(');
    if (name == std::string::npos || paren == std::string::npos || paren <= name) {
      continue;
    }
    std::string call = line.substr(name, paren - name);
    // Drops lines whose text before "(" holds spaces, capitals or punctuation, since that is not a
    // bare call name.
    if (call.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
        std::string::npos) {
      continue;
    }
    // strace counts the calls of each thread on its own.
    int n = ++counts[line.substr(0, line.find(' ')) + " " + call];
    calls.push_back({std::move(call), n, std::move(line)});
  }
  return calls;
}

// Scans in trace order and stops at the first match.
size_t FirstMention(const std::vector<TracedCall>& calls, std::string_view text) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].line.find(text) != std::string::npos) return i;
  }
  return calls.size();
}

}  // namespace mivra::test
