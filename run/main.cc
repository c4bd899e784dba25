// Mivra: sorts the received mail packets of an inbound directory by sender,
// receiver and echo area before the tosser sees them.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  mivra::SetUpProcess();
  std::unique_ptr<mivra::Platform> platform = mivra::MakeSystemPlatform();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return mivra::RunCommandLine(*platform, args);
}
