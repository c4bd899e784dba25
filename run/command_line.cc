/*
 * Turns the arguments into one action: none sorts, and a single --help or -h, --version or --check
 * shows usage, shows the version or runs a dry run. Anything else, including a known argument
 * followed by more, is reported on the error stream with the usage exit code.
 */
#include "run/command_line.h"

#include <string>
#include <string_view>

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
    "\n";
constexpr size_t kUsageWidth = 76;  // the widest line above

// The usage text: the lines above, then the exit codes, as many to a line
// as fit the width.
std::string UsageText() {
  std::string text = kUsage;
  std::string line = "Exit codes:";
  // Adds a piece after a space, or, when line, space and piece would pass 76 characters, ends the
  // line first; a 70-character line and a 10-character piece give 81, so the piece starts a new
  // line.
  auto add = [&](std::string_view piece) {
    if (line.size() + 1 + piece.size() > kUsageWidth) {
      text += line + "\n";
      line.clear();
    } else {
      line += ' ';
    }
    line += piece;
  };
  for (size_t i = 0; i < kExitCodeMeanings.size(); ++i) {
    const ExitCodeMeaning& m = kExitCodeMeanings[i];
    // Every code but the last ends in a comma, the last in a full stop.
    add(std::to_string(m.code) + " " + std::string(m.words) +
        (i + 1 < kExitCodeMeanings.size() ? "," : "."));
  }
  add("See mivra(1).");
  // The last line is still open after the loop.
  return text + line + "\n";
}

}  // namespace

int RunCommandLine(Platform& platform, const std::vector<std::string>& args) {
  if (args.empty()) return RunProgram(platform, RunMode::kSort);
  const std::string& arg = args.front();
  if (args.size() == 1) {
    if (arg == "--help" || arg == "-h") {
      platform.ConsoleWrite(UsageText());
      return kExitOk;
    }
    if (arg == "--version") {
      platform.ConsoleWrite(std::string(kBanner) + "\nbuilt for " + BuildText() + "\n");
      return kExitOk;
    }
    if (arg == "--check") return RunProgram(platform, RunMode::kCheck);
  }
  // A known first argument with more after it names the second as unknown, since the first alone
  // would have been accepted.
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
