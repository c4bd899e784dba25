// The program's arguments. Without any, the program sorts; every argument
// it does not know stops it before anything is read or written.
#ifndef MIVRA_RUN_COMMAND_LINE_H_
#define MIVRA_RUN_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace mivra {

class Platform;

// Runs what the arguments (without the program's name) ask for and returns
// the exit code: the run's, 0 for --help and --version, 64 for an argument
// it does not know.
int RunCommandLine(Platform& platform, const std::vector<std::string>& args);

}  // namespace mivra

#endif  // MIVRA_RUN_COMMAND_LINE_H_
