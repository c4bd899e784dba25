/*
 * Tests the settings code in three layers: parsing the text into a Settings value plus console
 * messages, the fixed byte layout of the cache that EncodeSettingsCache writes and
 * DecodeSettingsCache reads back, and LoadSettings, which picks text, cache or defaults by
 * comparing the two files' times. The parse and split-size cases are tables run through one check
 * each, comparing whole Settings values. The load tests work on files in a temporary directory
 * that the fake platform names as the program's own, and that platform records the console and
 * fails chosen operations on chosen paths.
 */
#include "run/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>

#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"

namespace mivra {

// Readable failure output for whole-settings comparisons.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{Version " << s.Version << ", LogFile \"" << s.LogFile
      << "\", PktInDir \"" << s.PktInDir << "\", MakeAno " << s.treatments.makeAno
      << ", DelRe " << s.treatments.delRe << ", SplitSize " << s.treatments.splitSize
      << ", Unpack " << s.Unpack
      << ", Charsets [";
  // Each pair is printed quoted, so empty names and names that differ only in trailing NULs show
  // up in a failure message.
  for (const CharsetPair& p : s.Charsets) {
    *os << " \"" << p.from << "\"->\"" << p.to << "\"";
  }
  *os << " ]}";
}

namespace {

using std::string_literals::operator""s;
namespace fs = std::filesystem;

// ---- Text parsing ---------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string text;
  std::function<void(Settings&)> change;  // applied to the defaults
  // The messages expected in order, each without a line end.
  std::vector<std::string> console;
};

// Null change leaves the defaults, which is how a case says its text must change nothing.
Settings With(const std::function<void(Settings&)>& change) {
  Settings s;
  if (change) change(s);
  return s;
}

// Pairs are appended, and Settings equality compares the vector, so the order of AddPair calls
// must follow the order of the CHARSET lines.
void AddPair(Settings& s, std::string from, std::string to) {
  s.Charsets.push_back(CharsetPair{std::move(from), std::move(to)});
}

std::vector<ParseCase> ParseCases() {
  // Every byte value from 255 down to 0: the LF at 10 splits it in two.
  std::string high, low;
  // 245 bytes, 255 down to 11; the ten bytes 9 down to 0 follow on a second line.
  for (int i = 255; i > 10; --i) high += static_cast<char>(i);
  for (int i = 9; i >= 0; --i) low += static_cast<char>(i);
  // The s suffix keeps the embedded NULs; without it the literal would end at the first NUL. The
  // expected messages show that the "\r\r\n" line and the ";" line stay silent, and that the
  // 300-byte last line is reported at 255 bytes.
  std::string garbage = high + "\n" + low + "\n\r\r\n;\n\0\0\0\0\0\n"s +
                        std::string(300, '\xc3');
  auto unknown = [](const std::string& line) {
    return "unknown configline \"" + line + "\"";
  };

  // Keywords match in any case after leading blanks, and the value is the first space-separated
  // word after them. A tab is no separator, so "DELRE\tx" is unknown. A line is cut at 255 bytes,
  // so LongLineCut keeps 255 - 8 ("LOGFILE ") = 247 of its 9992 bytes.
  return {
      {"Empty", "", nullptr, {}},
      {"DelRe", "DELRE\n", [](Settings& s) { s.treatments.delRe = true; }, {}},
      {"DelReValueIgnored", "DelRe NO\n", [](Settings& s) { s.treatments.delRe = true; }, {}},
      {"Unpack", "unpack\n", [](Settings& s) { s.Unpack = true; }, {}},
      {"MakeAno", "makeano\n", [](Settings& s) { s.treatments.makeAno = true; }, {}},
      {"KeywordAfterBlanks", "   DELRE\n", [](Settings& s) { s.treatments.delRe = true; }, {}},
      {"FourBytesSkippedSilently", "DELR\nabc\n\n", nullptr, {}},
      {"Comment", "; DELRE\n;MAKEANO on\n", nullptr, {}},
      {"IndentedSemicolonIsUnknown", "  ;note\n", nullptr,
       {"unknown configline \"  ;note\""}},
      {"UnknownKeepsGoing", "FOOBAR 1\nDELRE\n", [](Settings& s) { s.treatments.delRe = true; },
       {"unknown configline \"FOOBAR 1\""}},
      {"BlankLineIsUnknown", "      \n", nullptr, {"unknown configline \"      \""}},
      {"TabDoesNotSeparate", "DELRE\tx\n", nullptr,
       {"unknown configline \"DELRE\tx\""}},
      {"LogFile", "logfile /var/log/run.log extra words\n",
       [](Settings& s) { s.LogFile = "/var/log/run.log"; }, {}},
      {"LogFileAlone", "LOGFILE\n", [](Settings& s) { s.LogFile = ""; }, {}},
#ifndef _WIN32  // the Windows separator: tests/platform/win32_platform_test.cc
      {"PktInDir", "PktInDir /var/mail/in/\n",
       [](Settings& s) { s.PktInDir = "/var/mail/in"; }, {}},
      {"PktInDirNoSeparator", "PKTINDIR in\n", [](Settings& s) { s.PktInDir = "in"; }, {}},
      {"PktInDirOnlyOneSeparatorRemoved", "PKTINDIR /in//\n",
       [](Settings& s) { s.PktInDir = "/in/"; }, {}},
      {"PktInDirRootKept", "PKTINDIR /\n", [](Settings& s) { s.PktInDir = "/"; }, {}},
      {"PktInDirDoubleRoot", "PKTINDIR //\n", [](Settings& s) { s.PktInDir = "/"; }, {}},
#endif
      {"PktInDirEmpty", "PKTINDIR\n", [](Settings& s) { s.PktInDir = ""; }, {}},
      {"PktInDirWithSpaces", "PKTINDIR /my files/in\n",
       [](Settings& s) { s.PktInDir = "/my"; }, {}},
      {"SplitSize", "SplitSize 16000\n", [](Settings& s) { s.treatments.splitSize = 16000; }, {}},
      {"SplitSizeHex", "SPLITSIZE $4000\n", [](Settings& s) { s.treatments.splitSize = 16384; }, {}},
      {"SplitSizeSuffix", "SPLITSIZE 100\nSPLITSIZE 16k\n", nullptr, {}},
      {"SplitSizeAlone", "SPLITSIZE 100\nSPLITSIZE\n", nullptr, {}},
      {"SplitSizeMinusOne", "SPLITSIZE -1\n", nullptr, {}},
      {"SplitSizeTooLarge", "SPLITSIZE 2147483648\n", nullptr, {}},
      {"SplitSizeSmallest", "SPLITSIZE -2147483648\n",
       [](Settings& s) { s.treatments.splitSize = INT32_MIN; }, {}},
      {"LaterLineWins",
       "SPLITSIZE 100\nLOGFILE a.log\nPKTINDIR a\nSPLITSIZE 200\nLOGFILE b.log\n"
       "PKTINDIR b\n",
       [](Settings& s) {
         // Only the last line of each keyword counts. Likewise, in SplitSizeSuffix and
         // SplitSizeAlone the rejected second value gives -1, the default, which overwrites the
         // 100 before it.
         s.treatments.splitSize = 200;
         s.LogFile = "b.log";
         s.PktInDir = "b";
       },
       {}},
      {"Charsets",
       "CHARSET\nCHARSET CP866\nCHARSET CP866 KOI8-R ignored\n"
       "CHARSET ABCDEFGHIJKL 0123456789\n",
       [](Settings& s) {
         // CHARSET alone gives an empty pair, one name an empty target, and a third word is
         // dropped. Names are cut to nine bytes, so ABCDEFGHIJKL becomes ABCDEFGHI.
         AddPair(s, "", "");
         AddPair(s, "CP866", "");
         AddPair(s, "CP866", "KOI8-R");
         AddPair(s, "ABCDEFGHI", "012345678");
       },
       {}},
#ifndef _WIN32  // the Windows separator: tests/platform/win32_platform_test.cc
      {"CrLf", "DELRE\r\nDELR\r\nPKTINDIR /in/\r\nLOGFILE x.log\r\n",
       [](Settings& s) {
         // The CR before each LF is dropped first. "DELR\r" thus becomes a silent four-byte line,
         // and "/in/" loses its one trailing separator.
         s.treatments.delRe = true;
         s.PktInDir = "/in";
         s.LogFile = "x.log";
       },
       {}},
#endif
      {"LoneCrIsAByte", "LOGFILE a\rb\n", [](Settings& s) { s.LogFile = "a\rb"; }, {}},
      {"LastLineWithoutLf", "MAKEANO\nDELRE", [](Settings& s) {
         // The last line counts even without a line end.
         s.treatments.makeAno = true;
         s.treatments.delRe = true;
       }, {}},
      {"LongLineCut", "LOGFILE " + std::string(9992, 'a') + "\n",
       [](Settings& s) { s.LogFile = std::string(247, 'a'); }, {}},
      // The part past 255 bytes must not come back as a line of its own.
      {"LongLineTailIgnored", std::string(9995, ' ') + "DELRE\n", nullptr,
       {"unknown configline \"" + std::string(255, ' ') + "\""}},
      {"NulBytes", "LOGFILE a\0b\nDE\0RE x\n"s,
       [](Settings& s) { s.LogFile = "a\0b"s; }, {"unknown configline \"DE\0RE x\""s}},
      {"BinaryGarbage", garbage, nullptr,
       {unknown(high), unknown(low), unknown("\0\0\0\0\0"s),
        unknown(std::string(255, '\xc3'))}},
  };
}

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Settings) {
  const ParseCase& c = GetParam();
  std::vector<std::string> console;
  // Messages are collected in `console` rather than written, so the test can compare them exactly.
  Settings got = ParseSettingsText(c.text, console);
  EXPECT_EQ(got, With(c.change));
  EXPECT_EQ(console, c.console);
}

// Each case's name becomes the test name, so names must stay unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, ParseTest, testing::ValuesIn(ParseCases()),
                         [](const testing::TestParamInfo<ParseCase>& p) {
                           return std::string(p.param.name);
                         });

// -1 marks a rejected value and is also the default, so a rejected SPLITSIZE reads as no limit.
// Decimal takes one optional sign and any number of leading zeros. "$" takes hexadecimal with no
// sign, up to 7FFFFFFF. Anything past the int32 range, a suffix, a blank or an embedded NUL is
// rejected rather than wrapped or cut short.
TEST(ParseSplitSizeTest, Values) {
  struct {
    std::string value;
    int32_t want;
  } cases[] = {
      {"0", 0},          {"16000", 16000},      {"+12", 12},
      {"-5", -5},        {"00000000000000000000042", 42},
      {"2147483647", INT32_MAX},               {"-2147483648", INT32_MIN},
      {"2147483648", -1}, {"-2147483649", -1}, {"99999999999999999999999", -1},
      {"$4000", 16384},  {"$ff", 255},          {"$7FFFFFFF", INT32_MAX},
      {"$80000000", -1}, {"$FFFFFFFF", -1},     {"$", -1},
      {"$-1", -1},       {"-$10", -1},          {"$1g", -1},
      {"", -1},          {"-", -1},             {"+", -1},
      {"16k", -1},       {"1 6", -1},           {"12\0"s, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSplitSize(c.value), c.want) << "value \"" << c.value << "\"";
  }
}

// ---- Cache layout ---------------------------------------------------------

Settings Sample() {
  Settings s;
  s.LogFile = "L";
  s.PktInDir = "/in";
  s.treatments.makeAno = true;
  s.treatments.delRe = false;
  s.treatments.splitSize = 0x01020304;
  AddPair(s, "ab", "cde");
  AddPair(s, "123456789", "");
  return s;
}

// Reads bytes unsigned so that lengths and flags compare as numbers; at() throws on a short
// buffer, failing the test rather than reading past it.
uint8_t At(const std::string& bytes, size_t i) {
  return static_cast<uint8_t>(bytes.at(i));
}

// The layout is: a version of 6 as four little-endian bytes; LogFile and PktInDir each as a length
// byte plus 255 bytes (4..259 and 260..515); the two flags; the split size (518..521); the pair
// count (522..525); then 20 bytes per pair, each name a length byte plus nine. For two pairs that
// is 526 + 40 = 566.
TEST(SettingsCacheTest, ByteLayout) {
  std::string b = EncodeSettingsCache(Sample());
  ASSERT_EQ(b.size(), 526u + 2 * 20);
  EXPECT_EQ(b.substr(0, 4), "\x06\0\0\0"s);
  EXPECT_EQ(At(b, 4), 1);
  EXPECT_EQ(b[5], 'L');
  EXPECT_EQ(b.substr(6, 254), std::string(254, '\0'));
  EXPECT_EQ(At(b, 260), 3);
  EXPECT_EQ(b.substr(261, 3), "/in");
  EXPECT_EQ(b.substr(264, 252), std::string(252, '\0'));
  EXPECT_EQ(At(b, 516), 1);  // MakeAno before DelRe
  EXPECT_EQ(At(b, 517), 0);
  EXPECT_EQ(b.substr(518, 4), "\x04\x03\x02\x01");
  EXPECT_EQ(b.substr(522, 4), "\x02\0\0\0"s);
  EXPECT_EQ(b.substr(526, 10), "\x02" "ab\0\0\0\0\0\0\0"s);
  EXPECT_EQ(b.substr(536, 10), "\x03" "cde\0\0\0\0\0\0"s);
  EXPECT_EQ(b.substr(546, 10), "\x09" "123456789"s);
  EXPECT_EQ(b.substr(556, 10), std::string(10, '\0'));

  // With no pairs the cache ends at the count, and the default PktInDir is ".".
  Settings defaults;
  std::string d = EncodeSettingsCache(defaults);
  ASSERT_EQ(d.size(), 526u);
  EXPECT_EQ(d.substr(518, 4), "\xff\xff\xff\xff");
  EXPECT_EQ(d.substr(522, 4), "\0\0\0\0"s);
  EXPECT_EQ(At(d, 260), 1);
  EXPECT_EQ(d[261], '.');
}

TEST(SettingsCacheTest, RoundTrip) {
  // `full` pushes each field to an edge: a LogFile filling all 255 bytes with 0xfe, a NUL inside
  // PktInDir, and the smallest split size.
  Settings full = Sample();
  full.treatments.delRe = true;
  full.treatments.splitSize = INT32_MIN;
  full.LogFile = std::string(255, '\xfe');
  full.PktInDir = "a\0b"s;
  for (const Settings& s : {Settings(), Sample(), full}) {
    std::optional<Settings> back = DecodeSettingsCache(EncodeSettingsCache(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
}

// UNPACK lies in a record behind the pairs: a cache written without it
// (by this program with UNPACK off, or by an older one) is the old layout
// and reads with UNPACK off; one written with it reads with UNPACK on.
TEST(SettingsCacheTest, UnpackRecordFollowsThePairsOnlyWhenOn) {
  Settings off = Sample();
  Settings on = Sample();
  on.Unpack = true;
  std::string offBytes = EncodeSettingsCache(off);
  std::string onBytes = EncodeSettingsCache(on);
  // The record is the six letters UNPACK and a byte 1, appended after the last pair.
  EXPECT_EQ(onBytes, offBytes + "UNPACK\1");
  EXPECT_FALSE(DecodeSettingsCache(offBytes)->Unpack);
  EXPECT_TRUE(DecodeSettingsCache(onBytes)->Unpack);
  Settings bare;
  bare.Unpack = true;
  EXPECT_EQ(*DecodeSettingsCache(EncodeSettingsCache(bare)), bare);
  // Anything else behind the pairs is not the record.
  EXPECT_FALSE(DecodeSettingsCache(offBytes + "UNPACK\0")->Unpack);
  // Neither a zero flag nor a cut name makes decoding fail; both read as UNPACK off.
  EXPECT_FALSE(DecodeSettingsCache(offBytes + "UNPAC")->Unpack);
}

TEST(SettingsCacheTest, RejectsCachesThatDoNotHoldWhatTheyCount) {
  std::string good = EncodeSettingsCache(Sample());  // two pairs
  // Writes `count` little-endian into the count field at 522, then pads with zeros or cuts the
  // copy to `size` bytes.
  auto with_count = [&](int32_t count, size_t size) {
    std::string b = good;
    b.resize(size, '\0');
    uint32_t v = static_cast<uint32_t>(count);
    for (size_t i = 0; i < 4; ++i) b[522 + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
  };
  std::string wrong_version = good;
  wrong_version[0] = 5;

  EXPECT_FALSE(DecodeSettingsCache("").has_value());
  EXPECT_FALSE(DecodeSettingsCache(good.substr(0, 525)).has_value());
  EXPECT_FALSE(DecodeSettingsCache(wrong_version).has_value());
  EXPECT_FALSE(DecodeSettingsCache(with_count(-1, 566)).has_value());
  // Three pairs need 526 + 60 = 586 bytes, and only 566 are there; the next case is one byte short
  // of the two pairs it counts.
  EXPECT_FALSE(DecodeSettingsCache(with_count(3, 566)).has_value());
  EXPECT_FALSE(DecodeSettingsCache(with_count(2, 565)).has_value());
  // A huge count must be refused by size, not read past the end.
  EXPECT_FALSE(DecodeSettingsCache(with_count(INT32_MAX, 566)).has_value());

  // Fewer pairs than the bytes hold, or bytes after the last pair: the
  // counted pairs are what counts.
  std::optional<Settings> one = DecodeSettingsCache(with_count(1, 600));
  // A count of 1 in 600 bytes reads only the first pair, and the bytes behind it are ignored.
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->Charsets.size(), 1u);
  EXPECT_EQ(one->Charsets[0], (CharsetPair{"ab", "cde"}));
}

TEST(SettingsCacheTest, DamagedFieldsStayInsideTheirFields) {
  std::string b = EncodeSettingsCache(Sample());
  // The length 200 exceeds the nine-byte field, so decoding takes the whole field, trailing NULs
  // included.
  b[526] = static_cast<char>(200);  // from of the first pair
  b[536] = static_cast<char>(10);   // to of the first pair
  // Offset 556 is the length byte of the last pair's empty target; clamped to nine, it yields the
  // field's nine zero bytes.
  b[546 + 10] = static_cast<char>(255);  // to of the last pair, at the end
  // Any nonzero flag byte reads as true, as 7 and 0x80 show.
  b[516] = 7;
  b[517] = static_cast<char>(0x80);
  std::optional<Settings> s = DecodeSettingsCache(b);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->treatments.makeAno);
  EXPECT_TRUE(s->treatments.delRe);
  ASSERT_EQ(s->Charsets.size(), 2u);
  EXPECT_EQ(s->Charsets[0].from, "ab\0\0\0\0\0\0\0"s);
  EXPECT_EQ(s->Charsets[0].to, "cde\0\0\0\0\0\0"s);
  EXPECT_EQ(s->Charsets[1].to, std::string(9, '\0'));
}

// ---- Choosing text, cache or defaults -------------------------------------

class LoadSettingsTest : public testing::Test {
 protected:
  LoadSettingsTest() {
    // Appending an empty element leaves a trailing separator, so file names can be joined straight
    // onto the directory.
    platform_.executableDirectory = (dir_.path() / "").string();
  }

  std::string cfg() const { return dir_.Path("MIVRA.CFG"); }
  std::string bfg() const { return dir_.Path("MIVRA.BFG"); }

  // Makes the cache `seconds` later (or earlier) than the text.
  void SetCacheAge(int seconds) {
    fs::file_time_type t = fs::last_write_time(cfg());
    // Where the library reads times in whole seconds, the text gets the
    // time as read, so that an age of 0 means equal times.
    std::error_code ignored;  // a directory's time may not be settable
    fs::last_write_time(cfg(), t, ignored);
    fs::last_write_time(bfg(), t + std::chrono::seconds(seconds));
  }

  test::TempDir dir_;
  FakePlatform platform_;
};

TEST_F(LoadSettingsTest, MissingTextUsesDefaultsAndLeavesCacheAlone) {
  EXPECT_EQ(LoadSettings(platform_), Settings());
  EXPECT_EQ(platform_.console, cfg() + " not found. Using Defaults.\n");
  EXPECT_FALSE(fs::exists(bfg()));

  // A cache without its text is not used either.
  std::string cache = EncodeSettingsCache(Sample());
  // A cache whose text is missing is neither read nor removed.
  test::WriteFile(bfg(), cache);
  platform_.console.clear();
  EXPECT_EQ(LoadSettings(platform_), Settings());
  EXPECT_EQ(platform_.console, cfg() + " not found. Using Defaults.\n");
  EXPECT_EQ(test::ReadFile(bfg()), cache);
}

TEST_F(LoadSettingsTest, ParsesTextAndWritesCache) {
  test::WriteFile(cfg(), "DELRE\r\nWHAT now\nCHARSET a b\n");
  Settings want;
  want.treatments.delRe = true;
  AddPair(want, "a", "b");

  EXPECT_EQ(LoadSettings(platform_), want);
  EXPECT_EQ(platform_.console, "unknown configline \"WHAT now\"\n");
  // The cache written after parsing is exactly the encoding of the parsed result.
  EXPECT_EQ(test::ReadFile(bfg()), EncodeSettingsCache(want));
}

TEST_F(LoadSettingsTest, ReusesCacheWhileTextIsNotNewer) {
  // Text and cache disagree, so the result shows which one was read.
  test::WriteFile(cfg(), "DELRE\nBOGUS line\n");
  Settings cached;
  cached.treatments.makeAno = true;
  test::WriteFile(bfg(), EncodeSettingsCache(cached));

  // Equal times (0) and an older text (5) both take the cache, so the BOGUS line is never parsed
  // and no message appears.
  for (int age : {0, 5}) {
    SetCacheAge(age);
    platform_.console.clear();
    EXPECT_EQ(LoadSettings(platform_), cached) << "cache age " << age;
    EXPECT_EQ(platform_.console, "");
  }
}

TEST_F(LoadSettingsTest, NewerTextIsParsedAgain) {
  test::WriteFile(cfg(), "DELRE\n");
  Settings cached;
  cached.treatments.makeAno = true;
  test::WriteFile(bfg(), EncodeSettingsCache(cached));
  // The text is one second newer, so it is parsed and the cache rewritten.
  SetCacheAge(-1);

  Settings want;
  want.treatments.delRe = true;
  EXPECT_EQ(LoadSettings(platform_), want);
  EXPECT_EQ(test::ReadFile(bfg()), EncodeSettingsCache(want));
}

TEST_F(LoadSettingsTest, BadCacheIsRebuiltFromText) {
  test::WriteFile(cfg(), "SPLITSIZE 20000\n");
  Settings want;
  want.treatments.splitSize = 20000;
  std::string wrong_version = EncodeSettingsCache(Settings());
  wrong_version[0] = 5;
  std::string overcounted = EncodeSettingsCache(Sample());
  // The copy still counts two pairs but is one byte short of holding them.
  overcounted.resize(overcounted.size() - 1);

  for (const std::string& bad : {std::string("short"), wrong_version, overcounted}) {
    test::WriteFile(bfg(), bad);
    SetCacheAge(5);
    EXPECT_EQ(LoadSettings(platform_), want);
    EXPECT_EQ(test::ReadFile(bfg()), EncodeSettingsCache(want));
  }
  // A cache that fails to decode is rebuilt without any message.
  EXPECT_EQ(platform_.console, "");
}

TEST_F(LoadSettingsTest, UnwritableCacheIsSilent) {
  test::WriteFile(cfg(), "MAKEANO\n");
  // The hook returns true for each operation that should fail; here only the write of the cache
  // fails.
  platform_.fail = [this](Op op, const std::string& path) {
    return op == Op::kWrite && path == bfg();
  };
  Settings want;
  want.treatments.makeAno = true;
  EXPECT_EQ(LoadSettings(platform_), want);
  EXPECT_EQ(platform_.console, "");
}

TEST_F(LoadSettingsTest, UnreadableTextCountsOnlyWhenItHasToBeParsed) {
  std::string cache = EncodeSettingsCache(Sample());
  const std::string message = cfg() + " can't be read. Using Defaults.\n";

  // A directory of that name and no cache: the text has to be parsed.
  fs::create_directory(cfg());
  // A directory with the text's name exists but cannot be read as text.
  EXPECT_EQ(LoadSettings(platform_), Settings());
  EXPECT_EQ(platform_.console, message);
  EXPECT_FALSE(fs::exists(bfg()));

  // A cache that is not older than the text serves without the text.
  test::WriteFile(bfg(), cache);
  // The directory's time may not be settable, so SetCacheAge ignores that error and still dates
  // the cache five seconds later.
  SetCacheAge(5);
  platform_.console.clear();
  EXPECT_EQ(LoadSettings(platform_), Sample());
  EXPECT_EQ(platform_.console, "");

  // A newer text that cannot be opened: defaults, and the cache stays.
  fs::remove(cfg());
  test::WriteFile(cfg(), "DELRE\n");
  SetCacheAge(-5);
  platform_.fail = [this](Op op, const std::string& path) {
    return op == Op::kOpenRead && path == cfg();
  };
  platform_.console.clear();
  EXPECT_EQ(LoadSettings(platform_), Settings());
  EXPECT_EQ(platform_.console, message);
  // The failed read leaves the cache unchanged; it is not rewritten from the defaults.
  EXPECT_EQ(test::ReadFile(bfg()), cache);
}

}  // namespace
}  // namespace mivra
