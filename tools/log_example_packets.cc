// Writes the small inbound of the README's log example: packets from two
// links, one from an old mailer that writes plain Type 2 packets, and one
// whose transfer broke off in its last message. The bytes are always the
// same, so the log of a run over them changes only in its time stamps and
// in the names of the new packets.
//
// Usage: mivra_log_example_packets DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/packet_builder.h"

namespace mivra::tools {
namespace {

const Address kOurNode{9, 999, 2, 0};
const Address kUplink{9, 999, 1, 0};
const Address kPoint{9, 999, 3, 0};
const Address kOldMailer{9, 999, 4, 0};

// Lines quoted from an earlier message, so the messages have the size of
// real ones.
std::string Quoted(int serial) {
  std::string s;
  for (int i = 0; i < 24; ++i) {
    s += " AB> line " + std::to_string(i + 1) + " of the message quoted in reply " +
         std::to_string(serial) + ", as readers quote it.\r";
  }
  return s + "\r";
}

Message Echo(const Address& from, std::string_view area, std::string subject,
             std::string_view body, int serial) {
  Message m;
  m.origNet = from.net;
  m.origNode = from.node;
  m.destNet = kOurNode.net;
  m.destNode = kOurNode.node;
  m.date = "16 Dec 26  21:" + std::to_string(10 + serial) + ":00";
  m.from = "Anna Berg";
  m.subject = std::move(subject);
  std::string address = "9:999/" + std::to_string(from.node);
  std::string closing = "--- \r * Origin: Example BBS (" + address +
                        ")\rSEEN-BY: 999/1 2 3\r\x01PATH: 999/" +
                        std::to_string(from.node) + "\r";
  m.text = EchoText(area, Quoted(serial) + std::string(body) + closing,
                    {"MSGID: " + address + " 6b1a0" + std::to_string(serial)});
  return m;
}

Message Netmail(const Address& from, std::string subject,
                std::string_view body) {
  Message m;
  m.origNet = from.net;
  m.origNode = from.node;
  m.destNet = kOurNode.net;
  m.destNode = kOurNode.node;
  m.date = "16 Dec 26  21:30:00";
  m.to = "Test Sysop";
  m.from = "Anna Berg";
  m.subject = std::move(subject);
  m.attribute = 0x0001;  // private
  m.text = "\x01INTL 9:999/2 9:999/" + std::to_string(from.node) + "\r" +
           std::string(body);
  return m;
}

bool Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cerr << "mivra_log_example_packets: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

int Run(const std::filesystem::path& dir) {
  const PacketHeader uplink = MakeHeader(kUplink, kOurNode, "SECRET");
  const PacketHeader point = MakeHeader(kPoint, kOurNode);

  // A plain Type 2 packet has no capability word.
  PacketHeader old = MakeHeader(kOldMailer, kOurNode);
  old.capabilityWord = 0;
  old.capabilityWordCopy = 0;

  // The transfer broke off in the text of the last message: no zero byte
  // ends it, and no terminator follows.
  std::string cut = BuildPacket(
      point, {Echo(kPoint, "LINUX.TALK", "Kernel update", "Went fine here.\r", 7),
              Echo(kPoint, "FIDO.SYSOP", "Re: Routing", "Thanks, it works now.\r", 8)});
  cut.resize(cut.size() - 30);

  const std::vector<std::pair<std::string, std::string>> files = {
      {"0000b2a1.pkt",
       BuildPacket(old, {Echo(kOldMailer, "FIDO.SYSOP", "Hello",
                              "Still running DOS.\r", 1)})},
      {"61a0c001.pkt",
       BuildPacket(uplink, {Echo(kUplink, "LINUX.TALK", "Kernel update",
                                 "Anyone tried it yet?\r", 2),
                            Echo(kUplink, "FIDO.SYSOP", "Routing",
                                 "Mail to 999/3 goes via me.\r", 3),
                            Netmail(kUplink, "Your point",
                                    "Please check the route.\r")})},
      {"61a0c002.pkt",
       BuildPacket(uplink, {Echo(kUplink, "FIDO.SYSOP", "Re: Routing",
                                 "Fixed on my side.\r", 4)})},
      {"7b3e0101.PKT",
       BuildPacket(point, {Echo(kPoint, "LINUX.TALK", "Re: Kernel update",
                                "Yes, no trouble.\r", 5),
                           Echo(kPoint, "FIDO.SYSOP", "Re: Routing",
                                "I see it.\r", 6)})},
      {"7b3e0102.PKT", cut},
  };
  for (const auto& [name, bytes] : files) {
    if (!Write(dir / name, bytes)) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace mivra::tools

int main(int argc, char** argv) {
  if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
    std::cerr << "usage: mivra_log_example_packets DIR (an existing directory)\n";
    return 2;
  }
  return mivra::tools::Run(argv[1]);
}
