#include "sorting/grouping.h"

#include <gtest/gtest.h>

#include "tools/packet_builder.h"

namespace mivra {
namespace {

// The route key of 9:999/1.0 --> 9:999/2.3 without a password: CRC 0xAF467EA8.
const RouteKey kKeyAF467EA8 = static_cast<RouteKey>(0xAF467EA8u);

TEST(GroupKey, AddressesAndPasswordBytes) {
  PacketHeader h = tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3});
  EXPECT_EQ(GroupKey(h), kKeyAF467EA8);
  // Nothing but the addresses and the password counts.
  h.qOrigZone = 77;
  h.auxNet = 5;
  h.year = 1999;
  h.productData = {1, 2, 3, 4};
  EXPECT_EQ(GroupKey(h), kKeyAF467EA8);

  PacketHeader secret = tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3}, "SECRET");
  PacketHeader lower = tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3}, "secret");
  EXPECT_NE(GroupKey(secret), GroupKey(h));
  EXPECT_NE(GroupKey(secret), GroupKey(lower));

  // Bytes after a zero byte never count; all eight count without one.
  PacketHeader afterZero = secret;
  afterZero.password[7] = 'X';
  EXPECT_EQ(GroupKey(afterZero), GroupKey(secret));
  PacketHeader full = tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3}, "ABCDEFGH");
  PacketHeader seven = tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3}, "ABCDEFG");
  EXPECT_NE(GroupKey(full), GroupKey(seven));
}

}  // namespace
}  // namespace mivra
