// File names from the inbound reach log and console lines with their
// control bytes escaped: a line feed in a name cannot plant a log line of
// its own, an escape sequence cannot reach the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run/program.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/sort_fixture.h"

namespace mivra {
namespace {

class LogNames : public test::SortFixture {};

TEST_F(LogNames, ControlBytesOfNamesAreEscaped) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold control bytes";
#endif
  test::Inbound in = test::MakeInbound(1, 1, 4 << 10, 21);
  Put("a\n! 05 Mar 14:03:59 MVRA forged\x1b[2J.pkt", in.files[0].bytes);
  Put("short\x7f\t.PKT", "tiny");
  EXPECT_EQ(Run(), kExitOk);
  const std::string log = Log();
  EXPECT_NE(log.find("MVRA a\\x0a! 05 Mar 14:03:59 MVRA forged\\x1b[2J.pkt"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MVRA short\\x7f\\x09.PKT is too short"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n! 05 Mar 14:03:59 MVRA forged"), std::string::npos) << log;
  for (const std::string& text : {log, platform.console}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x7f'), std::string::npos);
  }
}

}  // namespace
}  // namespace mivra
