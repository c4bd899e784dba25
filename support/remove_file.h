// Deleting files robustly, and only the file that was read.
#ifndef MIVRA_SUPPORT_REMOVE_FILE_H_
#define MIVRA_SUPPORT_REMOVE_FILE_H_

#include <string>

#include "platform/platform.h"

namespace mivra {

// Readies the file for removal (Platform::MakeRemovable, up to 8 tries,
// 250 ms apart), then deletes it (up to 8 tries back to back); a lasting
// failure (see LastingFailure) is not tried again. Ok when the
// file is gone, otherwise the error of the step that failed. Writes
// nothing anywhere.
Status RemoveFile(Platform& platform, const std::string& name);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_REMOVE_FILE_H_
