/*
 * Builds a deterministic fake inbound and later checks a directory against it. MakeInbound draws
 * every random value from one SeededRandom, so the packets, their names and the flat list of
 * encoded messages follow from the arguments alone, and PutInbound writes the packets out.
 * AuditDirectory walks the directory once and sorts each entry into temporary file, private
 * directory, untouched inbound packet or newly written packet. It tallies how often each inbound
 * message turns up, keyed by views into Inbound::messages, so the Inbound must outlive the call.
 */
#include "tests/util/inbound_audit.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#include "sorting/packet_header.h"
#include "commit/private_dir.h"
#include "tests/util/temp_dir.h"
#include "tools/packet_builder.h"
#include "tools/seeded_random.h"

namespace mivra::test {
namespace {

using Random = tools::SeededRandom;

const char* const kAreas[] = {"FIDO.SYSOP", "LINUX.GENERAL", "R50.TALK",
                              "mivra.test", "NET.DEV"};
const char* const kWords[] = {"packet", "tosser", "node",  "echo",  "mail",
                              "sysop",  "link",   "zone",  "point", "the",
                              "of",     "and",    "bundle", "hub"};

// The first line holds the serial, so the bodies of two messages never match even when the random
// words do. Lines of 3 plus r.Below(12) words are then added until the text has at least `bytes`
// characters, so it may run over by one line.
std::string Body(Random& r, size_t bytes, uint64_t serial) {
  std::string s = "Message " + std::to_string(serial) + " of the kill set.\r";
  while (s.size() < bytes) {
    size_t words = 3 + r.Below(12);
    for (size_t i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += kWords[r.Below(std::size(kWords))];
    }
    s += '\r';
  }
  return s;
}

// Only ASCII letters are folded, so "abc.Pkt" matches ".PKT"; a name shorter than the tail never
// matches.
bool EndsWithIgnoringCase(const std::string& name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = name[name.size() - tail.size() + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char t = tail[i];
    if (t >= 'a' && t <= 'z') t = static_cast<char>(t - 'a' + 'A');
    if (c != t) return false;
  }
  return true;
}

}  // namespace

// Sums the whole packet files, headers included, not the messages alone.
size_t Inbound::Bytes() const {
  size_t n = 0;
  for (const InboundFile& f : files) n += f.bytes.size();
  return n;
}

// Draws from r come in a fixed order. Adding, removing or moving a call to r changes every later
// message and name, even though equal arguments still give equal inbounds.
Inbound MakeInbound(int groups, int packets, size_t bytes, uint64_t seed) {
  Random r(seed);
  Inbound in;
  in.groups = groups;
  std::vector<PacketHeader> headers;
  // Group g sends from node 101+g to point g%2 of node 1. Every third group, starting at g=0, has
  // an empty password; the others get "PW" plus g, so g=4 gives "PW4".
  for (int g = 0; g < groups; ++g) {
    auto n = static_cast<uint16_t>(g + 1);
    tools::Address from{2, 5020, static_cast<uint16_t>(100 + n), 0};
    tools::Address to{2, 5020, 1, static_cast<uint16_t>(g % 2)};
    headers.push_back(tools::MakeHeader(from, to, g % 3 == 0 ? "" : "PW" + std::to_string(g)));
  }
  uint64_t serial = 0;
  // Each packet takes messages until their encoded size reaches bytes/packets. With 1,000,000
  // bytes over 100 packets, each packet holds at least 10,000 bytes and overshoots by less than
  // one message.
  size_t perPacket = bytes / static_cast<size_t>(packets);
  for (int p = 0; p < packets; ++p) {
    InboundFile file;
    // Packets go to groups in turn: with 3 groups, packets 0, 3 and 6 share the header of group 0.
    file.group = p % groups;
    std::vector<tools::Message> messages;
    size_t size = 0;
    while (size < perPacket) {
      tools::Message m;
      ++serial;
      m.origNode = static_cast<uint16_t>(100 + file.group);
      // The minute is 10 + serial % 50, so it always has two digits: serial 45 gives "00:55:00"
      // and serial 50 gives "00:10:00".
      m.date = "01 Jan 26  00:" + std::to_string(10 + serial % 50) + ":00";
      m.subject = "Subject " + std::to_string(serial);
      std::string body = Body(r, 60 + r.Below(3000), serial);
      // When this draw is 0, the message is netmail to Sysop with an INTL line. Otherwise it is
      // echomail in a drawn area, with tear line, origin, SEEN-BY, PATH and a MSGID carrying the
      // serial.
      if (r.Below(5) == 0) {
        m.to = "Sysop";
        m.text = "\x01INTL 2:5020/1 2:5020/100\r" + body;
      } else {
        m.text = tools::EchoText(kAreas[r.Below(std::size(kAreas))],
                                 body + "--- \r * Origin: test (2:5020/100)\r"
                                        "SEEN-BY: 5020/1 100\r\x01PATH: 5020/100\r",
                                 {"MSGID: 2:5020/100 " + std::to_string(serial)});
      }
      // The encoded form is kept because that is exactly what AuditDirectory gets back when it
      // parses a packet holding the message.
      in.messages.push_back(tools::EncodeMessage(m));
      size += in.messages.back().size();
      messages.push_back(std::move(m));
    }
    char name[16];
    std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(r.Next()));
    // Every fourth packet gets a lower-case extension, so name matching is exercised in both
    // cases.
    file.name = std::string(name) + (p % 4 == 3 ? ".pkt" : ".PKT");
    file.bytes = tools::BuildPacket(headers[static_cast<size_t>(file.group)], messages);
    in.files.push_back(std::move(file));
  }
  return in;
}

void PutInbound(const Inbound& inbound, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const InboundFile& f : inbound.files) WriteFile(dir / f.name, f.bytes);
}

std::string Audit::Summary() const {
  std::string s = "new packets " + std::to_string(newPackets) + ", old packets " +
                  std::to_string(oldPackets) + ", temporary files " +
                  std::to_string(tempFiles) + ", journal files " +
                  std::to_string(journalFiles) + ", messages missing " +
                  std::to_string(missing) + ", repeated " + std::to_string(repeated);
  // The counts come on one line, then each problem on its own line, indented by two spaces.
  for (const std::string& p : problems) s += "\n  " + p;
  return s;
}

Audit AuditDirectory(const std::filesystem::path& dir, const Inbound& inbound) {
  Audit audit;
  // One counter per group, indexed by InboundFile::group.
  audit.groupFilesLeft.assign(static_cast<size_t>(inbound.groups), 0);
  std::map<std::string, const InboundFile*> originals;
  for (const InboundFile& f : inbound.files) originals[f.name] = &f;
  std::unordered_map<std::string_view, int> seen;
  // Every message starts at zero, so one found in no packet stays in the map and counts as missing
  // at the end.
  for (const std::string& m : inbound.messages) seen[m] = 0;

  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // This is checked first, so a name such as "x.PKT.tmp" counts as temporary and is never
    // parsed.
    if (EndsWithIgnoringCase(name, ".tmp")) {
      ++audit.tempFiles;
      continue;
    }
    if (IsPrivateDirName(name) && entry.is_directory()) {
      // The directory itself counts, and every file in it.
      ++audit.journalFiles;
      for (const auto& inside : std::filesystem::directory_iterator(entry.path())) {
        if (inside.path().filename().string().ends_with(".tmp")) {
          ++audit.tempFiles;
        } else {
          ++audit.journalFiles;
        }
      }
      continue;
    }
    if (!EndsWithIgnoringCase(name, ".PKT")) {
      audit.problems.push_back("unexpected file " + name);
      continue;
    }
    std::string bytes = ReadFile(entry.path());
    std::optional<tools::ParsedPacket> packet = tools::ParsePacket(bytes);
    if (!packet || !packet->terminated) {
      audit.problems.push_back(name + " is not a whole packet (" +
                               std::to_string(bytes.size()) + " bytes)");
      continue;
    }
    std::string_view why = CheckHeader(packet->header);
    // A packet without the handled marker must be an inbound file with the same name, in the same
    // letter case, and byte-for-byte equal content. Anything else, even one changed byte, is
    // reported.
    if (packet->header.baud != kHandledMarker) {
      auto original = originals.find(name);
      if (original == originals.end() || original->second->bytes != bytes) {
        audit.problems.push_back(name + " is neither an inbound packet nor a new one");
        continue;
      }
      ++audit.oldPackets;
      ++audit.groupFilesLeft[static_cast<size_t>(original->second->group)];
    } else {
      // A packet with the marker passes only when CheckHeader returns exactly " already handled";
      // any other text is appended to the "bad header:" problem.
      if (why != " already handled") {
        audit.problems.push_back(name + " has a bad header:" + std::string(why));
        continue;
      }
      ++audit.newPackets;
    }
    // Messages of untouched inbound packets are counted as well as those of new ones. A message
    // left in an old packet and also copied into a new one therefore counts as repeated.
    for (const std::string& m : packet->messages) {
      auto it = seen.find(m);
      if (it == seen.end()) {
        audit.problems.push_back(name + " holds a message of " +
                                 std::to_string(m.size()) +
                                 " bytes that no inbound packet had");
        continue;
      }
      ++it->second;
    }
  }
  // A message seen three times still adds only one to repeated.
  for (const auto& [message, count] : seen) {
    if (count == 0) ++audit.missing;
    if (count > 1) ++audit.repeated;
  }
  return audit;
}

}  // namespace mivra::test
