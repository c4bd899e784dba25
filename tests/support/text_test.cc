/*
 * Table-driven checks of the text helpers and CRC routines. GetWord splits only at blanks, yields
 * an empty string past the last word, and cuts a word to 255 characters. The number formatters
 * pad, truncate and print the integer minimums. EscapedName escapes only control bytes. Crc32 and
 * Crc32Step are pinned to fixed results.
 */
#include "support/text.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/crc32.h"

namespace mivra {
namespace {

TEST(GetWordTest, BlankSeparatedWords) {
  struct Case {
    std::string text;
    int n;
    std::string word;
  } cases[] = {
      {"   LOGFILE x", 1, "LOGFILE"},
      {"SPLITSIZE   16000", 2, "16000"},
      {"CHARSET  a   b  ", 3, "b"},
      {"one two", 3, ""},
      {"", 1, ""},
      {"", 2, ""},
      {"    ", 1, ""},
      {"    ", 2, ""},
      // Only the blank separates: a tab belongs to the word.
      {"MAKEANO\tYES more", 1, "MAKEANO\tYES"},
      {"MAKEANO\tYES", 2, ""},
      {"a b c d", 4, "d"},
      {"a b", 0, "a"},
  };
  // An n of 0 yields the first word, as 1 does, and trailing blanks never form an empty last word.
  for (const Case& c : cases) {
    EXPECT_EQ(GetWord(c.text, c.n), c.word) << "'" << c.text << "' " << c.n;
  }
  EXPECT_EQ(FirstWord("  KEY  value  "), "KEY");
  EXPECT_EQ(SecondWord("KEY   value"), "value");
  // A tab joins key and value into one word, so there is no second word.
  EXPECT_EQ(SecondWord("KEY\tvalue"), "");
}

TEST(GetWordTest, LongWordIsCutTo255) {
  std::string word(300, 'w');
  // The rest of the long word is skipped rather than becoming word 3, so "next" is still word 3.
  EXPECT_EQ(GetWord("KEY " + word + " next", 2), std::string(255, 'w'));
  EXPECT_EQ(GetWord("KEY " + word + " next", 3), "next");
}

TEST(NumberTextTest, Hex) {
  EXPECT_EQ(HexText(0, 8), "00000000");
  EXPECT_EQ(HexText(0xFFFFFFFFu, 8), "ffffffff");
  EXPECT_EQ(HexText(0x2BF, 4), "02bf");
  EXPECT_EQ(HexText(0x2BF, 2), "bf");
  EXPECT_EQ(HexText(0x91DA4C12u, 8), "91da4c12");
  // A short width keeps only the low digits: 0x2BF at width 2 gives "bf", and 0xABCDEF01 at width
  // 1 gives "1".
  EXPECT_EQ(HexText(0xABCDEF01u, 1), "1");
}

TEST(NumberTextTest, Decimal) {
  EXPECT_EQ(DecimalText(-1), "-1");
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(0x7FFFFFFF), "2147483647");
  // The minimums must print in full, even though negating them would overflow their type.
  EXPECT_EQ(DecimalText(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(DecimalText(std::numeric_limits<int64_t>::min()),
            "-9223372036854775808");
}

TEST(NumberTextTest, ZeroPadded) {
  EXPECT_EQ(ZeroPadded(7, 2), "07");
  EXPECT_EQ(ZeroPadded(12, 2), "12");
  EXPECT_EQ(ZeroPadded(123, 2), "123");
  EXPECT_EQ(ZeroPadded(0, 2), "00");
  EXPECT_EQ(ZeroPadded(5, 0), "5");
  // The width is a minimum that counts the sign: 123 at width 2 stays "123", and -5 at width 3
  // gives "-05".
  EXPECT_EQ(ZeroPadded(-5, 3), "-05");
}

TEST(NumberTextTest, TwoDecimalsTruncates) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.50"},     {0.01, "0.01"},   {0.0, "0.00"},
      {1.999, "1.99"},   {12.345, "12.34"}, {100.0, "100.00"},
      // Values a double cannot hold exactly still show their decimals.
      {2300 / 1000.0, "2.30"}, {1150 / 1000.0, "1.15"},
      {4294967.29, "4294967.29"},
  };
  // Digits past the second are dropped, not rounded: 1.999 shows "1.99". A quotient like
  // 2300/1000.0 is stored just below 2.3 yet must still show "2.30".
  for (const Case& c : cases) {
    EXPECT_EQ(TwoDecimals(c.value), c.text) << c.value;
  }
}

TEST(TextTest, EscapedNameShowsControlBytesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"0badcafe.PKT", "0badcafe.PKT"},
      {"C:\\FIDO\\IN ~x\x80\xff.pkt", "C:\\FIDO\\IN ~x\x80\xff.pkt"},
      {std::string("a\nb\x1b\x7f\0.PKT", 10), "a\\x0ab\\x1b\\x7f\\x00.PKT"},
      {"", ""},
  };
  // Newline, escape, DEL and NUL become \x plus two lowercase hex digits; backslashes, colons,
  // blanks and bytes from 0x80 up pass unchanged.
  for (const auto& [name, shown] : cases) EXPECT_EQ(EscapedName(name), shown);
}

TEST(TextTest, UpperAsciiOnlyChangesAsciiLetters) {
  EXPECT_EQ(UpperAscii(std::string_view("aZ09*netmail\x81\xe4{}`")),
            "AZ09*NETMAIL\x81\xe4{}`");
  // CutText keeps 255 characters, the same limit GetWord applies.
  EXPECT_EQ(CutText(std::string(300, 'x')).size(), 255u);
}

TEST(TextTest, MonthNamesAreEnglish) {
  EXPECT_EQ(MonthName(1), "Jan");
  EXPECT_EQ(MonthName(5), "May");
  EXPECT_EQ(MonthName(12), "Dec");
  // Out-of-range months still give a three-character name.
  EXPECT_EQ(MonthName(0).size(), 3u);
  EXPECT_EQ(MonthName(13).size(), 3u);
}

TEST(Crc32Test, KnownValues) {
  const uint8_t header[16] = {0x09, 0x00, 0xE7, 0x03, 0x01, 0x00, 0x00, 0x00,
                              0x09, 0x00, 0xE7, 0x03, 0x02, 0x00, 0x03, 0x00};
  EXPECT_EQ(Crc32(header, sizeof header), 0xAF467EA8u);
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The nine ASCII digits are the common CRC-32 check input.
  EXPECT_EQ(Crc32(check, sizeof check), 0xCBF43926u);
  // An empty input gives 0.
  EXPECT_EQ(Crc32(nullptr, 0), 0u);

  // The packet-name register starts at the key, with no complement.
  uint32_t c = 0xAF467EA8u;
  const uint8_t stamp[] = {13, 45, 30, 7, 22};
  // Crc32Step folds one byte into the running register; five stamp bytes must reach the same value
  // the HexText test formats.
  for (uint8_t b : stamp) c = Crc32Step(c, b);
  EXPECT_EQ(c, 0x91DA4C12u);
}

}  // namespace
}  // namespace mivra
