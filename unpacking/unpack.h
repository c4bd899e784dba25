// Unpacking the mail bundles of the inbound into packets before the sort
// (UNPACK). A bundle is taken whole or not at all: each of its members
// must be a packet, and it is deleted only once every one of them lies,
// flushed, in the inbound under a name of its own, and only if it is still
// the file that was read. A record carries a batch of bundles across a
// kill (see commit/record.h), so that each is unpacked exactly once.
#ifndef MIVRA_UNPACKING_UNPACK_H_
#define MIVRA_UNPACKING_UNPACK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorting/intake.h"

namespace mivra {

class TLog;

// Unpacked packets must leave this much of the disk free, beside room for
// the new packets the sort makes of them.
inline constexpr int64_t kDiskReserve = int64_t{1} << 20;

struct UnpackResult {
  bool writeFailed = false;  // an unpacked packet could not be put on disk
  bool notDeleted = false;   // a bundle whose packets are in the inbound stays
  bool stopped = false;      // a stop was asked for between two bundles
  bool noArchiveLibrary = false;  // bundles stay: the archive library cannot be loaded
  std::vector<std::string> unpacked;  // the bundles whose packets were named
};

// The name value of the first packet a run unpacks, from the local time:
// later runs start higher, and a run counts up from there, so that the
// sort, which takes packets in name order, takes them in the order they
// arrived.
uint32_t UnpackNameBase(const LocalTime& now);

// In the current directory: finishes what a stopped run left, then unpacks
// every bundle. Logs each bundle unpacked or left, and why.
UnpackResult UnpackBundles(Platform& platform, TLog& log);

// A packet that unpacking would add, held in memory by a dry run.
struct HeldPacket {
  std::string name;  // the name the run would give it
  std::vector<uint8_t> bytes;
};

// What UnpackBundles would do, found out by a dry run.
struct BundleCheck {
  // Each bundle with the names, routes and message counts of its packets,
  // or why it would be left.
  std::vector<std::string> lines;
  // The packets the bundles would give, in the order they would be named.
  std::vector<HeldPacket> packets;
  // The bundles that would be unpacked, in order.
  std::vector<std::string> unpacked;
  bool noArchiveLibrary = false;  // as UnpackResult's
};

// What UnpackBundles would do, for a dry run, with the bundles' packets
// read into memory: reads only, and finishes nothing a stopped run left.
BundleCheck CheckBundles(Platform& platform);

}  // namespace mivra

#endif  // MIVRA_UNPACKING_UNPACK_H_
