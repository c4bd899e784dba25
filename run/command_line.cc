#include "run/command_line.h"

#include "platform/build_facts.h"
#include "platform/platform.h"
#include "run/exit_codes.h"
#include "run/program.h"

namespace mivra {
namespace {

constexpr const char* kUsage =
    "Usage: mivra [--check | --help | --version]\n"
    "\n"
    "Sorts the mail packets (*.PKT) of the inbound directory that MIVRA.CFG,\n"
    "beside the program, names: merges the packets of each link into one, orders\n"
    "the messages by area, writes the new packets and deletes the packets taken.\n"
    "\n"
    "  (none)     sort the inbound, log to the log file, end with an exit code\n"
    "  --check    show what a run would do; write and delete nothing\n"
    "  --help     show this text\n"
    "  --version  show the program's version and build\n"
    "\n"
    "Exit codes: 0 done, 1 no log, 2 no inbound, 3 a new packet not written,\n"
    "4 a taken packet not deleted, 5 out of memory, 6 stopped by a signal,\n"
    "7 another run holds the inbound, 64 unknown argument. See mivra(1).\n";

}  // namespace

int RunCommandLine(Platform& platform, const std::vector<std::string>& args) {
  if (args.empty()) return RunProgram(platform, RunMode::kSort);
  const std::string& arg = args.front();
  if (args.size() == 1) {
    if (arg == "--help" || arg == "-h") {
      platform.ConsoleWrite(kUsage);
      return kExitOk;
    }
    if (arg == "--version") {
      platform.ConsoleWrite(std::string(kBanner) + "\nbuilt for " + BuildText() + "\n");
      return kExitOk;
    }
    if (arg == "--check") return RunProgram(platform, RunMode::kCheck);
  }
  const std::string& unknown =
      args.size() > 1 && (arg == "--help" || arg == "-h" || arg == "--version" ||
                          arg == "--check")
          ? args[1]
          : arg;
  platform.ErrorWrite("mivra: unknown argument '" + unknown +
                      "'; 'mivra --help' lists the arguments\n");
  return kExitUsage;
}

}  // namespace mivra
