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
// (`echomail`: the text begins with "AREA:") the kludge lines start behind
// the whole area line: from the byte at `keyEnd` that ended the area name
// on to the first CR or LF, and the CR and LF bytes after it, so that
// words behind the name stay with their line. For netmail they start at
// the top of the text. Each kludge line takes its CR or LF and at most one
// more CR or LF. A kludge line that the zero byte ends closes the head in
// front of the zero byte. When the area line runs up to the zero byte, the
// head is the whole text, zero byte included (the result is text.size()).
// `keyEnd` is where AreaKeyOf saw the area name end; `linesStart`, when
// given, receives where the kludge lines begin (KludgeLinesStart of the
// head).
size_t FindKludgeHead(std::string_view text, bool echomail, size_t keyEnd,
                      size_t* linesStart = nullptr);

// Removes from `copy` the line whose 0x01 byte is at `x`, together with the
// whole run of CR and LF bytes behind it; a line without an end goes up to
// the end of the copy.
void DeleteKludgeLine(std::string& copy, size_t x);

// Where the kludge lines of a kludge head begin: behind its area line and
// the CR and LF bytes after it (head.size() when the area line has no end),
// or 0 for a netmail head.
size_t KludgeLinesStart(std::string_view head);

// DeleteKludgeLine at the first occurrence of `opener` (0x01 and the start
// of a kludge name) among the kludge lines of the head in `copy`, never in
// its area line; false when there is none.
bool DeleteFirstKludgeLine(std::string& copy, std::string_view opener);

// `copy` := `head` without its first "\x01PID" line and then without the
// first "\x01TID" line of what remains. A kludge name that merely begins
// with those letters counts. Returns whether a line was removed.
bool CleanKludgeHead(std::string_view head, std::string& copy);

// What CleanKludgeHead takes out of a head, as runs [start, end) of the head
// as it lies: none, one or two, in order and apart.
struct KludgeCuts {
  size_t start[2] = {0, 0};
  size_t end[2] = {0, 0};
  int count = 0;
};

// The cuts of CleanKludgeHead found in `head` itself, with no copy; `from`
// is KludgeLinesStart(head), which FindKludgeHead gives on its way. False
// (and `cuts` unusable) for the rare heads where taking out the PID line
// changes what the TID search then finds or how far its line runs: a TID
// line that runs into the PID line, a "\x01TID" that would form across it,
// a head that would begin with "AREA:" without it. CleanKludgeHead does
// those on its copy.
bool FindKludgeCuts(std::string_view head, size_t from, KludgeCuts& cuts);

}  // namespace mivra

#endif  // MIVRA_SORTING_KLUDGES_H_
