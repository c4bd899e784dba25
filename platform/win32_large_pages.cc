#include "platform/large_pages.h"

namespace mivra {

// Large pages on Windows need a privilege a mail schedule does not have.
void PreferLargePages(void*, size_t) {}

std::unique_ptr<ReadyingPages> ReadyPagesAhead(void*, size_t) { return nullptr; }

}  // namespace mivra
