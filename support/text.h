// Small text and number helpers shared by the settings, the log, the
// packet names and the kludge lines. Results never exceed 255 bytes unless
// a function says otherwise.
#ifndef MIVRA_SUPPORT_TEXT_H_
#define MIVRA_SUPPORT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace mivra {

inline constexpr size_t kMaxText = 255;

// The n-th (from 1) word of the text; only blanks (0x20) separate words.
std::string GetWord(std::string_view text, int n);
std::string FirstWord(std::string_view text);
std::string SecondWord(std::string_view text);

// Exactly `digits` (1 to 8) lower-case hexadecimal digits of the value.
std::string HexText(uint32_t value, int digits);

// The names this program gives its own files: eight hexadecimal digits and
// an ending (".PKT", ".WRK", ".BAD").
// Eight lower-case hexadecimal digits of the value, then `ending`.
std::string HexName(uint32_t value, std::string_view ending);
// Whether the text begins with eight hexadecimal digits, in any letter case.
bool StartsWithEightHexDigits(std::string_view text);
// Whether the name is eight hexadecimal digits and `ending`, both in any
// letter case, and nothing more.
bool IsHexName(std::string_view name, std::string_view ending);
std::string DecimalText(int64_t value);
// Decimal with leading zeros to at least `width` characters; never cut.
std::string ZeroPadded(int64_t value, int width);
// Integer part, '.', then two truncated decimals: 2.5 -> "2.50".
std::string TwoDecimals(double value);

inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string UpperAscii(std::string_view text);
// The first 255 bytes of the text.
inline std::string_view CutText(std::string_view text) {
  return text.substr(0, kMaxText);
}

// A file name as log and console lines show it: every byte below 0x20 and
// 0x7F as "\xhh" (two lower-case hex digits), so that a name can neither
// start a line of its own nor reach a terminal as a control sequence.
// Other names come back unchanged, byte for byte; no length limit.
std::string EscapedName(std::string_view name);

// "hh:mm:ss", each two digits, ':' between them whatever the locale says.
std::string ClockText(int hour, int minute, int second);

// "Jan" to "Dec" for month 1 to 12.
std::string_view MonthName(int month);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_TEXT_H_
