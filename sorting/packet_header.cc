#include "sorting/packet_header.h"

#include <cstring>

namespace mivra {
namespace {

class HeaderReader {
 public:
  explicit HeaderReader(const uint8_t* bytes) : p_(bytes) {}
  uint16_t Word() {
    auto v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return v;
  }
  uint8_t Byte() { return *p_++; }
  template <size_t N>
  void Bytes(std::array<uint8_t, N>& out) {
    std::memcpy(out.data(), p_, N);
    p_ += N;
  }

 private:
  const uint8_t* p_;
};

class HeaderWriter {
 public:
  explicit HeaderWriter(uint8_t* bytes) : p_(bytes) {}
  void Word(uint16_t v) {
    p_[0] = static_cast<uint8_t>(v & 0xFF);
    p_[1] = static_cast<uint8_t>(v >> 8);
    p_ += 2;
  }
  void Byte(uint8_t v) { *p_++ = v; }
  template <size_t N>
  void Bytes(const std::array<uint8_t, N>& in) {
    std::memcpy(p_, in.data(), N);
    p_ += N;
  }

 private:
  uint8_t* p_;
};

// One field in either direction. Overloads rather than a branch on the
// field's constness: clang checks both branches of such a branch once the
// direction is known.
void Field(HeaderReader& io, uint16_t& field) { field = io.Word(); }
void Field(HeaderWriter& io, const uint16_t& field) { io.Word(field); }
void Field(HeaderReader& io, uint8_t& field) { field = io.Byte(); }
void Field(HeaderWriter& io, const uint8_t& field) { io.Byte(field); }

// Both directions walk the fields in file order through one template, so
// the layout is written down once.
template <typename Io, typename Header>
void Fields(Io& io, Header& h) {
  auto word = [&io](auto& field) { Field(io, field); };
  auto byte = [&io](auto& field) { Field(io, field); };
  word(h.origNode);
  word(h.destNode);
  word(h.year);
  word(h.month);
  word(h.day);
  word(h.hour);
  word(h.minute);
  word(h.second);
  word(h.baud);
  word(h.packetType);
  word(h.origNet);
  word(h.destNet);
  byte(h.productCodeLow);
  byte(h.revisionMajor);
  io.Bytes(h.password);
  word(h.qOrigZone);
  word(h.qDestZone);
  word(h.auxNet);
  word(h.capabilityWordCopy);
  byte(h.productCodeHigh);
  byte(h.revisionMinor);
  word(h.capabilityWord);
  word(h.origZone);
  word(h.destZone);
  word(h.origPoint);
  word(h.destPoint);
  io.Bytes(h.productData);
}

}  // namespace

PacketHeader DecodeHeader(const uint8_t (&bytes)[kHeaderSize]) {
  PacketHeader h;
  HeaderReader reader(bytes);
  Fields(reader, h);
  return h;
}

void EncodeHeader(const PacketHeader& header, uint8_t (&bytes)[kHeaderSize]) {
  HeaderWriter writer(bytes);
  Fields(writer, header);
}

std::string_view CheckHeader(const PacketHeader& h) {
  if (h.packetType != 2) return " is no Type 2-Packet!";
  if (h.day == 0 && h.hour == 0 && h.minute == 0 && h.second == 0 &&
      h.baud == 2) {
    return " Type 2.2-Packet - can't be processed by this programme";
  }
  auto swapped = static_cast<uint16_t>(((h.capabilityWordCopy & 0xFF) << 8) |
                                       (h.capabilityWordCopy >> 8));
  if (swapped != h.capabilityWord || h.capabilityWord == 0) {
    return " is no Type 2+-packet!";
  }
  if ((h.capabilityWord & 1) == 0) return " CW says: not capable of Type 2+";
  if (h.baud == kHandledMarker) return " already handled";
  return {};
}

std::string RouteText(const PacketHeader& h) {
  // Written into one buffer: the line is made for every packet of a run.
  char text[64];  // two addresses of four words of at most five digits
  char* p = text;
  auto number = [&p](uint16_t v, char after) {
    char digits[5];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v = static_cast<uint16_t>(v / 10);
    } while (v != 0);
    while (n > 0) *p++ = digits[--n];
    if (after != 0) *p++ = after;
  };
  number(h.origZone, ':');
  number(h.origNet, '/');
  number(h.origNode, '.');
  number(h.origPoint, 0);
  std::memcpy(p, " --> ", 5);
  p += 5;
  number(h.destZone, ':');
  number(h.destNet, '/');
  number(h.destNode, '.');
  number(h.destPoint, 0);
  return std::string(text, static_cast<size_t>(p - text));
}

}  // namespace mivra
