// The dry run foretells the run: what --check says the treatments would
// change is what the run then changes in the packets it writes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "run/program.h"
#include "tests/util/sort_fixture.h"

namespace mivra {
namespace {

using tools::Message;

class DryRun : public test::SortFixture {};

// The number the console line that starts with `start` ends with.
int64_t Count(const std::string& console, const std::string& start) {
  std::smatch m;
  std::regex line(start + " ([0-9]+) ");
  if (!std::regex_search(console, m, line)) {
    ADD_FAILURE() << "no line \"" << start << "\" in\n" << console;
    return -1;
  }
  return std::stoll(m[1]);
}

TEST_F(DryRun, CountsWhatTheRunChanges) {
  // Every mix of subject, kludge head and length, as echomail and as
  // netmail; each message's from-name tells it apart in the new packets.
  std::string longBody;
  for (int i = 0; i < 60; ++i) longBody += std::string(60, 'x') + "\r";
  std::vector<Message> messages;
  for (const char* subject : {"Hello", "Re: Hello", "Re^2: Hello", "re:Hello"}) {
    for (const std::vector<std::string>& kludges :
         std::vector<std::vector<std::string>>{
             {}, {"\x01MSGID: 1:2/3 4"}, {"\x01PID: p 1"}, {"\x01TID: t", "\x01PID: p"}}) {
      for (bool echo : {true, false}) {
        for (const std::string& body : {std::string("short\r"), longBody}) {
          Message& m = messages.emplace_back();
          m.from = "u" + std::to_string(messages.size());
          m.subject = subject;
          if (echo) {
            m.text = tools::EchoText("AREA.ONE", body, kludges);
          } else {
            for (const std::string& k : kludges) m.text += k + "\r";
            m.text += body;
          }
        }
      }
    }
  }
  Put("a.pkt", tools::BuildPacket(tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 0}),
                                  std::vector<Message>(messages.begin(),
                                                       messages.begin() + 40)));
  Put("b.pkt", tools::BuildPacket(tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 0}),
                                  std::vector<Message>(messages.begin() + 40,
                                                       messages.end())));
  Config("DELRE\nMAKEANO\nSPLITSIZE 2000\n");
  {
    test::ScopedChdir here(dir.path());
    ASSERT_EQ(RunProgram(platform, RunMode::kCheck), kExitOk);
  }
  const std::string console = platform.console;
  ASSERT_EQ(Run(), kExitOk);

  // What the run did to each message, from the new packets.
  std::map<std::string, std::vector<Message>> written;  // by from-name
  for (const auto& [name, packet] : NewPackets()) {
    for (const std::string& packed : packet.messages) {
      std::optional<Message> m = tools::DecodeMessage(packed);
      ASSERT_TRUE(m.has_value());
      written[m->from].push_back(*m);
    }
  }
  ASSERT_EQ(written.size(), messages.size());
  int64_t markersGone = 0, headsCleaned = 0, split = 0;
  for (const Message& in : messages) {
    const std::vector<Message>& out = written[in.from];
    const Message& first = out.front();
    if (first.text.find("\x01SPLIT:") != std::string::npos) ++split;
    if (in.subject != "Hello" && first.subject.find("Hello") != std::string::npos &&
        !first.subject.ends_with(in.subject)) {
      ++markersGone;
    }
    auto hasPidOrTid = [](const std::string& text) {
      return text.find("\x01PID") != std::string::npos ||
             text.find("\x01TID") != std::string::npos;
    };
    if (hasPidOrTid(in.text) && !hasPidOrTid(first.text)) ++headsCleaned;
  }
  EXPECT_GT(markersGone, 0);
  EXPECT_GT(headsCleaned, 0);
  EXPECT_GT(split, 0);
  EXPECT_EQ(Count(console, "DELRE would remove the reply marker of"), markersGone);
  EXPECT_EQ(Count(console, "MAKEANO would remove PID/TID lines from"), headsCleaned);
  EXPECT_EQ(Count(console, "SPLITSIZE would split"), split);
}

}  // namespace
}  // namespace mivra
