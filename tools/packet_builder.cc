/*
 * Writes and reads back test packets. MakeHeader fills a header, EchoText assembles an echomail
 * text and EncodeMessage packs one message. BuildPacket joins the header bytes, each packed
 * message and a zero word. ParsePacket splits a file back into raw packed messages, and
 * DecodeMessage reads the fields of one. All words are little-endian, written by PutWord and read
 * by GetWordAt.
 */
#include "tools/packet_builder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mivra::tools {
namespace {

// Low byte first: 0x1234 becomes the bytes 0x34, 0x12.
void PutWord(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// The caller must make sure at + 1 is inside s.
uint16_t GetWordAt(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}

}  // namespace

std::string AddressText(const Address& a, bool withPoint) {
  std::string s = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
                  std::to_string(a.node);
  // {2, 5020, 100, 0} gives "2:5020/100"; a point of 0 is never written.
  if (withPoint && a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

PacketHeader MakeHeader(Address from, Address to, std::string_view password) {
  PacketHeader h;
  h.origZone = from.zone;
  h.origNet = from.net;
  h.origNode = from.node;
  h.origPoint = from.point;
  h.destZone = to.zone;
  h.destNet = to.net;
  h.destNode = to.node;
  h.destPoint = to.point;
  h.qOrigZone = from.zone;
  h.qDestZone = to.zone;
  // A fixed date and time, so the header bytes depend only on the arguments and never on the
  // clock.
  h.year = 2026;
  h.month = 11;
  h.day = 16;
  h.hour = 12;
  h.packetType = 2;
  h.capabilityWord = 0x0001;
  h.capabilityWordCopy = 0x0100;
  // A password longer than the header field is cut; the bytes past a shorter one keep
  // PacketHeader's defaults.
  std::copy_n(password.begin(), std::min(password.size(), h.password.size()),
              h.password.begin());
  return h;
}

Message MessageWithText(std::string text) {
  Message m;
  m.text = std::move(text);
  return m;
}

Message MessageWithText(std::string text, std::string subject) {
  Message m = MessageWithText(std::move(text));
  m.subject = std::move(subject);
  return m;
}

std::string EncodeMessage(const Message& m) {
  std::string out;
  // Type 2 leads every packed message; ParsePacket and DecodeMessage stop at any other value.
  PutWord(out, 2);
  PutWord(out, m.origNode);
  PutWord(out, m.destNode);
  PutWord(out, m.origNet);
  PutWord(out, m.destNet);
  PutWord(out, m.attribute);
  PutWord(out, m.cost);
  // A fixed 20-byte field. At most 19 characters are kept and the rest is padded with zeros, so
  // the field always ends in a zero.
  std::string date = m.date.substr(0, 19);
  date.resize(20, '\0');
  out += date;
  // Four zero-ended strings in this order. A zero byte inside a field would shift the later fields
  // when they are read back.
  for (const std::string* field : {&m.to, &m.from, &m.subject, &m.text}) {
    out += *field;
    out.push_back('\0');
  }
  return out;
}

std::string EchoText(std::string_view area, std::string_view body,
                     const std::vector<std::string>& kludges) {
  std::string text = "AREA:";
  text += area;
  text += '\r';
  for (const std::string& k : kludges) {
    text += '\x01';
    text += k;
    text += '\r';
  }
  text += body;
  return text;
}

std::string HeaderBytes(const PacketHeader& header) {
  uint8_t raw[kHeaderSize];
  EncodeHeader(header, raw);
  return std::string(reinterpret_cast<const char*>(raw), kHeaderSize);
}

std::string BuildPacketRaw(const PacketHeader& header, std::string_view body) {
  return HeaderBytes(header) + std::string(body);
}

std::string BuildPacket(const PacketHeader& header,
                        const std::vector<Message>& messages) {
  std::string out = HeaderBytes(header);
  for (const Message& m : messages) out += EncodeMessage(m);
  out.append(2, '\0');
  return out;
}

std::optional<ParsedPacket> ParsePacket(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  ParsedPacket packet;
  uint8_t raw[kHeaderSize];
  std::memcpy(raw, bytes.data(), kHeaderSize);
  packet.header = DecodeHeader(raw);
  size_t pos = kHeaderSize;
  for (;;) {
    // Fewer than two bytes left: the messages read so far come back with terminated false.
    if (bytes.size() - pos < 2) return packet;
    uint16_t type = GetWordAt(bytes, pos);
    if (type == 0) {
      // Bytes after the zero word leave terminated false, but the packet is still returned.
      packet.terminated = pos + 2 == bytes.size();
      return packet;
    }
    // 34 is the 2-byte type, six 2-byte words and the 20-byte date.
    if (type != 2 || bytes.size() - pos < 34) return packet;
    size_t field = pos + 34;
    for (int i = 0; i < 4; ++i) {
      size_t zero = bytes.find('\0', field);
      // A message missing one of its four zero bytes is dropped.
      if (zero == std::string_view::npos) return packet;
      field = zero + 1;
    }
    // Kept raw, from the type word through the text's zero byte, in the form DecodeMessage takes.
    packet.messages.emplace_back(bytes.substr(pos, field - pos));
    pos = field;
  }
}

std::optional<Message> DecodeMessage(std::string_view p) {
  if (p.size() < 34 || GetWordAt(p, 0) != 2) return std::nullopt;
  Message m;
  m.origNode = GetWordAt(p, 2);
  m.destNode = GetWordAt(p, 4);
  m.origNet = GetWordAt(p, 6);
  m.destNet = GetWordAt(p, 8);
  m.attribute = GetWordAt(p, 10);
  m.cost = GetWordAt(p, 12);
  std::string_view date = p.substr(14, 20);
  m.date = std::string(date.substr(0, date.find('\0')));
  size_t field = 34;
  for (std::string* out : {&m.to, &m.from, &m.subject, &m.text}) {
    size_t zero = p.find('\0', field);
    // Unlike ParsePacket, a missing zero byte fails the whole decode.
    if (zero == std::string_view::npos) return std::nullopt;
    *out = std::string(p.substr(field, zero - field));
    field = zero + 1;
  }
  return m;
}

}  // namespace mivra::tools
