// A packet's messages are filed from a copy of its body that is reused for
// the next packet; afterwards every byte they write out must come from the
// body itself. Every pass runs over a copy that is wiped after the move, and
// must file exactly what it files when run over the body directly.
#include "sorting/body_pointers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/util/fake_platform.h"
#include "sorting/message_pass.h"
#include "sorting/message_walk.h"
#include "tools/packet_builder.h"

namespace mivra {
namespace {

// Messages that every option changes: reply markers, PID and TID lines,
// texts long enough to be split, and netmail beside echomail.
std::vector<uint8_t> Body() {
  std::string longText(40000, 'x');
  for (size_t i = 70; i < longText.size(); i += 71) longText[i] = '\r';
  std::vector<tools::Message> messages(4);
  messages[0].subject = "Re: first";
  messages[0].text = tools::EchoText("AREA.ONE", "body\r", {"\x01PID: p 1", "\x01TID: t 2"});
  messages[1].subject = "Re^2: long";
  messages[1].text = tools::EchoText("AREA.TWO", longText, {"\x01MSGID: 1:2/3 4", "\x01PID: p"});
  messages[2].text = "\x01PID: p\rnetmail body\r";
  messages[3].subject = "Re: long netmail";
  messages[3].text = "\x01TID: t\r" + longText;
  std::string bytes;
  for (const tools::Message& m : messages) bytes += tools::EncodeMessage(m);
  bytes.append(2, '\0');
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Runs the pass over the packet body `bytes`, filing into `out`.
void File(MessagePass pass, SortState& state, FakePlatform& platform,
          const std::vector<uint8_t>& bytes, OutboundPacket& out) {
  std::vector<MessageSpan> spans;
  EXPECT_EQ(ScanPacketBody(bytes, spans), -1);
  PassContext context{state, [&] { return platform.Now(); }, 16000};
  PacketBody packet{bytes.data(), bytes.size(), spans, 100, 7};
  pass(context, packet, out);
}

std::vector<std::string> Filed(const OutboundPacket& out) {
  std::vector<std::string> filed;
  Walk(out.areas, [&](const std::string&, AreaBucket* bucket) {
    for (const MessageNode* n = bucket->head; n != nullptr; n = n->next) {
      filed.push_back(MessageBytes(*n));
    }
  });
  return filed;
}

TEST(MoveToBody, NothingOfAnyPassPointsIntoTheCopyAfterwards) {
  const std::vector<uint8_t> body = Body();
  for (int options = 0; options < 8; ++options) {
    MessagePass pass = ChooseMessagePass(
        Treatments{(options & 1) != 0, (options & 2) != 0, (options & 4) != 0 ? 16000 : -1});
    FakePlatform platform;

    SortState direct;
    OutboundPacket directOut;
    File(pass, direct, platform, body, directOut);

    SortState state;
    state.NewNode();  // nodes of an earlier packet are left alone
    size_t firstNode = state.nodeStore.size();
    std::vector<uint8_t> copy = body;
    OutboundPacket out;
    File(pass, state, platform, copy, out);
    MoveToBody(state, firstNode, copy.data(), body.data(), body.size());
    std::memset(copy.data(), 0xEE, copy.size());  // the next packet's bytes

    std::less<const uint8_t*> before;
    const uint8_t* low = copy.data();
    const uint8_t* high = low + copy.size();
    state.nodeStore.ForEachFrom(0, [&](const MessageNode& node) {
      ForEachPiece(node, [&](const uint8_t* data, size_t) {
        EXPECT_FALSE(!before(data, low) && before(data, high))
            << "options " << options << ": a run of bytes still lies in the copy";
      });
    });
    EXPECT_EQ(Filed(out), Filed(directOut)) << "options " << options;
    EXPECT_GE(Filed(out).size(), 4u);
  }
}

}  // namespace
}  // namespace mivra
