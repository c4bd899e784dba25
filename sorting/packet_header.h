// The 58-byte Type 2+ packet header that begins every inbound and every new
// packet, its acceptance checks, and its route text.
#ifndef MIVRA_SORTING_PACKET_HEADER_H_
#define MIVRA_SORTING_PACKET_HEADER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mivra {

inline constexpr size_t kHeaderSize = 58;
// The baud field of every packet this program writes; such a packet is
// never taken again.
inline constexpr uint16_t kHandledMarker = 0xAFFA;

struct PacketHeader {
  uint16_t origNode = 0;
  uint16_t destNode = 0;
  uint16_t year = 0;
  uint16_t month = 0;  // 0 to 11
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t baud = 0;
  uint16_t packetType = 2;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint8_t productCodeLow = 0;
  uint8_t revisionMajor = 0;
  std::array<uint8_t, 8> password{};
  uint16_t qOrigZone = 0;
  uint16_t qDestZone = 0;
  uint16_t auxNet = 0;
  uint16_t capabilityWordCopy = 0x0100;
  uint8_t productCodeHigh = 0;
  uint8_t revisionMinor = 0;
  uint16_t capabilityWord = 0x0001;
  uint16_t origZone = 0;
  uint16_t destZone = 0;
  uint16_t origPoint = 0;
  uint16_t destPoint = 0;
  std::array<uint8_t, 4> productData{};

  friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

PacketHeader DecodeHeader(const uint8_t (&bytes)[kHeaderSize]);
void EncodeHeader(const PacketHeader& header, uint8_t (&bytes)[kHeaderSize]);

// Empty when the packet is taken; otherwise the text that follows the file
// name in the log line that rejects it (it begins with a blank).
std::string_view CheckHeader(const PacketHeader& header);

// "zone:net/node.point --> zone:net/node.point", unsigned decimal.
std::string RouteText(const PacketHeader& header);

inline void MarkHandled(PacketHeader& header) { header.baud = kHandledMarker; }

}  // namespace mivra

#endif  // MIVRA_SORTING_PACKET_HEADER_H_
