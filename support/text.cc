/*
 * Turns words, numbers, clock times and file names into text, capping several results at kMaxText
 * bytes. GetWord walks blank-separated words, HexName and IsHexName build and recognise
 * eight-digit hex names, and ZeroPadded and ClockText build on DecimalText.
 */
#include "support/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace mivra {

std::string GetWord(std::string_view text, int n) {
  auto skipBlanks = [](std::string_view s) {
    size_t first = s.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view()
                                           : s.substr(first);
  };
  std::string_view s = skipBlanks(text);
  int i = 1;
  // Each pass skips one word and its blanks: for "  a  b c" and n 3, s becomes "b c", then "c".
  while (i < n && !s.empty()) {
    size_t blank = s.find(' ');
    if (blank == std::string_view::npos) break;
    ++i;
    s = skipBlanks(s.substr(blank + 1));
  }
  // Too few words gives an empty string; n of 1 or less gives the first word.
  if (i < n) return std::string();
  s = s.substr(0, s.find(' '));
  return std::string(CutText(s));
}

std::string FirstWord(std::string_view text) { return GetWord(text, 1); }

std::string SecondWord(std::string_view text) { return GetWord(text, 2); }

std::string HexText(uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (digits > static_cast<int>(kMaxText)) digits = static_cast<int>(kMaxText);
  std::string out;
  // HexText(0xAB, 10) gives "00000000ab"; digits of 0 or less give an empty string.
  for (int k = digits - 1; k >= 0; --k) {
    // Digits above the eighth stand for bits the value does not have.
    out += k < 8 ? kDigits[(value >> (4 * k)) & 0xF] : '0';
  }
  return out;
}

std::string EscapedName(std::string_view name) {
  auto escaped = [](char c) {
    auto byte = static_cast<uint8_t>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  // Names as mailers make them need no escape: one copy.
  if (std::none_of(name.begin(), name.end(), escaped)) return std::string(name);
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += HexText(byte, 2);
    } else {
      out += c;
    }
  }
  return out;
}

std::string HexName(uint32_t value, std::string_view ending) {
  return HexText(value, 8) + std::string(ending);
}

bool StartsWithEightHexDigits(std::string_view text) {
  if (text.size() < 8) return false;
  for (char c : text.substr(0, 8)) {
    // UpperAscii lets 'a' to 'f' pass too; a blank or a sign fails.
    if (!((c >= '0' && c <= '9') || (UpperAscii(c) >= 'A' && UpperAscii(c) <= 'F'))) return false;
  }
  return true;
}

bool IsHexName(std::string_view name, std::string_view ending) {
  // The length test makes substr(8) exactly the ending: "1A2B3C4D.pkt" matches ".PKT".
  return name.size() == 8 + ending.size() && StartsWithEightHexDigits(name) &&
         UpperAscii(name.substr(8)) == UpperAscii(ending);
}

std::string DecimalText(int64_t value) {
  // 24 bytes exceed the 20 characters of the most negative int64, so to_chars always fits.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string ZeroPadded(int64_t value, int width) {
  std::string digits = DecimalText(value);
  std::string sign;
  // The sign is taken off so the zeros go after it, and it still counts toward the width:
  // ZeroPadded(-5, 3) gives "-05".
  if (value < 0) {
    sign = "-";
    digits.erase(0, 1);
  }
  if (width > static_cast<int>(kMaxText)) width = static_cast<int>(kMaxText);
  int missing = width - static_cast<int>(sign.size() + digits.size());
  if (missing > 0) digits.insert(0, static_cast<size_t>(missing), '0');
  return sign + digits;
}

std::string TwoDecimals(double value) {
  // Cutting the binary value itself would show 2.3 s as "2.29" (2.3 is
  // 2.2999... in a double), so the value is first rounded to six decimals
  // and then cut to two. printf also copes with huge values, infinities
  // and NaN, which a cast to an integer would not.
  char buffer[400];
  int n = std::snprintf(buffer, sizeof buffer, "%.6f", value);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "0.00";
  std::string text(buffer, static_cast<size_t>(n));
  size_t point = text.find('.');
  if (point == std::string::npos) return text;  // inf, nan
  // Dropping all but two decimals truncates: 2.999999 gives "2.99", while 2.9999999 first rounds
  // to "3.000000", giving "3.00".
  text.resize(point + 3);
  // -0.004 prints as "-0.004000" and would cut to "-0.00".
  if (text == "-0.00") text = "0.00";
  return text;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string_view MonthName(int month) {
  static constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr",
                                                   "May", "Jun", "Jul", "Aug",
                                                   "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "???";
  return kMonths[month - 1];
}

std::string ClockText(int hour, int minute, int second) {
  // ClockText(9, 5, 0) gives "09:05:00"; a three-digit part stays whole.
  return ZeroPadded(hour, 2) + ':' + ZeroPadded(minute, 2) + ':' +
         ZeroPadded(second, 2);
}

}  // namespace mivra
