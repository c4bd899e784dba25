// The pass over the inbound directory: every "*.PKT" file is checked, and
// the messages of each taken packet are filed under the new packet of its
// sender, receiver and password.
#ifndef MIVRA_SORTING_INTAKE_H_
#define MIVRA_SORTING_INTAKE_H_

#include <cstdint>

#include "sorting/message_pass.h"
#include "sorting/packet_header.h"
#include "sorting/packets.h"

namespace mivra {

class Platform;
class TLog;

// Packets larger than this are left for the tosser.
inline constexpr int64_t kMaxPacketSize = 31457280;

// CRC-32 over the eight address words (low byte first) and the password
// bytes up to the first zero byte; packets with equal keys are merged.
uint32_t GroupKey(const PacketHeader& header);

// Whether the packet's file is still the one the intake read: the same
// file, size and modification time.
bool SameFileAsRead(Platform& platform, const InboundPacket& packet);

// Runs the intake in the current directory. Rejected, oversized, unreadable
// and damaged files are logged and left alone; every taken packet gets an
// InboundPacket record in state.inbound.
void RunIntake(Platform& platform, TLog& log, SortState& state,
               MessagePass pass, PassContext& context);

}  // namespace mivra

#endif  // MIVRA_SORTING_INTAKE_H_
