// Mivra: sorts the received mail packets of an inbound directory by sender,
// receiver and echo area before the tosser sees them.
#include "platform/platform.h"
#include "run/program.h"

int main() {
  mivra::SetUpProcess();
  std::unique_ptr<mivra::Platform> platform = mivra::MakeSystemPlatform();
  return mivra::RunProgram(*platform);
}
