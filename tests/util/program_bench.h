// The built program set up the way a mail schedule runs it (a copy in a
// directory of its own, with a MIVRA.CFG that points at an inbound and a
// log beside it), started directly or under a wrapper such as strace or
// timeout; and what strace says about the calls the program makes.
#ifndef MIVRA_TESTS_UTIL_PROGRAM_BENCH_H_
#define MIVRA_TESTS_UTIL_PROGRAM_BENCH_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/util/inbound_audit.h"
#include "tests/util/run_exe.h"
#include "tests/util/temp_dir.h"

namespace mivra::test {

class ProgramBench {
 public:
  ProgramBench();

  std::filesystem::path Dir() const { return dir_.path(); }
  std::filesystem::path InboundDir() const { return dir_.path() / "in"; }
  std::filesystem::path LogPath() const { return dir_.path() / "mivra.log"; }
  std::string Log() const { return ReadFile(LogPath()); }

  // The inbound as the mailer left it, in an empty inbound directory (the
  // directory itself stays, so it may be a mount point); no settings cache
  // and no log, so that a run writes both.
  void Fresh(const Inbound& inbound);
  // Adds lines to MIVRA.CFG (options such as "DELRE YES").
  void AddSettings(const std::string& lines);
  // Runs the program to its end.
  ExeResult Run();
  // Runs the program behind `wrapper`, a command line that ends where the
  // program's path is to follow; gives the wait status of the shell.
  int RunUnder(const std::string& wrapper);

 private:
  TempDir dir_;
  std::filesystem::path exe_;
};

// The wait status says the program (or the wrapper on its behalf) died
// of SIGKILL.
bool KilledBySigkill(int status);
// The exit code in a wait status, or -1 when there is none.
int ExitCode(int status);

// Whether strace can trace a child here (it is installed and ptrace is
// allowed).
bool StraceWorks();

// The system calls through which the program touches files, for
// "strace -e trace="; names this machine does not have are passed over.
extern const char* const kFileCalls;

// "strace" with the options every use here shares; a sanitizer runtime is
// told not to look for leaks, which it cannot do under a tracer.
std::string Strace();

// One call of a trace written by "strace -f -o FILE": its name, its number
// among the calls of that name of its thread (from 1, as strace's "when="
// counts them: a point of another thread may be reached first), and the
// whole line.
struct TracedCall {
  std::string call;
  int n = 0;
  std::string line;
};
std::vector<TracedCall> ReadTrace(std::string_view trace);

// The position of the first call whose line mentions `text`, or the
// trace's size. The calls before the program looks for its settings
// belong to the loader and the runtime.
size_t FirstMention(const std::vector<TracedCall>& calls, std::string_view text);

}  // namespace mivra::test

#endif  // MIVRA_TESTS_UTIL_PROGRAM_BENCH_H_
