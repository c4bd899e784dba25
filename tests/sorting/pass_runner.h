// Runs a message pass over packets built in memory and reads back what it
// filed, for the tests of the message treatments.
#ifndef MIVRA_TESTS_SORTING_PASS_RUNNER_H_
#define MIVRA_TESTS_SORTING_PASS_RUNNER_H_

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/util/fake_platform.h"
#include "sorting/message_pass.h"
#include "sorting/message_walk.h"
#include "tools/packet_builder.h"

namespace mivra::test {

// One message as the pass filed it.
struct Filed {
  std::string bytes;
  bool inPlace = false;  // the message is the one in the packet body, unchanged
  int runs = 0;          // runs of bytes the message is written as
  size_t copied = 0;     // bytes of those runs that lie outside the packet body
};

class PassRunner {
 public:
  explicit PassRunner(const Treatments& treatments)
      : pass_(ChooseMessagePass(treatments)),
        context_{state, [this] { return platform.Now(); }, treatments.splitSize} {}
  // splitSize -1: no splitting.
  PassRunner(bool delRe, bool makeAno, int32_t splitSize)
      : PassRunner(Treatments{delRe, makeAno, splitSize}) {}

  FakePlatform platform;
  SortState state;

  // Runs the pass over one packet body made of the packed messages and a
  // terminator; returns what it filed in a new packet of its own, areas in
  // key order. The body is checked to be left as it was.
  std::vector<Filed> Run(const std::vector<std::string>& packed,
                         uint16_t destNet = 100, uint16_t destNode = 7) {
    std::string bytes;
    for (const std::string& p : packed) bytes += p;
    bytes.append(2, '\0');
    std::vector<uint8_t>& body = bodies_.emplace_back(bytes.size());
    std::memcpy(body.data(), bytes.data(), bytes.size());
    std::vector<MessageSpan>& spans = spans_.emplace_back();
    EXPECT_EQ(ScanPacketBody(body, spans), -1);
    EXPECT_EQ(spans.size(), packed.size());
    PacketBody packet{body.data(), body.size(), spans, destNet, destNode};
    OutboundPacket& out = outs_.emplace_back();
    pass_(context_, packet, out);
    EXPECT_EQ(std::memcmp(body.data(), bytes.data(), bytes.size()), 0)
        << "the packet body was changed";

    std::vector<Filed> filed;
    const uint8_t* low = body.data();
    const uint8_t* high = low + body.size();
    Walk(out.areas, [&](const std::string&, AreaBucket* bucket) {
      const MessageNode* last = nullptr;
      for (const MessageNode* n = bucket->head; n != nullptr; n = n->next) {
        Filed& f = filed.emplace_back();
        f.bytes = MessageBytes(*n);
        f.inPlace = n->pieceCount == 0 && n->data >= low && n->data < high;
        ForEachPiece(*n, [&](const uint8_t* data, size_t size) {
          ++f.runs;
          if (data < low || data >= high) f.copied += size;
        });
        last = n;
      }
      EXPECT_EQ(last, bucket->tail) << "bucket tail is not its last node";
    });
    return filed;
  }

  // A split pass keeps its kind; only the size changes.
  void SetSplitSize(int32_t splitSize) { context_.splitSize = splitSize; }

  // Lets go of the bodies of earlier packets and what was filed from them.
  void Forget() {
    bodies_.clear();
    spans_.clear();
    outs_.clear();
  }

  std::vector<Filed> Run(const tools::Message& message) {
    return Run(std::vector<std::string>{tools::EncodeMessage(message)});
  }

 private:
  MessagePass pass_;
  PassContext context_;
  std::deque<std::vector<uint8_t>> bodies_;
  std::deque<std::vector<MessageSpan>> spans_;
  std::deque<OutboundPacket> outs_;
};

// A filed message split into its fields.
inline tools::Message Decode(const Filed& f) {
  std::optional<tools::Message> m = tools::DecodeMessage(f.bytes);
  EXPECT_TRUE(m.has_value());
  // One zero byte ends the text and nothing follows it.
  EXPECT_TRUE(!f.bytes.empty() && f.bytes.back() == '\0');
  return m.value_or(tools::Message{});
}

}  // namespace mivra::test

#endif  // MIVRA_TESTS_SORTING_PASS_RUNNER_H_
