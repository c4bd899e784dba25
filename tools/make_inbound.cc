// Writes a seeded inbound of realistic mail packets for the benchmark: a
// handful of links with their passwords sending to the system's addresses,
// echomail over a few hundred areas of very unequal traffic, some netmail,
// the kludges, reply markers, tear, origin, SEEN-BY and PATH lines that real
// mail carries, and bodies from a few lines to a few hundred KiB.
//
// Usage:
//   mivra_make_inbound --dir DIR [--seed N] [--packets N] [--packet-size SIZE]
//       [--small] [--areas N] [--pairs N]
//
// Packets are written one message at a time, so an inbound of gigabytes
// needs no more memory than its largest message. The same seed always gives
// the same bytes, and the first k packets of a run are the same whatever
// --packets says, so smaller inbounds of one seed are prefixes of larger ones.
// The last line of the output counts packets, messages and bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/packet_builder.h"
#include "tools/seeded_random.h"

namespace mivra::tools {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
// The sorter refuses larger packets.
constexpr uint64_t kLargestTakenPacket = 30 * kMiB;

struct Options {
  std::filesystem::path dir;
  uint64_t seed = 1;
  uint64_t packets = 60;
  uint64_t packetSize = 16 * kMiB;
  bool packetSizeGiven = false;
  bool small = false;
  int areas = 300;
  int pairs = 4;
};

using Random = tools::SeededRandom;

// ---- Word lists ---------------------------------------------------------------

const std::vector<std::string> kWords = {
    "the", "a", "of", "and", "to", "in", "is", "it", "that", "for", "with",
    "on", "was", "not", "but", "you", "I", "this", "be", "have", "are", "at",
    "or", "from", "my", "by", "they", "one", "all", "there", "what", "so",
    "if", "about", "which", "when", "can", "just", "no", "more", "would",
    "like", "some", "out", "up", "only", "time", "than", "then", "now",
    "packet", "tosser", "node", "echo", "mail", "sysop", "area", "link",
    "session", "modem", "zone", "point", "hub", "routing", "bundle",
    "nodelist", "uplink", "reply", "weather", "coffee", "tonight", "again",
    "really", "works", "fine", "broken", "kernel", "compiler", "disk",
    "backup", "script", "config", "version", "release", "bug", "patch",
    "server", "network", "message", "base", "editor", "keyboard", "screen",
    "winter", "summer", "yesterday", "tomorrow", "probably", "certainly",
    "anyway", "however", "because", "although", "remember", "think",
    "believe", "understand", "problem", "solution", "question", "answer",
    "example", "people", "friend", "city", "country", "money", "price",
    "cheap", "expensive", "old", "new", "good", "bad", "fast", "slow",
    "simple", "difficult", "interesting", "boring", "important", "Linux",
    "Windows", "OS/2", "DOS", "FreeBSD", "binkd", "hpt", "GoldED", "Squish",
    "JAM", "FTN", "BBS", "IMHO", "BTW", "ok", "yes", "well", "still",
    "already", "never", "always", "often", "sometimes", "here", "where"};

const std::vector<std::string> kFirstNames = {
    "Anna", "Boris", "Carl", "Dora", "Emil", "Frida", "Gustav", "Hanna",
    "Igor", "Julia", "Karl", "Lena", "Mikhail", "Nina", "Oleg", "Paula",
    "Rolf", "Sergey", "Tanja", "Uwe", "Vera", "Walter", "Yuri", "Zoe"};

const std::vector<std::string> kLastNames = {
    "Berg", "Ivanov", "Dahl", "Lind", "Sund", "Holm", "Ek", "Strom",
    "Petrov", "Schulz", "Novak", "Kowalski", "Meyer", "Smirnov", "Jansen",
    "Rossi", "Fischer", "Popov", "Weber", "Larsen"};

const std::vector<std::string> kTopics = {
    "Packet sorting", "Weekend plans", "Nodelist update", "Modem trouble",
    "Echo policy", "New point", "Routing question", "Old hardware",
    "Compiler warnings", "Backup strategy", "Tosser config", "Mailer setup",
    "Dupes again", "Winter tyres", "Best editor", "Kernel panic",
    "Power outage", "Holiday photos", "Job offer", "Help needed",
    "Test, please ignore", "Statistics for November", "Rules of this echo",
    "Moderator's note", "Happy New Year", "Where is everybody?", "Books",
    "Linux on old laptops", "Dial-up memories", "Fidonet is alive"};

const std::vector<std::string> kPids = {
    "GoldED+/LNX 1.1.5-b20180707", "GoldED+/W32-MSVC 1.1.5-b20170303",
    "GoldED+/OS2 1.1.4.7", "Msged/LNX 6.1.2", "SqEd32 1.15",
    "FleetStreet 1.27.1", "timEd/386 1.10.y2k+", "Hotdoged/2.13.5/Android"};

const std::vector<std::string> kTids = {
    "hpt/lnx 1.9.0-cur 2021-01-09", "hpt/w32-mvc 1.9.0-cur 2019-06-10",
    "SBBSecho 3.14-Linux", "FMail-lnx64 2.1.3.7-B20170919",
    "CrashMail II/Linux 1.7", "Squish/386 1.11"};

const std::vector<std::string> kCharsets = {"CP866 2", "LATIN-1 2",
                                            "UTF-8 4", "CP437 2"};

// A few hundred distinct echo tags built from pieces, in a seeded order;
// the first ones get most of the traffic.
std::vector<std::string> MakeAreaTags(Random& r, int count) {
  static const std::vector<std::string> kPrefixes = {
      "FIDO", "RU", "SU", "DE", "UA", "ZZ", "NET", "COMP", "OS2", "LINUX",
      "PVT", "BY", "N5020", "FTN", "EU", "UK", "NL", "IT", "R50", "FN"};
  static const std::vector<std::string> kMiddles = {
      "GENERAL", "SYSOP", "CHAT", "HUMOR", "HAM", "TALK", "COMPUTERS",
      "MODEM", "UNIX", "WINDOWS", "PROG", "CPP", "PASCAL", "ASM",
      "HARDWARE", "SOFTWARE", "GAMES", "MUSIC", "MOVIES", "BOOKS",
      "SCIENCE", "HISTORY", "POLITICS", "SPORT", "AUTO", "TRAVEL",
      "COOKING", "PHOTO", "RADIO", "ELECTRONICS", "NEWS", "ADVERT", "FILES",
      "NODELIST", "ROUTING", "POINTS", "BBS", "MAILER", "TOSSER", "GOLDED",
      "BINKD", "HUSKY", "TEST", "ROBOTS", "WEATHER", "JOBS", "MARKET"};
  static const std::vector<std::string> kSuffixes = {
      "", "", "", ".LOCAL", ".OLD", ".ANNOUNCE", ".DISCUSS", ".QA"};
  std::vector<std::string> tags;
  std::set<std::string> seen;
  // There are far more combinations than any sensible count.
  size_t room = kPrefixes.size() * kMiddles.size() * 6;
  size_t wanted = std::min(static_cast<size_t>(count), room);
  while (tags.size() < wanted) {
    std::string tag = r.Pick(kPrefixes) + "." + r.Pick(kMiddles) + r.Pick(kSuffixes);
    if (seen.insert(tag).second) tags.push_back(tag);
  }
  return tags;
}

// ---- The generator ------------------------------------------------------------

struct Link {
  Address address;
  std::string password;
};

struct Pair {
  Link link;
  Address aka;
};

// What a packet of this set looks like to the sorter: one of a handful of
// sender, receiver and password triples.
std::vector<Pair> MakePairs(int count) {
  static const std::vector<Link> kLinks = {
      {{2, 5020, 100, 0}, "SECRET"},   {{2, 5030, 1, 0}, ""},
      {{2, 240, 1, 0}, "Hub8Char"},    {{2, 5020, 1234, 5}, "pointpw"},
      {{1, 218, 700, 0}, "zone1"},     {{2, 463, 68, 0}, "uaHub"},
      {{3, 640, 305, 0}, ""},          {{2, 280, 5555, 0}, "Dutch"}};
  static const std::vector<Address> kAkas = {{2, 5020, 9999, 0},
                                             {2, 5020, 9999, 1}};
  std::vector<Pair> pairs;
  for (int i = 0; i < count; ++i) {
    size_t at = static_cast<size_t>(i);
    pairs.push_back({kLinks[at % kLinks.size()],
                     kAkas[(at / kLinks.size() + at) % kAkas.size()]});
  }
  return pairs;
}

class Generator {
 public:
  explicit Generator(const Options& options)
      : options_(options),
        random_(options.seed),
        names_(options.seed ^ 0x5A5A5A5A5A5A5A5AULL),
        pairs_(MakePairs(options.pairs)) {
    areas_ = MakeAreaTags(random_, options.areas);
    // Zipf popularity: the area of rank k gets a share of 1 / k.
    double total = 0;
    for (size_t k = 0; k < areas_.size(); ++k) {
      total += 1.0 / static_cast<double>(k + 1);
      areaWeights_.push_back(total);
    }
    for (const std::string& f : kFirstNames) {
      for (const std::string& l : kLastNames) people_.push_back(f + " " + l);
    }
  }

  int Run() {
    for (uint64_t p = 0; p < options_.packets; ++p) {
      if (!WritePacket(p)) return 1;
    }
    std::cout << options_.packets << " packets, " << messages_ << " messages, "
              << bytes_ << " bytes\n";
    return 0;
  }

 private:
  // ---- Pieces of text --------------------------------------------------------

  const std::string& Area() {
    double at = random_.Unit() * areaWeights_.back();
    size_t k = static_cast<size_t>(
        std::upper_bound(areaWeights_.begin(), areaWeights_.end(), at) -
        areaWeights_.begin());
    return areas_[std::min(k, areas_.size() - 1)];
  }

  // Somewhere in the world the message was written.
  Address Somebody() {
    Address a;
    a.zone = static_cast<uint16_t>(random_.Percent(85) ? 2 : random_.Between(1, 4));
    static const std::vector<uint16_t> kNets = {5020, 5030, 5000, 463, 240,
                                                280,  450,  5010, 4500, 221};
    a.net = random_.Pick(kNets);
    a.node = static_cast<uint16_t>(random_.Between(1, 3000));
    a.point = static_cast<uint16_t>(random_.Percent(35) ? random_.Between(1, 99) : 0);
    return a;
  }

  std::string Date(uint64_t serial) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d",
                  random_.Between(1, 28), kMonths[random_.Below(12)],
                  random_.Between(24, 26), random_.Between(0, 23),
                  static_cast<int>((serial / 60) % 60), static_cast<int>(serial % 60));
    return buf;
  }

  std::string Subject(bool& reply) {
    const std::string& topic = random_.Pick(kTopics);
    reply = true;
    uint32_t roll = random_.Below(100);
    if (roll < 28) return "Re: " + topic;
    if (roll < 33) return "Re^2: " + topic;
    if (roll < 35) return "Re^" + std::to_string(random_.Between(3, 12)) + ": " + topic;
    if (roll < 37) return "RE: " + topic;
    if (roll < 38) return "Re:" + topic;
    if (roll < 39) return "Re: Re: " + topic;
    reply = false;
    if (roll < 40) return "re: " + topic;  // not a marker the sorter knows
    return topic;
  }

  // Initials as quoting editors put them before "> ".
  static std::string Initials(const std::string& name) {
    std::string s(1, name[0]);
    size_t blank = name.find(' ');
    if (blank != std::string::npos && blank + 1 < name.size()) s += name[blank + 1];
    return s;
  }

  // A body of about `size` bytes: a greeting, paragraphs of lines up to 79
  // characters (some quoted when the message is a reply), and sometimes a
  // whole paragraph on one line, as some editors send it.
  void Body(std::string& out, size_t size, bool reply, const std::string& to,
            const std::string& quoted, bool latin1) {
    size_t start = out.size();
    out += random_.Percent(70) ? "Hello " + to + "!\r\r" : "Hi " + to + ",\r\r";
    std::string prefix = " " + Initials(quoted) + "> ";
    bool longLines = random_.Percent(8);
    while (out.size() - start < size) {
      bool quote = reply && random_.Percent(35);
      int lines = random_.Between(1, 8);
      for (int i = 0; i < lines && out.size() - start < size; ++i) {
        size_t width = longLines ? static_cast<size_t>(random_.Between(200, 900))
                                 : static_cast<size_t>(random_.Between(40, 78));
        size_t lineStart = out.size();
        if (quote) out += prefix;
        for (;;) {
          const std::string& word = random_.Pick(kWords);
          if (out.size() - lineStart + word.size() + 1 > width) break;
          if (out.size() > lineStart && out.back() != ' ') out += ' ';
          out += word;
          if (latin1 && random_.Percent(3)) out += "\xFC\xE4";  // 8-bit text
        }
        out += random_.Percent(12) ? ".\r" : "\r";
      }
      out += '\r';
    }
    out += random_.Percent(60) ? "Bye!\r\r" : "\r";
  }

  std::string MsgId(const Address& from) {
    return "MSGID: " + AddressText(from) + " " + random_.HexWord();
  }

  // Kludge lines at the top of the text, mostly in the order editors and
  // tossers put them.
  std::vector<std::string> TopKludges(const Address& from, bool reply) {
    std::vector<std::string> k;
    if (random_.Percent(97)) k.push_back(MsgId(from));
    if (reply && random_.Percent(70)) {
      k.push_back("REPLY: " + AddressText(Somebody()) + " " +
                  random_.HexWord());
    }
    if (random_.Percent(60)) k.push_back("PID: " + random_.Pick(kPids));
    if (random_.Percent(35)) k.push_back("CHRS: " + random_.Pick(kCharsets));
    if (random_.Percent(40)) {
      char tz[16];
      std::snprintf(tz, sizeof tz, "TZUTC: %s%02d00", random_.Percent(10) ? "-" : "",
                    random_.Between(0, 10));
      k.push_back(tz);
    }
    if (random_.Percent(50)) {
      std::string tid = "TID: " + random_.Pick(kTids);
      // Some tossers put their line first.
      if (random_.Percent(20)) {
        k.insert(k.begin(), tid);
      } else {
        k.push_back(tid);
      }
    }
    return k;
  }

  // Tear, origin, SEEN-BY lines wrapped as tossers wrap them, and PATH.
  void Closing(std::string& out, const Address& from, const Link& link) {
    out += "--- ";
    if (random_.Percent(80)) out += random_.Pick(kPids);
    out += "\r * Origin: " + random_.Pick(people_) + "'s BBS, call us (" +
           AddressText(from) + ")\r";
    std::set<std::pair<int, int>> seen;
    seen.insert({from.net, from.node});
    seen.insert({link.address.net, link.address.node});
    int extra = random_.Between(3, 60);
    for (int i = 0; i < extra; ++i) {
      seen.insert({random_.Percent(70) ? link.address.net : random_.Between(1, 6000),
                   random_.Between(1, 999)});
    }
    std::string line = "SEEN-BY:";
    int lastNet = -1;
    for (const auto& [net, node] : seen) {
      std::string item = net == lastNet ? std::to_string(node)
                                        : std::to_string(net) + "/" + std::to_string(node);
      if (line.size() + 1 + item.size() > 79) {
        out += line + "\r";
        line = "SEEN-BY:";
        item = std::to_string(net) + "/" + std::to_string(node);
      }
      line += " " + item;
      lastNet = net;
    }
    out += line + "\r";
    out += "\x01PATH: " + std::to_string(from.net) + "/" + std::to_string(from.node);
    if (from.net != link.address.net) out += " " + std::to_string(link.address.net) + "/";
    else out += " ";
    out += std::to_string(link.address.node) + "\r";
  }

  // Most bodies are 0.5 to 4 KiB; some are longer; a very few are 50 to 500
  // KiB (a FAQ, a nodelist diff). A body never makes its packet much larger
  // than the target.
  size_t BodySize(size_t room) {
    size_t size;
    uint32_t roll = random_.Below(10000);
    if (roll < 5 && !options_.small) {
      size = random_.LogBetween(50 * kKiB, 500 * kKiB);
    } else if (roll < 120) {
      size = random_.LogBetween(16 * kKiB, 50 * kKiB);
    } else if (roll < 700) {
      size = random_.LogBetween(4 * kKiB, 16 * kKiB);
    } else if (roll < 1200) {
      size = random_.LogBetween(200, 512);
    } else {
      size = random_.LogBetween(512, 4 * kKiB);
    }
    return std::min(size, room);
  }

  Message Echomail(const Pair& pair, uint64_t serial, size_t room) {
    Message m;
    m.origNode = pair.link.address.node;
    m.origNet = pair.link.address.net;
    m.destNode = pair.aka.node;
    m.destNet = pair.aka.net;
    m.date = Date(serial);
    bool reply = false;
    m.subject = Subject(reply);
    m.from = random_.Pick(people_);
    m.to = reply ? random_.Pick(people_) : "All";
    Address from = Somebody();
    std::vector<std::string> kludges = TopKludges(from, reply);
    bool latin1 = std::find(kludges.begin(), kludges.end(), "CHRS: LATIN-1 2") != kludges.end();
    std::string body;
    body.reserve(room + 1024);
    Body(body, BodySize(room), reply, m.to == "All" ? "All" : m.to.substr(0, m.to.find(' ')),
         m.to, latin1);
    Closing(body, from, pair.link);
    std::string tag = Area();
    if (random_.Percent(2)) {
      // Not every tosser keeps the case of a tag.
      for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    m.text = EchoText(tag, body, kludges);
    return m;
  }

  Message Netmail(const Pair& pair, uint64_t serial, size_t room) {
    Message m;
    Address from = random_.Percent(50) ? pair.link.address : Somebody();
    m.origNode = from.node;
    m.origNet = from.net;
    m.destNode = pair.aka.node;
    m.destNet = pair.aka.net;
    m.attribute = 0x0001;  // private
    m.date = Date(serial);
    bool reply = false;
    m.subject = Subject(reply);
    m.from = random_.Pick(people_);
    m.to = "Sysop";
    std::string& t = m.text;
    t += "\x01INTL " + AddressText(pair.aka, false) + " " + AddressText(from, false) + "\r";
    if (from.point) t += "\x01" "FMPT " + std::to_string(from.point) + "\r";
    if (pair.aka.point) t += "\x01TOPT " + std::to_string(pair.aka.point) + "\r";
    for (const std::string& k : TopKludges(from, reply)) t += "\x01" + k + "\r";
    Body(t, BodySize(room), reply, "Sysop", m.from, false);
    if (random_.Percent(70)) t += "--- " + random_.Pick(kPids) + "\r";
    int hops = random_.Between(1, 4);
    for (int i = 0; i < hops; ++i) {
      t += "\x01Via " + AddressText(Somebody(), false) + " @20261116.12" +
           std::to_string(10 + i) + "00.UTC hpt/lnx 1.9.0\r";
    }
    return m;
  }

  // A name no file of the directory has yet; from a stream of its own, so
  // that names taken beforehand do not change the packets.
  std::string PacketName() {
    for (;;) {
      std::string name = names_.HexWord() + ".PKT";
      if (used_.insert(name).second && !std::filesystem::exists(options_.dir / name)) {
        return name;
      }
    }
  }

  bool WritePacket(uint64_t number) {
    const Pair& pair = pairs_[random_.Below(static_cast<uint32_t>(pairs_.size()))];
    PacketHeader header = MakeHeader(pair.link.address, pair.aka, pair.link.password);
    header.productCodeLow = 0xFE;
    header.minute = static_cast<uint16_t>(number % 60);
    header.second = static_cast<uint16_t>(random_.Below(60));
    std::filesystem::path path = options_.dir / PacketName();
    std::ofstream out(path, std::ios::binary);
    std::string bytes = HeaderBytes(header);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    uint64_t size = bytes.size();
    // The fields, kludges and closing lines of a message come to a few
    // hundred bytes: a packet ends once no body of a useful size fits.
    constexpr uint64_t kOverhead = 900;
    uint64_t count = 0;
    for (;;) {
      uint64_t left = options_.packetSize > size + 2 ? options_.packetSize - size - 2 : 0;
      if (count > 0 && left < kOverhead + 200) break;
      size_t room = static_cast<size_t>(std::max<uint64_t>(left, kOverhead + 200) - kOverhead);
      ++serial_;
      Message m = random_.Percent(3) ? Netmail(pair, serial_, room)
                                     : Echomail(pair, serial_, room);
      bytes = EncodeMessage(m);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      size += bytes.size();
      ++count;
    }
    out.write("\0\0", 2);
    size += 2;
    out.close();
    if (!out) {
      std::cerr << "mivra_make_inbound: cannot write " << path.string() << "\n";
      return false;
    }
    messages_ += count;
    bytes_ += size;
    return true;
  }

  const Options& options_;
  Random random_;
  Random names_;
  std::vector<Pair> pairs_;
  std::vector<std::string> areas_;
  std::vector<double> areaWeights_;
  std::vector<std::string> people_;
  std::set<std::string> used_;
  uint64_t serial_ = 0;
  uint64_t messages_ = 0;
  uint64_t bytes_ = 0;
};

int Usage(std::string_view why) {
  std::cerr << "mivra_make_inbound: " << why << "\n"
            << "usage: mivra_make_inbound --dir DIR [--seed N] [--packets N]\n"
               "           [--packet-size SIZE[K|M]] [--small] [--areas N] [--pairs N]\n"
               "  --packets      number of packets (default 60)\n"
               "  --packet-size  about this many bytes a packet (default 16M;\n"
               "                 with --small 8K)\n"
               "  --small        small packets as a mailer receives them one poll\n"
               "                 at a time: no bodies over 50 KiB\n"
               "  --areas        echo areas (default 300)\n"
               "  --pairs        sender/receiver/password triples, 1 to 8 (default 4)\n";
  return 2;
}

// A decimal number, with an optional K, M or G (binary) after it.
bool ParseSize(const std::string& text, uint64_t& value) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || text[0] == '-') return false;
  std::string_view unit(end);
  uint64_t scale = 1;
  if (unit == "K" || unit == "k") {
    scale = kKiB;
  } else if (unit == "M" || unit == "m") {
    scale = kMiB;
  } else if (unit == "G" || unit == "g") {
    scale = 1024 * kMiB;
  } else if (!unit.empty()) {
    return false;
  }
  value = n * scale;
  return true;
}

}  // namespace
}  // namespace mivra::tools

int main(int argc, char** argv) {
  using namespace mivra::tools;
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--small") {
      options.small = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") return Usage("writes an inbound of test packets");
    if (i + 1 >= argc) return Usage("missing value after " + std::string(arg));
    std::string value = argv[++i];
    uint64_t n = 0;
    if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--seed" || arg == "--packets" || arg == "--areas" ||
               arg == "--pairs") {
      if (!ParseSize(value, n) || value.find_first_not_of("0123456789") != std::string::npos) {
        return Usage("not a number: " + value);
      }
      if (arg == "--seed") options.seed = n;
      if (arg == "--packets") options.packets = n;
      if (arg == "--areas") options.areas = static_cast<int>(std::min<uint64_t>(n, 5000));
      if (arg == "--pairs") options.pairs = static_cast<int>(std::min<uint64_t>(n, 100));
    } else if (arg == "--packet-size") {
      if (!ParseSize(value, n) || n < 1024) return Usage("bad packet size: " + value);
      options.packetSize = n;
      options.packetSizeGiven = true;
    } else {
      return Usage("unknown option " + std::string(arg));
    }
  }
  if (options.small && !options.packetSizeGiven) options.packetSize = 8 * kKiB;
  if (options.dir.empty()) return Usage("--dir is required");
  if (options.areas < 1 || options.pairs < 1 || options.pairs > 8) {
    return Usage("--areas must be at least 1 and --pairs 1 to 8");
  }
  if (options.packetSize > kLargestTakenPacket) {
    std::cerr << "mivra_make_inbound: note: packets over 30 MiB are left in place "
                 "by the sorter\n";
  }
  std::error_code error;
  std::filesystem::create_directories(options.dir, error);
  if (!std::filesystem::is_directory(options.dir)) {
    return Usage("not a directory: " + options.dir.string());
  }
  return Generator(options).Run();
}
