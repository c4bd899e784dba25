// The two groupings of a run: every taken packet's messages go to the new
// packet of its route (sender, receiver and password), and inside it to
// the bucket of their area.
#ifndef MIVRA_SORTING_GROUPING_H_
#define MIVRA_SORTING_GROUPING_H_

#include <cstdint>
#include <string_view>

#include "sorting/packet_header.h"
#include "sorting/packets.h"
#include "sorting/sort_state.h"

namespace mivra {

// The key of a route: the bits of the CRC-32 over the eight address words
// (low byte first) and the password bytes up to the first zero byte, held
// as the signed number the table of new packets is ordered by (that order
// is the order in which new packets are written and named).
using RouteKey = int32_t;

// The route key of the header; packets with equal keys are merged.
RouteKey GroupKey(const PacketHeader& header);

// Whether two headers name the same route: the eight address words and the
// password bytes up to the first zero byte.
bool SameRoute(const PacketHeader& a, const PacketHeader& b);

// The new packet for the header's route, made (with a copy of the header)
// when the route is new. Two routes whose keys collide never share a new
// packet: the second one takes the next free key.
OutboundPacket& OutboundFor(SortState& state, const PacketHeader& header);

// Appends the node to the bucket of the key, creating the bucket when the
// key is new to the list. Returns that bucket, so that a caller who puts
// more nodes behind this one can move its tail without a second search.
AreaBucket& FileMessage(SortState& state, AreaList& areas,
                        std::string_view key, MessageNode* node);


}  // namespace mivra

#endif  // MIVRA_SORTING_GROUPING_H_
