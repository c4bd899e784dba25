/*
 * Checks the fixed-size packet header. It must decode and encode back byte for byte, with 16-bit
 * fields stored low byte first at fixed offsets. CheckHeader must return the text of the first
 * failing check, or an empty text for an accepted header. RouteText prints both addresses as
 * unsigned numbers.
 */
#include "sorting/packet_header.h"

#include <gtest/gtest.h>

#include "tools/packet_builder.h"

namespace mivra {
namespace {

using tools::MakeHeader;

TEST(PacketHeader, EncodeDecodeKeepsEveryByte) {
  uint8_t raw[kHeaderSize];
  // i*7+1 gives bytes that differ from their neighbours, so a field read from the wrong offset
  // shows. For instance, origNode at bytes 0 and 1 reads 0x01, 0x08, which is 0x0801.
  for (size_t i = 0; i < kHeaderSize; ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
  PacketHeader h = DecodeHeader(raw);
  EXPECT_EQ(h.origNode, 0x0801);
  EXPECT_EQ(h.packetType, raw[18] | (raw[19] << 8));
  EXPECT_EQ(h.password[0], raw[26]);
  EXPECT_EQ(h.productData[3], raw[57]);
  uint8_t again[kHeaderSize];
  EncodeHeader(h, again);
  // An identical re-encoding shows that no header byte is dropped or moved.
  EXPECT_EQ(0, memcmp(raw, again, kHeaderSize));
}

TEST(PacketHeader, FieldOffsets) {
  PacketHeader h{};
  h.baud = 0xAFFA;
  h.capabilityWord = 0x1234;
  h.origZone = 0x0102;
  h.destPoint = 0xBEEF;
  uint8_t raw[kHeaderSize];
  EncodeHeader(h, raw);
  EXPECT_EQ(raw[16], 0xFA);
  EXPECT_EQ(raw[17], 0xAF);
  EXPECT_EQ(raw[44], 0x34);
  EXPECT_EQ(raw[45], 0x12);
  EXPECT_EQ(raw[46], 0x02);
  EXPECT_EQ(raw[47], 0x01);
  EXPECT_EQ(raw[52], 0xEF);
  EXPECT_EQ(raw[53], 0xBE);
}

// Each case changes a valid header in one way. A zero time with baud 2 means type 2.2 and is
// reported before the capability checks. The capability copy must be the byte-swapped word, so
// 0x0002 pairs with 0x0200. Baud 0xAFFA marks a header as already handled.
TEST(PacketHeader, ChecksInOrder) {
  struct Case {
    const char* name;
    void (*change)(PacketHeader&);
    std::string_view text;
  };
  const Case cases[] = {
      {"valid", [](PacketHeader&) {}, ""},
      {"type 1", [](PacketHeader& h) { h.packetType = 1; }, " is no Type 2-Packet!"},
      {"type 2.2 wins over capability",
       [](PacketHeader& h) {
         h.day = h.hour = h.minute = h.second = 0;
         h.baud = 2;
         h.capabilityWord = 0;
         h.capabilityWordCopy = 0;
       },
       " Type 2.2-Packet - can't be processed by this programme"},
      {"baud 2 with a time is not 2.2",
       [](PacketHeader& h) { h.baud = 2; }, ""},
      {"capability word zero",
       [](PacketHeader& h) { h.capabilityWord = 0; h.capabilityWordCopy = 0; },
       " is no Type 2+-packet!"},
      {"copy not swapped",
       [](PacketHeader& h) { h.capabilityWordCopy = 0x0001; },
       " is no Type 2+-packet!"},
      {"bit 0 clear",
       [](PacketHeader& h) { h.capabilityWord = 0x0002; h.capabilityWordCopy = 0x0200; },
       " CW says: not capable of Type 2+"},
      {"already handled", [](PacketHeader& h) { h.baud = 0xAFFA; }, " already handled"},
      {"other baud", [](PacketHeader& h) { h.baud = 0xAFFB; }, ""},
  };
  for (const Case& c : cases) {
    PacketHeader h = MakeHeader({2, 2, 1, 0}, {2, 2, 2, 0});
    c.change(h);
    EXPECT_EQ(CheckHeader(h), c.text) << c.name;
  }
}

TEST(PacketHeader, RouteTextUsesZonesAndUnsignedNumbers) {
  PacketHeader h = MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3});
  h.qOrigZone = 7;
  // The printed zone is origZone from MakeHeader, not qOrigZone.
  EXPECT_EQ(RouteText(h), "9:999/1.0 --> 9:999/2.3");
  h.origNet = 0xFFFF;
  // A net of 0xFFFF prints as 65535, not -1.
  EXPECT_EQ(RouteText(h), "9:65535/1.0 --> 9:999/2.3");
}

}  // namespace
}  // namespace mivra
