// A made-up inbound of several links, and the audit of a directory after
// runs of the program that were killed or could not write: every message
// of the inbound must still be in some packet there.
#ifndef MIVRA_TESTS_UTIL_INBOUND_AUDIT_H_
#define MIVRA_TESTS_UTIL_INBOUND_AUDIT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mivra::test {

struct InboundFile {
  std::string name;
  std::string bytes;
  int group = 0;  // packets of one group are merged into one new packet
};

struct Inbound {
  std::vector<InboundFile> files;
  std::vector<std::string> messages;  // every packed message, all distinct
  int groups = 0;

  size_t Bytes() const;
};

// `packets` files spread over `groups` sender/receiver/password
// combinations, holding netmail and echomail of a few areas, about `bytes`
// in all. Every message is distinct, so a lost one shows. The same
// arguments give the same bytes.
Inbound MakeInbound(int groups, int packets, size_t bytes, uint64_t seed);

// Writes the files of the inbound into `dir`.
void PutInbound(const Inbound& inbound, const std::filesystem::path& dir);

struct Audit {
  int newPackets = 0;   // packets this program wrote (handled marker)
  int oldPackets = 0;   // inbound packets still there, unchanged
  int tempFiles = 0;    // names ending in ".tmp", in the inbound or the
                        // program's private directory
  int journalFiles = 0;  // the private directory and what else it holds
                         // (the record, files on their way out)
  int missing = 0;      // inbound messages found in no packet
  int repeated = 0;     // inbound messages found in more than one place
  std::vector<int> groupFilesLeft;  // per group, its inbound files still there
  std::vector<std::string> problems;  // anything else, in words

  // Nothing lost and nothing wrong.
  bool Sound() const { return missing == 0 && problems.empty(); }
  std::string Summary() const;
};

// Looks at every entry of `dir`. Every "*.PKT" file (any letter case) must
// be a whole Type 2+ packet: either an inbound file with its original
// bytes, or a new packet whose every message is one of the inbound's. Any
// other name is a problem unless it ends in ".tmp" or is the program's
// private directory.
Audit AuditDirectory(const std::filesystem::path& dir, const Inbound& inbound);

}  // namespace mivra::test

#endif  // MIVRA_TESTS_UTIL_INBOUND_AUDIT_H_
