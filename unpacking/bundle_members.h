// Going through the members of a bundle with every check that makes it
// safe to take: the bundle passes whole, or the first reason it may not be
// taken is returned. The bytes of each member are handed on as they come,
// never held whole.
#ifndef MIVRA_UNPACKING_BUNDLE_MEMBERS_H_
#define MIVRA_UNPACKING_BUNDLE_MEMBERS_H_

#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.h"
#include "sorting/intake.h"
#include "unpacking/archive_reader.h"

namespace mivra {

// A member larger than this is no packet the sort would take.
inline constexpr int64_t kMaxMemberSize = kMaxPacketSize;
// More members than this make a bundle suspect.
inline constexpr int kMaxMembers = 1000;

// Where the members go.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  virtual Status Begin() = 0;  // a member starts
  virtual Status Bytes(std::span<const uint8_t> bytes) = 0;
  virtual Status End() = 0;    // the member passed every check
};

struct BundleVerdict {
  enum class Kind {
    kTaken,          // every member went to the sink
    kUnknownFormat,  // not an archive this build reads; `why` says which
    kRejected,       // `why` says what is wrong with it
    kWriteFailed,    // the sink failed with `status`
  } kind = Kind::kTaken;
  std::string why;
  Status status;
};

// Reads the archive in `bytes` with `library`. `room`: the most bytes its
// packets may take on the disk together.
BundleVerdict ReadBundleMembers(const ArchiveLibrary& library, std::span<const uint8_t> bytes,
                                int64_t room, MemberSink& sink);

}  // namespace mivra

#endif  // MIVRA_UNPACKING_BUNDLE_MEMBERS_H_
