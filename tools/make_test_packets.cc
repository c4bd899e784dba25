// Writes a seeded set of inbound packets for the tosser integration test:
// several links with their passwords, several receiving addresses, netmail
// and echomail over the given areas with the kludges, reply markers and
// closing lines that real mail carries, and a few messages large enough to
// be split. The same seed always gives the same bytes.
//
// Usage:
//   mivra_make_test_packets --dir DIR [--seed N] [--packets N]
//       --link ZONE:NET/NODE[.POINT][=PASSWORD] ...
//       --aka ZONE:NET/NODE[.POINT] ...
//       --area TAG ...
//
// Every packet goes from one --link to one --aka with that link's password,
// so a tosser configured with the same links, addresses and areas takes all
// of them. Packets are named like a mailer names them: eight hex digits and
// ".PKT" or ".pkt".
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/packet_builder.h"
#include "tools/seeded_random.h"

namespace mivra::tools {
namespace {

struct Link {
  Address address;
  std::string password;
};

struct Options {
  std::filesystem::path dir;
  uint64_t seed = 1;
  int packets = 24;
  std::vector<Link> links;
  std::vector<Address> akas;
  std::vector<std::string> areas;
};

using Random = tools::SeededRandom;

std::optional<Address> ParseAddress(std::string_view text) {
  Address a;
  unsigned zone = 0, net = 0, node = 0, point = 0;
  char tail = 0;
  std::string s(text);
  int got = std::sscanf(s.c_str(), "%u:%u/%u.%u%c", &zone, &net, &node, &point,
                        &tail);
  if (got == 3 || got == 4) {
    if (zone > 0xFFFF || net > 0xFFFF || node > 0xFFFF || point > 0xFFFF) {
      return std::nullopt;
    }
    a.zone = static_cast<uint16_t>(zone);
    a.net = static_cast<uint16_t>(net);
    a.node = static_cast<uint16_t>(node);
    a.point = static_cast<uint16_t>(point);
    return a;
  }
  return std::nullopt;
}

int Usage(std::string_view why) {
  std::cerr << "mivra_make_test_packets: " << why << "\n"
            << "usage: mivra_make_test_packets --dir DIR [--seed N] "
               "[--packets N] --link ADDR[=PASSWORD]... --aka ADDR... "
               "--area TAG...\n";
  return 2;
}

// ---- Message text ---------------------------------------------------------

const std::vector<std::string> kWords = {
    "packet", "tosser",   "node",   "echo",  "mail",    "sysop",  "area",
    "link",   "session",  "modem",  "zone",  "point",   "hub",    "routing",
    "bundle", "nodelist", "uplink", "reply", "weather", "coffee", "tonight",
    "again",  "really",   "works",  "fine",  "broken",  "the",    "a",
    "of",     "and",      "to",     "is",    "with",    "from"};

const std::vector<std::string> kNames = {
    "Anna Berg", "Boris Ivanov", "Carl Dahl", "Dora Lind",
    "Emil Sund", "Frida Holm",   "Gustav Ek", "Hanna Strom"};

const std::vector<std::string> kTopics = {
    "Packet sorting", "Weekend plans", "Nodelist update",  "Modem trouble",
    "Echo policy",    "New point",     "Routing question", "Old hardware"};

std::string Words(Random& r, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i) s += ' ';
    s += r.Pick(kWords);
  }
  return s;
}

// Body lines ending in `eol`; `serial` makes every message unique, so no
// tosser takes two of them for duplicates.
std::string BodyLines(Random& r, int lines, uint32_t serial,
                      std::string_view eol) {
  std::string s = "Message " + std::to_string(serial) + " of the test set.";
  s += eol;
  for (int i = 0; i < lines; ++i) {
    if (r.Percent(10)) {
      s += eol;  // an empty line between paragraphs
      continue;
    }
    if (r.Percent(15)) s += "> ";
    s += Words(r, r.Between(4, 12));
    s += eol;
  }
  return s;
}

// At least `bytes` of text in lines of 60 to 79 characters.
std::string LargeBodyLines(Random& r, size_t bytes, uint32_t serial) {
  std::string s = "Large message " + std::to_string(serial) + ".\r";
  while (s.size() < bytes) {
    std::string line = Words(r, 20);
    line.resize(static_cast<size_t>(r.Between(60, 79)), '.');
    s += line;
    s += '\r';
  }
  return s;
}

// At least `bytes` of text in paragraphs of several hundred characters, so
// a cut has to fall on a blank inside a line.
std::string LargeBodyParagraphs(Random& r, size_t bytes, uint32_t serial) {
  std::string s =
      "Large message " + std::to_string(serial) + " in long paragraphs.\r";
  while (s.size() < bytes) {
    s += Words(r, r.Between(60, 160));
    s += ".\r";
  }
  return s;
}

std::string Subject(Random& r) {
  std::string topic = r.Pick(kTopics);
  switch (r.Below(12)) {
    case 0:
    case 1:
      return "Re: " + topic;
    case 2:
      return "RE:" + topic;
    case 3:
      return "Re^2: " + topic;
    case 4:
      return "Re: Re: " + topic;
    case 5:
      return "re: " + topic;  // lower case: no reply marker
    case 6:
      return "Re^3 " + topic;  // no colon: no reply marker
    case 7:
      return "Re:   " + topic;
    default:
      return topic;
  }
}

std::string Date(Random& r, uint32_t serial) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The second and minute follow the serial, so no two messages of a set
  // share a date: the comparison pairs messages by date and sender.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %02d  %02u:%02u:%02u",
                r.Between(1, 28), kMonths[r.Below(12)], r.Between(20, 26),
                (serial / 3600) % 24, (serial / 60) % 60, serial % 60);
  return buf;
}

struct Generator {
  Options options;
  Random random;
  uint32_t serial = 0;

  std::string MsgId(const Address& from) {
    return "MSGID: " + AddressText(from) + " " +
           random.HexWord();
  }

  // Kludges at the top of the text, in the order mailers put them.
  std::vector<std::string> TopKludges(const Address& from, bool pid, bool tid) {
    std::vector<std::string> k;
    if (random.Percent(85)) k.push_back(MsgId(from));
    if (random.Percent(25)) {
      k.push_back("REPLY: " + AddressText(from) + " " +
                  random.HexWord());
    }
    if (pid) k.push_back("PID: GoldED+/LNX 1.1.5");
    if (random.Percent(30)) k.push_back("CHRS: LATIN-1 2");
    if (tid) k.push_back("TID: hpt/lnx 1.9.0");
    return k;
  }

  std::string Closing(const Link& link, const Address& aka) {
    std::string s = "--- " +
                    std::string(random.Percent(50) ? "GoldED+/LNX 1.1.5" : "") +
                    "\r";
    s += " * Origin: " + random.Pick(kNames) + "'s BBS (" +
         AddressText(link.address) + ")\r";
    // The sender and a few of its neighbours have seen it; the tosser adds
    // itself and its links.
    std::set<uint16_t> nodes = {link.address.node,
                                static_cast<uint16_t>(random.Between(3, 60))};
    s += "SEEN-BY: " + std::to_string(link.address.net) + "/";
    bool first = true;
    for (uint16_t n : nodes) {
      if (!first) s += ' ';
      s += std::to_string(n);
      first = false;
    }
    if (aka.net != link.address.net)
      s += " " + std::to_string(aka.net) + "/" + std::to_string(aka.node);
    s += "\r\x01PATH: " + std::to_string(link.address.net) + "/" +
         std::to_string(link.address.node) + "\r";
    return s;
  }

  Message Base(const Link& link, const Address& aka) {
    Message m;
    ++serial;
    m.origNode = link.address.node;
    m.origNet = link.address.net;
    m.destNode = aka.node;
    m.destNet = aka.net;
    m.date = Date(random, serial);
    m.from = random.Pick(kNames);
    m.subject = Subject(random);
    return m;
  }

  std::string Tag() {
    std::string tag = random.Pick(options.areas);
    // Mailers do not agree on the case of area tags.
    if (random.Percent(15)) {
      for (char& c : tag) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return tag;
  }

  Message Echo(const Link& link, const Address& aka) {
    Message m = Base(link, aka);
    m.to = random.Percent(80) ? "All" : random.Pick(kNames);
    std::string body = BodyLines(random, random.Between(1, 25), serial, "\r");
    if (random.Percent(10)) {
      // Below the first line of the body: not part of the kludge head.
      body.insert(body.find('\r') + 1, "\x01PID: moved below the head\r");
    }
    m.text = EchoText(
        Tag(), body + Closing(link, aka),
        TopKludges(link.address, random.Percent(50), random.Percent(40)));
    return m;
  }

  std::string NetmailKludges(const Link& link, const Address& aka, bool pid,
                             bool tid) {
    std::string s;
    if (random.Percent(70)) {
      s += "\x01INTL " + AddressText(aka, false) + " " +
           AddressText(link.address, false) + "\r";
    }
    // Octal: "\x01F" would read as one hex escape.
    if (link.address.point) {
      s += "\001FMPT " + std::to_string(link.address.point) + "\r";
    }
    if (aka.point) s += "\x01TOPT " + std::to_string(aka.point) + "\r";
    for (const std::string& k : TopKludges(link.address, pid, tid)) {
      s += "\x01" + k + "\r";
    }
    return s;
  }

  Message Netmail(const Link& link, const Address& aka) {
    Message m = Base(link, aka);
    m.to = "Test Sysop";
    m.attribute = 0x0001;  // private
    m.text = NetmailKludges(link, aka, random.Percent(50), random.Percent(40)) +
             BodyLines(random, random.Between(1, 15), serial, "\r");
    if (random.Percent(50)) m.text += "--- \r";
    return m;
  }

  // The messages every set has, whatever the seed: the cases a sorter and
  // its treatments must get right, large ones included.
  std::vector<Message> Fixed(const Link& link, const Address& aka) {
    std::vector<Message> out;

    Message large = Base(link, aka);
    large.subject = "Re: Large echo with every kludge";
    large.text =
        EchoText(options.areas[0],
                 LargeBodyLines(random, 40000, serial) + Closing(link, aka),
                 {MsgId(link.address), "PID: GoldED+/LNX 1.1.5",
                  "CHRS: LATIN-1 2", "TID: hpt/lnx 1.9.0"});
    out.push_back(large);

    Message paragraphs = Base(link, aka);
    paragraphs.subject =
        "Re^2: A subject of exactly seventy-one characters, cut in the parts..";
    paragraphs.text = EchoText(
        options.areas[1 % options.areas.size()],
        LargeBodyParagraphs(random, 26000, serial) + Closing(link, aka),
        {MsgId(link.address), "TID: hpt/lnx 1.9.0"});
    out.push_back(paragraphs);

    Message net = Base(link, aka);
    net.to = "Test Sysop";
    net.subject = "RE:Large netmail";
    net.attribute = 0x0001;
    net.text = "\x01PID: GoldED+/LNX 1.1.5\r" +
               NetmailKludges(link, aka, false, true) +
               LargeBodyLines(random, 21000, serial) + "--- \r";
    out.push_back(net);

    // Just below a split size of 16000 after the tosser's own lines.
    Message below = Base(link, aka);
    below.text =
        EchoText(options.areas[0],
                 LargeBodyLines(random, 14000, serial) + Closing(link, aka),
                 {MsgId(link.address)});
    out.push_back(below);

    // An empty line between the area line and the kludges.
    Message gap = Base(link, aka);
    gap.subject = "Re: Empty line above the kludges";
    gap.text = "AREA:" + options.areas[0] + "\r\r\x01" + MsgId(link.address) +
               "\r\x01PID: GoldED+/LNX 1.1.5\r" +
               BodyLines(random, 3, serial, "\r") + Closing(link, aka);
    out.push_back(gap);

    // CR LF line ends.
    Message crlf = Base(link, aka);
    crlf.text = "AREA:" + options.areas[0] + "\r\n\x01" + MsgId(link.address) +
                "\r\n\x01TID: hpt/lnx 1.9.0\r\n\x01PID: GoldED+/LNX 1.1.5\r\n" +
                BodyLines(random, 4, serial, "\r\n") + Closing(link, aka);
    out.push_back(crlf);

    // A long subject with a marker and nothing but the marker.
    Message longSubject = Echo(link, aka);
    longSubject.subject = "Re: " + std::string(67, 'x');
    out.push_back(longSubject);
    Message bare = Echo(link, aka);
    bare.subject = "Re:";
    out.push_back(bare);
    return out;
  }

  std::string PacketName() {
    for (;;) {
      std::string name = random.HexWord();
      name += random.Percent(50) ? ".PKT" : ".pkt";
      std::string upper = name, lower = name;
      for (size_t i = 8; i < name.size(); ++i) {
        upper[i] = static_cast<char>(
            std::toupper(static_cast<unsigned char>(name[i])));
        lower[i] = static_cast<char>(
            std::tolower(static_cast<unsigned char>(name[i])));
      }
      if (!std::filesystem::exists(options.dir / upper) &&
          !std::filesystem::exists(options.dir / lower)) {
        return name;
      }
    }
  }

  bool Write(const std::string& name, const std::string& bytes) {
    std::ofstream out(options.dir / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::cerr << "mivra_make_test_packets: cannot write "
                << (options.dir / name) << "\n";
      return false;
    }
    return true;
  }

  int Run() {
    int messages = 0;
    for (int p = 0; p < options.packets; ++p) {
      const Link& link = random.Pick(options.links);
      const Address& aka = random.Pick(options.akas);
      std::vector<Message> list;
      if (p == 0) list = Fixed(link, aka);
      int count = random.Between(p == 0 ? 0 : 1, 8);
      for (int i = 0; i < count; ++i) {
        list.push_back(random.Percent(25) ? Netmail(link, aka)
                                          : Echo(link, aka));
      }
      PacketHeader header = MakeHeader(link.address, aka, link.password);
      header.productCodeLow = 0xFE;
      header.minute = static_cast<uint16_t>(p % 60);
      if (!Write(PacketName(), BuildPacket(header, list))) return 1;
      messages += static_cast<int>(list.size());
    }
    std::cout << options.packets << " packets, " << messages << " messages\n";
    return 0;
  }
};

}  // namespace
}  // namespace mivra::tools

int main(int argc, char** argv) {
  using namespace mivra::tools;
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage("missing value after " + std::string(arg));
    std::string value = argv[++i];
    if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--seed" || arg == "--packets") {
      char* end = nullptr;
      unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') return Usage("not a number: " + value);
      if (arg == "--seed") {
        options.seed = n;
      } else {
        options.packets = n > 1000 ? 1000 : static_cast<int>(n);
      }
    } else if (arg == "--link") {
      size_t eq = value.find('=');
      std::optional<Address> a = ParseAddress(value.substr(0, eq));
      std::string password =
          eq == std::string::npos ? "" : value.substr(eq + 1);
      if (!a || password.size() > 8) return Usage("bad link " + value);
      options.links.push_back({*a, password});
    } else if (arg == "--aka") {
      std::optional<Address> a = ParseAddress(value);
      if (!a) return Usage("bad address " + value);
      options.akas.push_back(*a);
    } else if (arg == "--area") {
      options.areas.push_back(value);
    } else {
      return Usage("unknown option " + std::string(arg));
    }
  }
  if (options.dir.empty() || options.links.empty() || options.akas.empty() ||
      options.areas.empty() || options.packets < 1) {
    return Usage("--dir, --link, --aka and --area are required");
  }
  if (!std::filesystem::is_directory(options.dir)) {
    return Usage("not a directory: " + options.dir.string());
  }
  Generator generator{options, Random(options.seed)};
  return generator.Run();
}
