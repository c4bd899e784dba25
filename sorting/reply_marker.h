// Removing a leading reply marker ("Re:", "RE:", "Re^2:") from a subject.
#ifndef MIVRA_SORTING_REPLY_MARKER_H_
#define MIVRA_SORTING_REPLY_MARKER_H_

#include <optional>
#include <string_view>

namespace mivra {

// The subject without its first reply marker and the blanks behind it, or
// nullopt when it does not begin with one. The marker is 'R', then 'E' or
// 'e', then either ':' or '^' followed by anything up to the first ':'.
// The result is a suffix of `subject` and may be empty; the whole subject
// is searched, whatever its length.
std::optional<std::string_view> StripRe(std::string_view subject);

}  // namespace mivra

#endif  // MIVRA_SORTING_REPLY_MARKER_H_
