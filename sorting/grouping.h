// Grouping by route: every taken packet's messages go to the new packet of
// its sender, receiver and password.
#ifndef MIVRA_SORTING_GROUPING_H_
#define MIVRA_SORTING_GROUPING_H_

#include <cstdint>

#include "sorting/packet_header.h"
#include "sorting/packets.h"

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

}  // namespace mivra

#endif  // MIVRA_SORTING_GROUPING_H_
