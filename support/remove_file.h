// Deleting a consumed packet robustly.
#ifndef MIVRA_SUPPORT_REMOVE_FILE_H_
#define MIVRA_SUPPORT_REMOVE_FILE_H_

#include <string>

namespace mivra {

class Platform;

// Clears the file's attributes (up to 8 tries, 250 ms apart), then deletes
// it (up to 8 tries back to back). 0 when the file is gone, otherwise the
// error code of the step that failed. Writes nothing anywhere.
int RemoveFile(Platform& platform, const std::string& name);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_REMOVE_FILE_H_
