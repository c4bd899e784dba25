#include "sorting/kludges.h"

namespace mivra {
size_t FindKludgeHead(std::string_view text, bool echomail, size_t keyEnd) {
  const size_t end = text.size() - 1;  // the text's zero byte
  size_t k = 0;
  if (echomail) {
    // The area line runs to its line end, whatever stands behind the name.
    k = keyEnd;
    while (k < end && !IsLineEnd(text[k])) ++k;
    if (k >= end) return text.size();
    while (IsLineEnd(text[k])) ++k;  // the zero byte stops it
  }
  while (text[k] == '\x01') {
    ++k;
    while (k < end && !IsLineEnd(text[k])) ++k;
    if (k == end) return end;  // the last kludge line has no line end
    ++k;
    if (IsLineEnd(text[k])) ++k;
  }
  return k;
}

void DeleteKludgeLine(std::string& copy, size_t x) {
  size_t y = x;
  while (y < copy.size() && !IsLineEnd(copy[y])) ++y;
  while (y < copy.size() && IsLineEnd(copy[y])) ++y;
  copy.erase(x, y - x);
}

size_t KludgeLinesStart(std::string_view head) {
  if (!head.starts_with("AREA:")) return 0;
  size_t k = head.find_first_of("\r\n");
  if (k == std::string_view::npos) return head.size();
  while (k < head.size() && IsLineEnd(head[k])) ++k;
  return k;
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

}  // namespace mivra
