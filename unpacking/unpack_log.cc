/*
 * Keeps the unpacking's log lines in bundle order. Taken queues a marker for each bundle in the
 * batch, and Left queues a finished line. The lines wait in held_ until Unpacked reaches a marker,
 * or until Flush or the destructor writes out the rest.
 */
#include "unpacking/unpack_log.h"

#include <algorithm>
#include <utility>

#include "support/log.h"
#include "support/text.h"

namespace mivra {

std::vector<std::string> UnpackedLines(std::string_view bundle,
                                       const std::vector<std::string>& packets) {
  const std::string shown = EscapedName(bundle);
  std::vector<std::string> lines{"Unpacked " + shown};
  // The first packet always joins the opening line, however long it is. A wrap comes only before a
  // later packet, so every line names at least one packet.
  bool named = false;  // the last line holds a packet's name
  for (const std::string& packet : packets) {
    if (named && lines.back().size() + 1 + packet.size() > kLogWrapWidth) {
      lines.push_back(shown + " also gave");
    }
    lines.back() += " " + packet;
    named = true;
  }
  return lines;
}

BundleLines::~BundleLines() {
  try {
    Flush();
  } catch (...) {  // out of memory on the way out of the unpacking
  }
}

void BundleLines::Taken(const std::string& bundle) {
  held_.push_back({bundle, {}, kLevelNormal, {}});
}

void BundleLines::Left(std::string text, char level, Status status) {
  held_.push_back({{}, std::move(text), level, std::move(status)});
}

void BundleLines::Unpacked(const std::string& bundle,
                           const std::vector<std::string>& packets) {
  // Takes the first marker for this bundle. The held lines before it are written, and any markers
  // before it write nothing and are erased along with it. With no marker, the bundle's lines go
  // out at once.
  auto mark = std::find_if(held_.begin(), held_.end(),
                           [&](const Held& h) { return h.bundle == bundle; });
  if (mark != held_.end()) {
    const size_t before = static_cast<size_t>(mark - held_.begin());
    for (size_t i = 0; i < before; ++i) Write(held_[i]);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(before) + 1);
  }
  for (const std::string& line : UnpackedLines(bundle, packets)) {
    log_.WriteLine(line, kLevelNormal);
  }
}

void BundleLines::Flush() {
  while (!held_.empty()) {
    // Popped before writing, so a line whose write throws is dropped and the rest stay held.
    Held first = std::move(held_.front());
    held_.pop_front();
    Write(first);
  }
}

void BundleLines::Write(const Held& held) {
  if (!held.bundle.empty()) return;
  if (held.level == kLevelError) {
    LogFailure(log_, held.text, held.status);
  } else {
    log_.WriteLine(held.text, held.level);
  }
}

}  // namespace mivra
