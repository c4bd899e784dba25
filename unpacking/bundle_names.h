// Which entries of the inbound are mail bundles (archives of packets that
// links send), and in which order they are unpacked.
#ifndef MIVRA_UNPACKING_BUNDLE_NAMES_H_
#define MIVRA_UNPACKING_BUNDLE_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mivra {

// Eight hex digits, a dot, a weekday (MO TU WE TH FR SA SU) and a digit or
// letter, in any letter case: "0000fff1.mo0", "12AB34CD.TU3".
bool IsBundleName(std::string_view name);

// An entry with a bundle's name that is not unpacked, and why.
struct LeftEntry {
  std::string name;
  std::string why;
};

struct BundleListing {
  // Regular files with a bundle's name, oldest first by modification time,
  // then by name: the order in which the mail arrived.
  std::vector<std::string> bundles;
  // Directories, links and other entries with a bundle's name.
  std::vector<LeftEntry> left;
};

BundleListing ListBundles(Platform& platform, const std::vector<DirEntry>& entries);

// The names of the entries with a bundle's name that name a regular file
// (through a link too), in the order of the listing.
std::vector<std::string> BundleFiles(const std::vector<DirEntry>& entries);

}  // namespace mivra

#endif  // MIVRA_UNPACKING_BUNDLE_NAMES_H_
