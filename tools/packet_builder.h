// Builds and reads packet files for the tests, the fuzz seeds and the
// inbound generator.
#ifndef MIVRA_TOOLS_PACKET_BUILDER_H_
#define MIVRA_TOOLS_PACKET_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorting/packet_header.h"

namespace mivra::tools {

struct Address {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

// "zone:net/node", with ".point" when the point is not 0 and wanted.
std::string AddressText(const Address& a, bool withPoint = true);

// A valid Type 2+ header from one address to another.
PacketHeader MakeHeader(Address from, Address to,
                        std::string_view password = {});

struct Message {
  uint16_t origNode = 1;
  uint16_t destNode = 2;
  uint16_t origNet = 999;
  uint16_t destNet = 999;
  uint16_t attribute = 0;
  uint16_t cost = 0;
  std::string date = "16 Dec 26  23:59:00";  // up to 19 bytes
  std::string to = "All";
  std::string from = "Sysop";
  std::string subject = "Test";
  std::string text;  // without its zero byte
};

// A message with this text (without its zero byte) and, when given, this
// subject; every other field as Message has it.
Message MessageWithText(std::string text);
Message MessageWithText(std::string text, std::string subject);

// The packed form of one message, ending with the text's zero byte.
std::string EncodeMessage(const Message& message);

// An echomail text: "AREA:" line, kludge lines, body (all CR line ends).
std::string EchoText(std::string_view area, std::string_view body,
                     const std::vector<std::string>& kludges = {});

// Header, messages and the 0x0000 terminator.
std::string BuildPacket(const PacketHeader& header,
                        const std::vector<Message>& messages);
std::string BuildPacketRaw(const PacketHeader& header, std::string_view body);
std::string HeaderBytes(const PacketHeader& header);

// A packet read back: its header and each packed message as raw bytes.
struct ParsedPacket {
  PacketHeader header;
  std::vector<std::string> messages;
  bool terminated = false;  // ended by 0x0000 exactly at the end of the file
};
std::optional<ParsedPacket> ParsePacket(std::string_view bytes);

// The fields of one packed message.
std::optional<Message> DecodeMessage(std::string_view packed);

}  // namespace mivra::tools

#endif  // MIVRA_TOOLS_PACKET_BUILDER_H_
