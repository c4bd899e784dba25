// Writes the small sample inbound of the README's first command and of its
// log example: packets from two links with echomail in two areas, netmail,
// reply markers, PID and TID kludges and one long message; one from an old
// mailer that writes plain Type 2 packets, and one whose transfer broke off
// in its last message. The bytes are always the same, so the log of a run
// over them changes only in its time stamps and in the names of the new
// packets. With --show, it lists the messages of the packets given instead.
//
// Usage: mivra_log_example_packets DIR
//        mivra_log_example_packets --show PACKET...
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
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
                    {"MSGID: " + address + " 6b1a0" + std::to_string(serial),
                     "PID: ExampleEdit 2.1", "TID: ExampleToss 1.4"});
  return m;
}

// A long announcement, larger than the split size of the README's first
// command.
std::string Announcement() {
  std::string s;
  for (int i = 1; i <= 90; ++i) {
    s += "Line " + std::to_string(i) +
         " of the node list announcement, long enough to be cut in parts.\r";
  }
  return s;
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
                                 "Fixed on my side.\r", 4),
                            Echo(kUplink, "LINUX.TALK", "Node list news",
                                 Announcement(), 9)})},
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

// The kludge names at the top of a text, "AREA:" line skipped.
std::string KludgeNames(std::string_view text) {
  std::string names;
  size_t at = text.rfind("AREA:", 0) == 0 ? text.find('\r') + 1 : 0;
  while (at < text.size() && text[at] == '\x01') {
    size_t end = text.find('\r', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at + 1, end - at - 1);
    names += (names.empty() ? "" : " ") +
             std::string(line.substr(0, line.find_first_of(": ")));
    at = end + 1;
  }
  return names;
}

// One line a message: area, subject, size of the text, kludges at its top.
int Show(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<ParsedPacket> packet = ParsePacket(bytes);
    if (!in.good() && !in.eof()) packet.reset();
    std::cout << std::filesystem::path(file).filename().string() << ":";
    if (!packet) {
      std::cout << " not a readable packet\n";
      continue;
    }
    const size_t n = packet->messages.size();
    std::cout << " " << n << (n == 1 ? " message" : " messages")
              << (packet->terminated ? "" : ", cut short before its end mark") << "\n";
    for (const std::string& packed : packet->messages) {
      std::optional<Message> m = DecodeMessage(packed);
      if (!m) continue;
      std::string area = "NETMAIL";
      if (m->text.rfind("AREA:", 0) == 0) area = m->text.substr(5, m->text.find('\r') - 5);
      std::cout << "  " << area << std::string(area.size() < 11 ? 11 - area.size() : 0, ' ')
                << " \"" << m->subject << "\", " << m->text.size()
                << " bytes, kludges: " << KludgeNames(m->text) << "\n";
    }
  }
  return 0;
}

}  // namespace
}  // namespace mivra::tools

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--show") {
    return mivra::tools::Show(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
    std::cerr << "usage: mivra_log_example_packets DIR (an existing directory)\n"
                 "       mivra_log_example_packets --show PACKET...\n";
    return 2;
  }
  return mivra::tools::Run(argv[1]);
}
