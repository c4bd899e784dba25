// The kludge head of a message text: the area line of echomail and the
// kludge lines (lines opened by the byte 0x01) that stand right below it,
// or at the very top of a netmail text; and the removal of single kludge
// lines from a working copy of such a head.
#ifndef MIVRA_SORTING_KLUDGES_H_
#define MIVRA_SORTING_KLUDGES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace mivra {

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The end of the kludge head of `text` (text start through the text's zero
// byte, which is its last byte), as an offset into it. For echomail
// (`echomail`: the text begins with "AREA:") the head starts behind the
// byte at `keyEnd` that ended the area name and any CR and LF bytes after
// it; for netmail at the top of the text. Each kludge line takes its CR or
// LF and at most one more CR or LF. A kludge line that the zero byte ends
// closes the head in front of the zero byte. When the area name itself
// runs up to the zero byte, the head is the whole text, zero byte included
// (the result is text.size()).
size_t FindKludgeHead(std::string_view text, bool echomail, size_t keyEnd);

// Removes from `copy` the line whose 0x01 byte is at `x`, together with the
// whole run of CR and LF bytes behind it; a line without an end goes up to
// the end of the copy.
void DeleteKludgeLine(std::string& copy, size_t x);

// DeleteKludgeLine at the first occurrence of `opener` (0x01 and the start
// of a kludge name) in `copy`; false when there is none.
bool DeleteFirstKludgeLine(std::string& copy, std::string_view opener);

// `copy` := `head` without its first "\x01PID" line and then without the
// first "\x01TID" line of what remains. A kludge name that merely begins
// with those letters counts. Returns whether a line was removed.
bool CleanKludgeHead(std::string_view head, std::string& copy);

}  // namespace mivra

#endif  // MIVRA_SORTING_KLUDGES_H_
