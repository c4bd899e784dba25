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

// The longest name a file system gives still leaves room for what
// happened to the file: the line wraps, nothing of it is cut.
TEST_F(LogNames, TheLongestNameKeepsTheRestOfItsLine) {
#ifdef _WIN32
  GTEST_SKIP() << "a 255-character name passes the length Windows paths may have";
#endif
  test::Inbound in = test::MakeInbound(1, 1, 4 << 10, 22);
  const std::string name = std::string(251, 'd') + ".PKT";
  Put(name, in.files[0].bytes.substr(0, 70));
  EXPECT_EQ(Run(), kExitOk);
  const std::string line = name + " is damaged at offset 58";
  EXPECT_NE(platform.console.find(line + "\n"), std::string::npos) << platform.console;
  std::string log = Log(), text;
  // The text of the log's lines without their prefixes, joined as they wrapped.
  for (size_t at = log.find("MVRA "); at != std::string::npos; at = log.find("MVRA ", at)) {
    at += 5;
    text += log.substr(at, log.find("\r\n", at) - at) + " ";
  }
  EXPECT_NE(text.find(std::string(251 - 56 * 4, 'd') + ".PKT is damaged at offset 58"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace mivra
