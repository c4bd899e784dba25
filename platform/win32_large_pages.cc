#include "platform/large_pages.h"

namespace mivra {

// Large pages on Windows need a privilege a mail schedule does not have.
void PreferLargePages(void*, size_t) {}

// First touches there are left as they are.
void TakePagesNow(void*, size_t) {}

}  // namespace mivra
