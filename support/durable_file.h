// Small files that must survive a crash whole or not at all (the commit records).
#ifndef MIVRA_SUPPORT_DURABLE_FILE_H_
#define MIVRA_SUPPORT_DURABLE_FILE_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace mivra {

// Writes `bytes` into the new file `temporary` of the directory `dir`
// (owner-only bits), flushes and closes it, gives it the name `name` of
// the same directory without replacing anything, and flushes the
// directory. The names are paths. Ok only when all
// of that worked; otherwise the first failure, and neither `temporary` nor
// `name` is left behind, so that a crash or a rerun never finds a file
// whose name may not have reached the disk.
Status WriteFileDurably(Platform& platform, const std::string& dir,
                        const std::string& temporary, const std::string& name,
                        std::string_view bytes);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_DURABLE_FILE_H_
