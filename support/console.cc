/*
 * Builds the text plus a line feed as one string for a single console write.
 */
#include "support/console.h"

#include <string>

#include "platform/platform.h"

namespace mivra {

void ConsoleLine(Platform& platform, std::string_view text) {
  std::string line(text);
  line += '\n';
  platform.ConsoleWrite(line);
}

}  // namespace mivra
