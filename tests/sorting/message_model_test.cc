#include "sorting/message_model.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/packet_builder.h"

namespace mivra {
namespace {

TEST(RebuildMessage, OnlyWhatIsNewIsCopied) {
  tools::Message m;
  m.to = std::string(300, 'T');  // a prefix longer than one byte can count
  m.subject = "Re: Hello";
  m.text = "AREA:X\r\x01PID: 1\rbody\r";
  std::string packed = tools::EncodeMessage(m);
  const auto* base = reinterpret_cast<const uint8_t*>(packed.data());
  std::string_view whole(packed);
  size_t prefix = 34 + m.to.size() + 1 + m.from.size() + 1;
  size_t textStart = prefix + m.subject.size() + 1;
  size_t headEnd = textStart + 7;  // "AREA:X\r"

  ByteArena arena;
  MessageNode node;
  // The subject lost its marker, the head is unchanged: two pieces, both
  // in the packet.
  RebuildMessage(arena, whole.substr(0, prefix), whole.substr(prefix + 4, 6),
                 whole.substr(textStart, 7), false, whole.substr(headEnd), node);
  tools::Message expected = m;
  expected.subject = "Hello";
  EXPECT_EQ(MessageBytes(node), tools::EncodeMessage(expected));
  ASSERT_EQ(node.pieceCount, 2);
  EXPECT_EQ(node.pieces[0].data, base);
  EXPECT_EQ(node.pieces[1].data, base + prefix + 4);
  EXPECT_EQ(static_cast<size_t>(node.length), packed.size() - 4);

  // A new head: it is copied with what stands in front of it, the rest
  // of the text stays in the packet.
  std::string workingCopy = "AREA:X\r";
  RebuildMessage(arena, whole.substr(0, prefix), whole.substr(prefix, 10),
                 workingCopy, true, whole.substr(headEnd + 8), node);
  workingCopy.assign(workingCopy.size(), '?');  // the working copy is reused
  expected = m;
  expected.text = "AREA:X\rbody\r";
  EXPECT_EQ(MessageBytes(node), tools::EncodeMessage(expected));
  ASSERT_EQ(node.pieceCount, 2);
  EXPECT_NE(node.pieces[0].data, base);
  EXPECT_EQ(node.pieces[1].data, base + headEnd + 8);
  EXPECT_EQ(node.next, nullptr);
}

TEST(SetPieces, OnePlaceNeedsNoList) {
  std::string bytes = "abcdef";
  std::string_view v(bytes);
  ByteArena arena;
  MessageNode node;
  SetPieces(arena, node, {v.substr(0, 2), {}, v.substr(2, 4)});
  EXPECT_EQ(node.pieceCount, 0);
  EXPECT_EQ(node.data, reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(node.length, 6);
}

}  // namespace
}  // namespace mivra
