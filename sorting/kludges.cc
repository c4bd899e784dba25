#include "sorting/kludges.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace mivra {
namespace {

// The first CR or LF in s[x, limit), or limit. Kludge lines are a few
// dozen bytes long: eight bytes at a time (a byte equal to CR or LF turns
// into a zero byte of the word, and the lowest zero byte is found exactly).
size_t FindLineEnd(std::string_view s, size_t x, size_t limit) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighs = 0x8080808080808080;
    auto zeroBytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    for (; x + 8 <= limit; x += 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + x, 8);
      const uint64_t hits =
          zeroBytes(word ^ (kOnes * '\r')) | zeroBytes(word ^ (kOnes * '\n'));
      if (hits != 0) return x + static_cast<size_t>(std::countr_zero(hits)) / 8;
    }
  }
  while (x < limit && !IsLineEnd(s[x])) ++x;
  return x;
}

// The end of the line that starts at `x` together with the whole run of CR
// and LF bytes behind it; a line without an end goes up to the end of `s`.
size_t LineWithEndsEnd(std::string_view s, size_t x) {
  x = FindLineEnd(s, x, s.size());
  while (x < s.size() && IsLineEnd(s[x])) ++x;
  return x;
}

}  // namespace

size_t FindKludgeHead(std::string_view text, bool echomail, size_t keyEnd,
                      size_t* linesStart) {
  const size_t end = text.size() - 1;  // the text's zero byte
  size_t k = 0;
  if (echomail) {
    // The area line runs to its line end, whatever stands behind the name.
    k = FindLineEnd(text, keyEnd, end);
    if (k >= end) {
      if (linesStart != nullptr) *linesStart = text.size();
      return text.size();
    }
    while (IsLineEnd(text[k])) ++k;  // the zero byte stops it
  }
  if (linesStart != nullptr) *linesStart = k;
  while (text[k] == '\x01') {
    k = FindLineEnd(text, k + 1, end);
    if (k == end) return end;  // the last kludge line has no line end
    ++k;
    if (IsLineEnd(text[k])) ++k;
  }
  return k;
}

void DeleteKludgeLine(std::string& copy, size_t x) {
  copy.erase(x, LineWithEndsEnd(copy, x) - x);
}

size_t KludgeLinesStart(std::string_view head) {
  if (!head.starts_with("AREA:")) return 0;
  return LineWithEndsEnd(head, 0);
}

bool DeleteFirstKludgeLine(std::string& copy, std::string_view opener) {
  size_t x = copy.find(opener, KludgeLinesStart(copy));
  if (x == std::string::npos) return false;
  DeleteKludgeLine(copy, x);
  return true;
}

bool CleanKludgeHead(std::string_view head, std::string& copy) {
  copy.assign(head);
  bool pid = DeleteFirstKludgeLine(copy, "\x01PID");
  bool tid = DeleteFirstKludgeLine(copy, "\x01TID");
  return pid || tid;
}

bool FindKludgeCuts(std::string_view head, size_t from, KludgeCuts& cuts) {
  constexpr size_t kNone = std::string_view::npos;
  size_t pid = kNone;
  size_t pidEnd = 0;
  size_t tid = kNone;
  // One walk over the 0x01 bytes. The TID search runs on the head without
  // its PID line, so the walk leaps over that line once it is found.
  size_t x = from;
  while (x < head.size()) {
    const void* hit = std::memchr(head.data() + x, '\x01', head.size() - x);
    if (hit == nullptr) break;
    x = static_cast<size_t>(static_cast<const char*>(hit) - head.data());
    const std::string_view name = head.substr(x + 1, 3);
    if (pid == kNone && name == "PID") {
      pid = x;
      pidEnd = LineWithEndsEnd(head, x);
      if (tid != kNone) break;
      x = pidEnd;
      continue;
    }
    if (tid == kNone && name == "TID") {
      tid = x;
      if (pid != kNone) break;
    }
    ++x;
  }
  size_t tidEnd = tid == kNone ? 0 : LineWithEndsEnd(head, tid);
  if (pid != kNone) {
    // A TID line in front of the PID line must end before it; behind it,
    // no 0x01 right in front of the PID line may begin a "\x01TID" with
    // the bytes behind it.
    if (tid != kNone && tid < pid) {
      if (tidEnd > pid) return false;
    } else {
      const size_t near = pid - from > 3 ? pid - 3 : from;
      if (std::memchr(head.data() + near, '\x01', pid - near) != nullptr) return false;
    }
    if (from == 0 && pid < 5) {
      // The first bytes of the head without the PID line.
      char top[5];
      size_t n = 0;
      for (size_t i = 0; i < pid; ++i) top[n++] = head[i];
      for (size_t i = pidEnd; i < head.size() && n < 5; ++i) top[n++] = head[i];
      if (std::string_view(top, n) == "AREA:") return false;
    }
  }
  cuts.count = 0;
  auto add = [&cuts](size_t start, size_t end) {
    cuts.start[cuts.count] = start;
    cuts.end[cuts.count] = end;
    ++cuts.count;
  };
  if (pid != kNone && (tid == kNone || pid < tid)) {
    add(pid, pidEnd);
    if (tid != kNone) add(tid, tidEnd);
  } else if (tid != kNone) {
    add(tid, tidEnd);
    if (pid != kNone) add(pid, pidEnd);
  }
  return true;
}

}  // namespace mivra
