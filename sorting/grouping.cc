/*
 * Gives each packet header a route key (a CRC-32 over its eight address words and its password),
 * finds or makes the outbound packet for that route in the run's shared SortState, and chains
 * message nodes into per-area buckets. OutboundFor relies on GroupKey and SameRoute agreeing on
 * what a route is: the key picks where to look, and SameRoute decides whether the packet found
 * there really belongs to this route.
 */
#include "sorting/grouping.h"

#include <algorithm>

#include "support/crc32.h"

namespace mivra {
namespace {

size_t PasswordLength(const PacketHeader& h) {
  return static_cast<size_t>(
      std::find(h.password.begin(), h.password.end(), 0) - h.password.begin());
}

}  // namespace

RouteKey GroupKey(const PacketHeader& h) {
  uint8_t bytes[16 + 8];
  size_t n = 0;
  // Each word goes in low byte first, so a net of 0x0102 adds the bytes 02 01.
  for (uint16_t word : {h.origZone, h.origNet, h.origNode, h.origPoint,
                        h.destZone, h.destNet, h.destNode, h.destPoint}) {
    bytes[n++] = static_cast<uint8_t>(word & 0xFF);
    bytes[n++] = static_cast<uint8_t>(word >> 8);
  }
  // Stopping at the first zero keeps bytes behind the terminator out of the key, just as SameRoute
  // ignores them.
  for (uint8_t b : h.password) {
    if (b == 0) break;
    bytes[n++] = b;
  }
  return static_cast<RouteKey>(Crc32(bytes, n));
}

bool SameRoute(const PacketHeader& a, const PacketHeader& b) {
  // Only a's length is measured for the byte comparison; the length check that follows makes sure
  // b has no extra bytes.
  size_t n = PasswordLength(a);
  return a.origZone == b.origZone && a.origNet == b.origNet &&
         a.origNode == b.origNode && a.origPoint == b.origPoint &&
         a.destZone == b.destZone && a.destNet == b.destNet &&
         a.destNode == b.destNode && a.destPoint == b.destPoint &&
         n == PasswordLength(b) && std::equal(a.password.begin(), a.password.begin() + static_cast<ptrdiff_t>(n),
                    b.password.begin());
}

OutboundPacket& OutboundFor(SortState& state, const PacketHeader& header) {
  RouteKey key = GroupKey(header);
  // Probes the table with key, key+1 and so on until it finds this route or an empty key. The step
  // wraps through unsigned arithmetic, so 0x7FFFFFFF is followed by INT32_MIN.
  for (;;) {
    OutboundPacket* out = Find(state.outboundTable, key);
    if (out == nullptr) break;
    if (SameRoute(out->header, header)) return *out;
    // Another route under the same CRC: probe the next key.
    key = static_cast<int32_t>(static_cast<uint32_t>(key) + 1);
  }
  // A new route goes under the first free key the probe reached, so it may lie one or more keys
  // past its CRC.
  OutboundPacket& out = state.outboundStore.emplace_back();
  out.header = header;
  Insert(state.outboundTable, key, &out);
  return out;
}

AreaBucket& FileMessage(SortState& state, AreaList& areas,
                        std::string_view key, MessageNode* node) {
  // An existing bucket grows at its tail, which keeps the nodes in the order they were filed.
  if (AreaBucket* bucket = Find(areas, key)) {
    bucket->tail->next = node;
    bucket->tail = node;
    return *bucket;
  }
  AreaBucket& bucket = state.bucketStore.emplace_back();
  bucket.head = node;
  bucket.tail = node;
  Insert(areas, key, &bucket);
  return bucket;
}

}  // namespace mivra
