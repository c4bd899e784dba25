// Lines for the console, which the sysop or the mail schedule reads.
#ifndef MIVRA_SUPPORT_CONSOLE_H_
#define MIVRA_SUPPORT_CONSOLE_H_

#include <string_view>

namespace mivra {

class Platform;

// Shows the text and a line feed on the console, in one write, so that the
// line is never torn by output of another program.
void ConsoleLine(Platform& platform, std::string_view text);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_CONSOLE_H_
