// Whole runs with UNPACK: bundles of the inbound made by real archivers
// (and by hand where none writes the flaw) are unpacked and sorted in the
// same run, taken whole or not at all, and each exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/build_facts.h"
#include "run/exit_codes.h"
#include "run/program.h"
#include "run/settings.h"
#include "support/crc32.h"
#include "support/log.h"
#include "support/text.h"
#include "tests/util/bundle_maker.h"
#include "tests/util/sort_fixture.h"
#include "unpacking/archive_reader.h"
#include "unpacking/bundle_members.h"
#include "unpacking/unpack.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::ArchiveFile;
using test::ReadFile;
using test::ZipMember;
using tools::BuildPacket;
using tools::MakeHeader;
using tools::MessageWithText;

const tools::Address kFrom{9, 999, 1, 0};
const tools::Address kTo{9, 999, 2, 0};
const std::string kPrivate = "MIVRA-00000000.WRK";  // the first private directory

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A log line as the log writes it at 13:45:30 on 22 Dec, wrapped at blanks
// into lines of at most 56 characters of text.
std::string Line(char level, std::string_view text) {
  const std::string prefix = std::string(1, level) + " 22 Dec 13:45:30 MVRA ";
  std::string out = prefix;
  while (text.size() > kLogWrapWidth) {
    size_t blank = text.substr(0, kLogWrapWidth).rfind(' ');
    out += std::string(text.substr(0, blank)) + "\r\n" + prefix;
    text.remove_prefix(blank + 1);
  }
  return out + std::string(text) + "\r\n";
}

std::string Packet(const std::vector<std::string>& texts) {
  std::vector<tools::Message> messages;
  for (const std::string& t : texts) messages.push_back(MessageWithText(t));
  return BuildPacket(MakeHeader(kFrom, kTo), messages);
}

class Unpack : public test::SortFixture {
 protected:
  void SetUp() override {
    SortFixture::SetUp();
    if (!CanReadArchives()) GTEST_SKIP() << "this build cannot unpack";
    Config("UNPACK\n");
  }

  // A bundle in the inbound made by `command` of the given members.
  void Archive(const std::string& command, const std::string& name,
               const std::vector<ArchiveFile>& members) {
    if (!test::HaveArchiver(command)) GTEST_SKIP() << command << " is not installed";
    ASSERT_TRUE(test::RunArchiver(command, inbound() / name, members)) << command;
  }

  // The texts of all messages of the new packets, in name and message order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& [name, packet] : NewPackets()) {
      for (const std::string& m : packet.messages) texts.push_back(tools::DecodeMessage(m)->text);
    }
    return texts;
  }

  // The inbound holds only these names.
  void ExpectOnly(const std::vector<std::string>& names) { EXPECT_EQ(Files(), names) << Log(); }

  void SetAge(const std::string& name, int seconds) {
    fs::last_write_time(inbound() / name,
                        fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
  }
};

// Two bundles from one link and a loose packet: each member, whatever its
// own name, is unpacked under a fresh name, the bundles go, and the new
// packet holds every message once, the older bundle's first, each bundle's
// members in archive order.
TEST_F(Unpack, BundlesAreUnpackedAndSortedInTheOrderTheyArrived) {
  if (!test::HaveArchiver("zip")) GTEST_SKIP() << "zip is not installed";
  Archive("zip -q", "0000fff1.tu1", {{"b1.pkt", Packet({"newer one"})}});
  Archive("zip -q", "0000FFF1.MO0",
          {{"z.pkt", Packet({"older one", "older two"})}, {"strange name", Packet({"older three"})}});
  SetAge("0000FFF1.MO0", 60);
  EXPECT_EQ(Run(), kExitOk) << Log();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"older one", "older two", "older three",
                                               "newer one"}));
  EXPECT_EQ(NewPackets().size(), 1u);
  ExpectOnly({NewPackets().begin()->first});
  std::string base = HexText(UnpackNameBase(platform.now), 8);
  EXPECT_TRUE(Has(Log(), "Unpacked 0000FFF1.MO0 " + base + ".PKT "));
  EXPECT_TRUE(Has(platform.console, "Unpack....: Yes\n"));
}

// Every archiver whose format the library reads gives the same messages;
// the others' bundles stay byte for byte for the tosser, named once at the
// normal level.
TEST_F(Unpack, EachArchiverItsBundle) {
  struct Case {
    std::string command;
    bool read;
  };
  const Case cases[] = {
      {"zip -q", true},        {"zip -q -0", true},     {"zip -q -fz", true},
      {"7z a -bd -y -t7z", true}, {"lha a", true},      {"arj a -y", false},
      {"arc a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if (!test::HaveArchiver(c.command)) continue;
    for (const std::string& f : Files()) fs::remove(inbound() / f);
    fs::remove(logPath());
    Archive(c.command, "12ab34cd.we3", {{"1.pkt", Packet({"first"})}, {"2.pkt", Packet({"second"})}});
    std::string bundle = ReadFile(inbound() / "12ab34cd.we3");
    EXPECT_EQ(Run(), kExitOk);
    if (c.read) {
      EXPECT_EQ(Texts(), (std::vector<std::string>{"first", "second"}));
      EXPECT_FALSE(fs::exists(inbound() / "12ab34cd.we3"));
    } else {
      EXPECT_EQ(ReadFile(inbound() / "12ab34cd.we3"), bundle);
      ExpectOnly({"12ab34cd.we3"});
      EXPECT_TRUE(Has(Log(), Line(' ', "12ab34cd.we3 not unpacked: no archive this build reads")))
          << Log();
    }
  }
}

// A ZIP streamed to a pipe has data descriptors behind its members and
// Zip64 records.
TEST_F(Unpack, StreamedZipWithDataDescriptors) {
  if (!test::HaveArchiver("zip")) GTEST_SKIP();
  test::WriteFile(dir.path() / "a.pkt", Packet({"streamed"}));
  std::string line = "cd '" + dir.path().string() + "' && zip -q - a.pkt | cat > '" +
                     (inbound() / "deadbeef.sua").string() + "'";
  ASSERT_EQ(std::system(line.c_str()), 0);
  EXPECT_EQ(Run(), kExitOk) << Log();
  EXPECT_EQ(Texts(), std::vector<std::string>{"streamed"});
  ExpectOnly({NewPackets().begin()->first});
}

// Every flaw leaves the bundle byte for byte with a '!' line that names it
// and says why, and nothing of it behind: a good packet ahead of the flaw
// is not taken either.
TEST_F(Unpack, FlawedBundlesAreLeftWholeWithTheirReason) {
  const std::string good = Packet({"good"});
  ZipMember b{"b.pkt", good};
  const std::string inner = test::LocalHeader(
      b, Crc32(reinterpret_cast<const uint8_t*>(good.data()), good.size()),
      static_cast<uint32_t>(good.size()));
  struct Case {
    std::string name;
    std::string bytes;
    std::string why;
  };
  std::vector<Case> cases = {
      {"bad crc", test::MakeZip({{"a.pkt", good}, {"b.pkt", good, 0, 0100644, true}}),
       ""},
      {"encrypted", test::MakeZip({{"a.pkt", good}, {"b.pkt", good, 1}}),
       "\"b.pkt\" is encrypted"},
      {"directory", test::MakeZip({{"a.pkt", good}, {"d/", "", 0, 040755}}),
       "\"d/\" is a directory"},
      {"link", test::MakeZip({{"a.pkt", good}, {"l.pkt", "a.pkt", 0, 0120777}}),
       "\"l.pkt\" is a link"},
      {"path", test::MakeZip({{"a.pkt", good}, {"sub/b.pkt", good}}),
       "\"sub/b.pkt\" has a path"},
      {"up", test::MakeZip({{"a.pkt", good}, {"../b.pkt", good}}),
       "\"../b.pkt\" has a path"},
      {"absolute", test::MakeZip({{"a.pkt", good}, {"/tmp/b.pkt", good}}),
       "\"/tmp/b.pkt\" has an absolute name"},
      {"backslash", test::MakeZip({{"a.pkt", good}, {"..\\b.pkt", good}}),
       "\"../b.pkt\" has a path"},  // the library turns the backslash
      {"drive", test::MakeZip({{"a.pkt", good}, {"C:b.pkt", good}}),
       "\"C:b.pkt\" has a drive name"},
      {"no packet", test::MakeZip({{"a.pkt", good}, {"notes.txt", std::string(100, 'x')}}),
       "\"notes.txt\" is no Type 2-Packet!"},
      {"short", test::MakeZip({{"a.pkt", good}, {"b.pkt", "tiny"}}),
       "\"b.pkt\" is too short to be a packet"},
      // The second member's header and bytes lie inside the first one's.
      {"overlap", test::MakeZip({{"a.pkt", good + inner}, {"b.pkt", good, 0, 0100644, false, -1,
                                                          30 + 5 + static_cast<int64_t>(good.size())}}),
       "its members overlap"},
      {"truncated", test::MakeZip({{"a.pkt", good}, {"b.pkt", good}}).substr(0, 150), ""},
      {"empty", test::MakeZip({}), "it has no members"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : Files()) fs::remove(inbound() / f);
    fs::remove(logPath());
    Put("0000fff1.mo0", c.bytes);
    EXPECT_EQ(Run(), kExitOk);
    ExpectOnly({"0000fff1.mo0"});
    EXPECT_EQ(ReadFile(inbound() / "0000fff1.mo0"), c.bytes);
    // What the library says of a damaged archive is its own affair.
    EXPECT_TRUE(c.why.empty() ? Has(Log(), "! 22 Dec 13:45:30 MVRA 0000fff1.mo0 not unpacked:")
                              : Has(Log(), Line('!', "0000fff1.mo0 not unpacked: " + c.why)))
        << Log();
  }
}

// A bundle is whole only with its end. A ZIP cut in its central directory
// or end record, by its last byte alone too, or with a member that its
// central directory leaves out, stays with a line that says it is cut short
// or damaged and where; so does an archive of another format cut short. A
// file that is no archive at all says so, and differs from ARJ and ARC
// (EachArchiverItsBundle).
TEST_F(Unpack, BundleWithoutItsWholeEndIsLeftAndSaysWhere) {
  const std::string good = Packet({"good"});
  const std::string zip = test::MakeZip({{"a.pkt", good}, {"b.pkt", good}});
  const size_t central = zip.find("PK\x01\x02");
  // b.pkt's header and bytes between the members the directory lists.
  std::string hidden = test::MakeZip({{"a.pkt", good}});
  const size_t localEnd = hidden.find("PK\x01\x02");
  ZipMember b{"b.pkt", good};
  const std::string inner = test::LocalHeader(
      b, Crc32(reinterpret_cast<const uint8_t*>(good.data()), good.size()),
      static_cast<uint32_t>(good.size()));
  hidden.insert(localEnd, inner);
  const uint32_t directory = static_cast<uint32_t>(localEnd + inner.size());
  for (int i = 0; i < 4; ++i) {
    hidden[hidden.size() - 6 + static_cast<size_t>(i)] = static_cast<char>(directory >> (8 * i));
  }
  struct Case {
    std::string name;
    std::string bytes;
    std::string line;  // empty: a '!' line that says where
  };
  auto cut = [](const std::string& bytes, size_t size) {
    return Case{"", bytes.substr(0, size),
                Line('!', "0000fff1.mo0 not unpacked: it is cut short or damaged at offset " +
                              std::to_string(size) + ": its end record is missing")};
  };
  std::vector<Case> cases = {cut(zip, central + 10), cut(zip, zip.size() - 10),
                             cut(zip, zip.size() - 1)};
  cases.push_back({"left out", hidden,
                   Line('!', "0000fff1.mo0 not unpacked: it is cut short or damaged at offset " +
                                 std::to_string(localEnd) +
                                 ": its central directory leaves out a member")});
  cases.push_back({"text", "Hello, this is no bundle\r\n",
                   Line(' ', "0000fff1.mo0 not unpacked: it is not an archive")});
  cases.push_back(
      {"empty", "", Line(' ', "0000fff1.mo0 not unpacked: it is empty, not an archive")});
  // What real archivers write, less its last byte: plain, with a comment,
  // Zip64 and streamed ZIPs, and a 7z.
  const std::vector<ArchiveFile> files = {{"1.pkt", good}, {"2.pkt", Packet({"more"})}};
  for (const char* command : {"zip -q", "zip -q -fz", "7z a -bd -y -tzip", "7z a -bd -y -t7z"}) {
    if (!test::HaveArchiver(command)) continue;
    fs::path made = dir.path() / "made.we1";
    fs::remove(made);
    ASSERT_TRUE(test::RunArchiver(command, made, files)) << command;
    std::string bytes = ReadFile(made);
    Case c = cut(bytes, bytes.size() - 1);
    c.name = command;
    if (std::string(command).ends_with("-t7z")) c.line.clear();  // the library's words
    cases.push_back(c);
  }
  if (test::HaveArchiver("zip")) {
    test::WriteFile(dir.path() / "1.pkt", good);
    std::string line = "cd '" + dir.path().string() +
                       "' && zip -q -z - 1.pkt <<<'a comment' | cat > made";
    ASSERT_EQ(std::system(("bash -c \"" + line + "\"").c_str()), 0);
    std::string bytes = ReadFile(dir.path() / "made");
    Case c = cut(bytes, bytes.size() - 1);
    c.name = "streamed with a comment";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.bytes.size()));
    for (const std::string& f : Files()) fs::remove(inbound() / f);
    fs::remove(logPath());
    Put("0000fff1.mo0", c.bytes);
    EXPECT_EQ(Run(), kExitOk);
    EXPECT_EQ(ReadFile(inbound() / "0000fff1.mo0"), c.bytes);
    ExpectOnly({"0000fff1.mo0"});
    std::string log = Log();
    EXPECT_TRUE(c.line.empty() ? Has(log, "! 22 Dec 13:45:30 MVRA 0000fff1.mo0 not unpacked: ") &&
                                     Has(log, "offset " + std::to_string(c.bytes.size()))
                               : Has(log, c.line))
        << log;
  }
}

// More members than a bundle of mail has, and a member larger than any
// packet the sort takes: by what the archive says, and by what it inflates
// to when it says less.
TEST_F(Unpack, OversizedBundlesAreLeft) {
  std::vector<ZipMember> many;
  for (int i = 0; i <= kMaxMembers; ++i) many.push_back({"p" + std::to_string(i), Packet({"m"})});
  Put("0000fff1.mo0", test::MakeZip(many));
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_TRUE(Has(Log(), Line('!', "0000fff1.mo0 not unpacked: it has more than 1000 members")));
  fs::remove(inbound() / "0000fff1.mo0");

  if (!test::HaveArchiver("zip")) GTEST_SKIP();
  std::string big = Packet({"big"});
  big.resize(static_cast<size_t>(kMaxMemberSize) + 1, '\0');
  Archive("zip -q", "0000fff2.mo0", {{"big.pkt", big}});
  // The same archive, declaring 100 bytes in both its headers.
  std::string lying = ReadFile(inbound() / "0000fff2.mo0");
  auto declare = [&](size_t at) {
    for (int i = 0; i < 4; ++i) lying[at + static_cast<size_t>(i)] = i == 0 ? 100 : 0;
  };
  declare(22);
  declare(lying.rfind("PK\x01\x02") + 24);
  Put("0000fff3.mo0", lying);
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_TRUE(Has(Log(), Line('!', "0000fff2.mo0 not unpacked: \"big.pkt\" is larger than "
                                   "31457280 bytes")))
      << Log();
  // The library may notice the lie before the limit does.
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA 0000fff3.mo0 not unpacked:")) << Log();
  ExpectOnly({"0000fff2.mo0", "0000fff3.mo0"});
}

TEST_F(Unpack, BundleThatWouldNotFitOnTheDiskIsLeft) {
  Put("0000fff1.mo0", test::MakeZip({{"a.pkt", Packet({std::string(5000, 'x')})}}));
  platform.freeDisk = kDiskReserve + 4000;
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_TRUE(Has(Log(), Line('!', "0000fff1.mo0 not unpacked: its packets would not fit on "
                                   "the disk")))
      << Log();
  ExpectOnly({"0000fff1.mo0"});
}

// A packet whose body is damaged behind a good header is unpacked; the
// sort then keeps it for the tosser as it keeps any damaged packet.
TEST_F(Unpack, DamagedBodyIsUnpackedAndKeptByTheSort) {
  std::string p = Packet({"cut"});
  p.resize(p.size() - 6);
  Put("0000fff1.mo0", test::MakeZip({{"a.pkt", p}}));
  EXPECT_EQ(Run(), kExitOk);
  std::string name = HexText(UnpackNameBase(platform.now), 8) + ".PKT";
  ExpectOnly({name});
  EXPECT_EQ(ReadFile(inbound() / name), p);
  EXPECT_TRUE(Has(Log(), name + " is damaged at offset")) << Log();
}

// Names that are not a bundle's, and entries with a bundle's name that
// are not plain files, are not touched.
TEST_F(Unpack, WhatIsNoBundleIsLeftAlone) {
  std::string zip = test::MakeZip({{"a.pkt", Packet({"x"})}});
  Put("notes.zip", zip);
  Put("0000fff1.mo0.hr", zip);
  Put("0000fff1.xx0", zip);
  fs::create_directory(inbound() / "0000fff2.we0");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((inbound() / "0000fff3.th0").c_str(), 0600), 0);
  Put("target", zip);
  fs::create_symlink("target", inbound() / "0000fff4.fr0");
  fs::create_hard_link(inbound() / "target", inbound() / "0000fff5.sa0");
#endif
  std::vector<std::string> before = Files();
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(ReadFile(inbound() / "notes.zip"), zip);
  EXPECT_FALSE(Has(Log(), "!")) << Log();
#ifndef _WIN32
  EXPECT_TRUE(Has(Log(), Line(' ', "0000fff4.fr0 not unpacked: it is a link"))) << Log();
  EXPECT_TRUE(Has(Log(), Line(' ', "0000fff5.sa0 not unpacked: it has more than one name")))
      << Log();
#endif
}

// Without UNPACK a bundle is not looked at, and the settings echo and the
// cache are as they were; with it, UNPACK survives runs from the cache.
TEST_F(Unpack, OnlyWithUnpackAndAlsoFromTheCache) {
  std::string zip = test::MakeZip({{"a.pkt", Packet({"x"})}});
  Put("0000fff1.mo0", zip);
  Config("");
  EXPECT_EQ(Run(), kExitOk);
  ExpectOnly({"0000fff1.mo0"});
  EXPECT_FALSE(Has(platform.console, "Unpack"));
  EXPECT_FALSE(Has(Log(), "0000fff1.mo0"));
  EXPECT_EQ(ReadFile(dir.path() / "bin" / "MIVRA.BFG").size(), kCacheFixedSize);

  Config("UNPACK\n");
  EXPECT_EQ(Run(), kExitOk);  // parses the text and writes the cache
  fs::path cfg = dir.path() / "bin" / "MIVRA.CFG";
  fs::last_write_time(cfg, fs::last_write_time(dir.path() / "bin" / "MIVRA.BFG") -
                               std::chrono::seconds(10));
  test::WriteFile(cfg, "LOGFILE " + logPath().string() + "\nPKTINDIR " + inbound().string() +
                           "\n");  // without UNPACK, but older than the cache
  fs::last_write_time(cfg, fs::last_write_time(dir.path() / "bin" / "MIVRA.BFG") -
                               std::chrono::seconds(10));
  Put("0000fff2.mo0", zip);
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_FALSE(fs::exists(inbound() / "0000fff2.mo0")) << Log();
}

// A packet that cannot be written ends the run with 3 and the reason; the
// bundle stays whole and nothing of it is left.
TEST_F(Unpack, FailedWritesLeaveTheBundleAndEndWithThree) {
  std::string zip = test::MakeZip({{"a.pkt", Packet({"x"})}, {"b.pkt", Packet({"y"})}});
  for (Op op : {Op::kCreateNew, Op::kWrite, Op::kSync, Op::kClose}) {
    SCOPED_TRACE(OpName(op));
    fs::remove(logPath());
    Put("0000fff1.mo0", zip);
    int calls = 0;
    platform.fail = [&](Op o, const std::string& path) {
      return o == op && path.ends_with(".PKT.tmp") && ++calls == 2;
    };
    EXPECT_EQ(Run(), kExitWriteFailed);
    ExpectOnly({"0000fff1.mo0"});
    EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA unable to unpack 0000fff1.mo0\r\n"
                           "! 22 Dec 13:45:30 MVRA reason: " +
                               FakePlatform::InjectedError().reason + "\r\n"))
        << Log();
  }
  // The batch's packets cannot be flushed (past the first few, flushed
  // each on its own, with one flush of the file system), or the journal
  // that makes the batch stand cannot be written: the same.
  std::vector<ZipMember> many;
  for (int i = 0; i < 40; ++i) many.push_back({"p" + std::to_string(i), Packet({"m"})});
  for (Op op : {Op::kSyncFs, Op::kRename}) {
    SCOPED_TRACE(OpName(op));
    if (op == Op::kSyncFs && !kCanSyncFileSystem) continue;  // each packet is flushed there
    fs::remove(logPath());
    if (op == Op::kSyncFs) Put("0000fff1.mo0", test::MakeZip(many));
    platform.fail = [&](Op o, const std::string& path) {
      return o == op && (op == Op::kSyncFs || path.ends_with(kDirSeparator + std::string("record")));
    };
    EXPECT_EQ(Run(), kExitWriteFailed);
    ExpectOnly({"0000fff1.mo0"});
    EXPECT_TRUE(Has(Log(), op == Op::kSyncFs ? "unable to write the unpacked packets"
                                             : "unable to write the record of the unpacking"))
        << Log();
  }
}

// Once the journal is written, the batch is done by whichever run comes
// next: a packet that could not get its name, or a bundle that could not be
// deleted, is finished by the next run without unpacking anything twice.
TEST_F(Unpack, CommittedBatchIsFinishedByTheNextRun) {
  std::string zip = test::MakeZip({{"a.pkt", Packet({"one"})}, {"b.pkt", Packet({"two"})}});
  for (Op op : {Op::kRename, Op::kUnlink}) {
    SCOPED_TRACE(OpName(op));
    for (const std::string& f : Files()) fs::remove(inbound() / f);
    Put("0000fff1.mo0", zip);
    const std::string target =
        op == Op::kRename ? HexText(UnpackNameBase(platform.now), 8) + ".PKT"
                          : kPrivate + kDirSeparator + "in.0000fff1.mo0";  // where a bundle goes
    platform.fail = [&](Op o, const std::string& path) { return o == op && path == target; };
    int first = Run();
    EXPECT_EQ(first, op == Op::kRename ? kExitWriteFailed : kExitNotDeleted);
    EXPECT_TRUE(fs::exists(inbound() / kPrivate / "record"));
    EXPECT_TRUE(fs::exists(inbound() / kPrivate / "in.0000fff1.mo0"));
    platform.fail = nullptr;
    EXPECT_EQ(Run(), kExitOk) << Log();
    std::vector<std::string> texts = Texts();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"})) << Log();
    std::vector<std::string> names;
    for (const auto& [name, packet] : NewPackets()) names.push_back(name);
    ExpectOnly(names);
  }
}

// Files a link sends under the names earlier versions kept their journals
// and the files they deleted under are nobody's: the bundle is unpacked
// once, and they stay as they came.
TEST_F(Unpack, FilesUnderPrivateLookingNamesAreNotTheProgramsOwn) {
  std::string zip = test::MakeZip({{"a.pkt", Packet({"one"})}});
  Put("0000fff1.mo0", zip);
  Put("MIVRA.UNJ", "MIVRA UNPACK 1\nB 0000fff1.mo0 1 2 3 4 5\nE 00000000\n");
  Put("MIVRA-0000fff1.MO0.DEL", "planted");
  Put("MIVRA-00000000.WRK", "planted too");
  EXPECT_EQ(Run(), kExitOk) << Log();
  EXPECT_EQ(Texts(), std::vector<std::string>{"one"});
  EXPECT_FALSE(fs::exists(inbound() / "0000fff1.mo0"));
  EXPECT_EQ(ReadFile(inbound() / "MIVRA-0000fff1.MO0.DEL"), "planted");
  EXPECT_EQ(ReadFile(inbound() / "MIVRA-00000000.WRK"), "planted too");
  EXPECT_FALSE(Has(Log(), "changed")) << Log();
  // And so on every later run: nothing is unpacked again.
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(Texts(), std::vector<std::string>{"one"});
}

// A bundle replaced under its name after it was read: what was read is
// unpacked, what lies there now stays for the next run.
TEST_F(Unpack, BundleReplacedAfterItWasReadStays) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets no other program replace a file the run holds open";
#endif
  Put("0000fff1.mo0", test::MakeZip({{"a.pkt", Packet({"read"})}}));
  std::string later = test::MakeZip({{"a.pkt", Packet({"later"})}});
  test::WriteFile(dir.path() / "later", later);
  platform.afterOpenRead = [&](const std::string& path) {
    if (path == "0000fff1.mo0") fs::rename(dir.path() / "later", inbound() / "0000fff1.mo0");
  };
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(Texts(), std::vector<std::string>{"read"});
  EXPECT_EQ(ReadFile(inbound() / "0000fff1.mo0"), later);
  EXPECT_TRUE(Has(Log(), Line('!', "0000fff1.mo0 was changed during the run"))) << Log();
}

// A dry run names what it would unpack, with routes and message counts,
// and what it would leave; it changes nothing.
TEST_F(Unpack, CheckListsBundlesAndChangesNothing) {
  Put("0000fff1.mo0", test::MakeZip({{"a.pkt", Packet({"1", "2"})}, {"b.pkt", Packet({"3"})}}));
  Put("0000fff2.tu0", test::MakeZip({{"a.pkt", Packet({"1"})}, {"d/", "", 0, 040755}}));
  std::vector<std::string> before = Files();
  {
    test::ScopedChdir here(dir.path());
    EXPECT_EQ(RunProgram(platform, RunMode::kCheck), kExitOk);
  }
  EXPECT_EQ(Files(), before);
  const uint32_t base = UnpackNameBase(platform.now);
  EXPECT_TRUE(Has(platform.console, "Would unpack 0000fff1.mo0:\n"
                                    "  " + HexText(base, 8) + ".PKT 9:999/1.0 --> 9:999/2.0: 2 messages\n"
                                    "  " + HexText(base + 1, 8) + ".PKT 9:999/1.0 --> 9:999/2.0: 1 message\n"))
      << platform.console;
  EXPECT_TRUE(Has(platform.console,
                  "Would leave 0000fff2.tu0: \"d/\" is a directory\n"))
      << platform.console;
}

// The dry run's plan holds what the unpacking adds: the packets of the
// bundles under the names the run gives them, in their new packets, and in
// every total, as the run then does.
TEST_F(Unpack, CheckPlanTakesThePacketsOfTheBundles) {
  const tools::Address other{9, 999, 3, 0};
  Put("0000abcd.pkt", Packet({"loose one", "loose two"}));
  Put("0000fff1.mo0",
      test::MakeZip({{"a.pkt", Packet({"1a"})},
                     {"b.pkt", BuildPacket(MakeHeader(other, kTo), {MessageWithText("1b"),
                                                                    MessageWithText("1c")})}}));
  Put("0000fff2.tu0", test::MakeZip({{"a.pkt", BuildPacket(MakeHeader(other, kTo),
                                                             {MessageWithText("2a")})}}));
  std::string cut = Packet({"damaged"});
  cut.resize(cut.size() - 6);
  Put("0000fff3.we0", test::MakeZip({{"a.pkt", cut}}));
  Put("0000fff4.th0", test::MakeZip({{"a.pkt", Packet({"4a"})}, {"d/", "", 0, 040755}}));
  int age = 60;
  for (const char* bundle : {"0000fff1.mo0", "0000fff2.tu0", "0000fff3.we0", "0000fff4.th0"}) {
    SetAge(bundle, age--);
  }
  std::string check;
  {
    test::ScopedChdir here(dir.path());
    EXPECT_EQ(RunProgram(platform, RunMode::kCheck), kExitOk);
    check = platform.console;
  }
  EXPECT_EQ(Run(), kExitOk) << Log();

  // The names the run gave, and the new packets it made.
  auto name = [&](uint32_t k) { return HexText(UnpackNameBase(platform.now) + k, 8) + ".PKT"; };
  EXPECT_TRUE(Has(Log(), "MVRA Unpacked 0000fff1.mo0 " + name(0) + " " + name(1) + "\r\n")) << Log();
  EXPECT_TRUE(Has(Log(), "MVRA Unpacked 0000fff2.tu0 " + name(2) + "\r\n")) << Log();
  EXPECT_TRUE(Has(Log(), name(3) + " is damaged at offset")) << Log();
  ASSERT_EQ(NewPackets().size(), 2u);

  // The plan says the same.
  EXPECT_TRUE(Has(check, "New packet 1: ")) << check;
  EXPECT_TRUE(Has(check, "New packet 2: ")) << check;
  EXPECT_FALSE(Has(check, "New packet 3: ")) << check;
  EXPECT_TRUE(Has(check, "  from: 0000abcd.pkt " + name(0) + "\n")) << check;
  EXPECT_TRUE(Has(check, "  from: " + name(1) + " " + name(2) + "\n")) << check;
  EXPECT_TRUE(Has(check, name(3) + " is damaged at offset")) << check;
  std::smatch totals;
  ASSERT_TRUE(std::regex_search(check, totals, std::regex("Would delete 4 packets \\(([0-9]+) "
                                                          "KBytes\\) and read 6 messages\n")))
      << check;
  const std::string log = Log();
  EXPECT_TRUE(std::regex_search(log, std::regex("MVRA Msgs\\.\\.: 6 *\r\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("MVRA KBytes: " + totals[1].str() + " *\r\n")))
      << log;
}

// Each bundle's lines come in the bundles' order, a bundle left between two
// that are unpacked included, and the packets of a bundle that do not fit
// on the "Unpacked" line follow on lines that name the bundle, never on a
// line that starts with a packet's name.
TEST_F(Unpack, LogTellsEachBundleInTurnAndNamesItOnEveryLine) {
  std::vector<ZipMember> five;
  for (int i = 0; i < 5; ++i) five.push_back({"p" + std::to_string(i), Packet({"m"})});
  Put("0000fff1.mo0", test::MakeZip(five));
  Put("0000fff2.tu0", test::MakeZip({{"a.pkt", Packet({"x"})}, {"d/", "", 0, 040755}}));
  Put("0000fff3.we0", test::MakeZip({{"a.pkt", Packet({"y"})}}));
  int age = 60;
  for (const char* bundle : {"0000fff1.mo0", "0000fff2.tu0", "0000fff3.we0"}) SetAge(bundle, age--);
  EXPECT_EQ(Run(), kExitOk);
  // The refused bundle took a name for its first member before it failed.
  auto name = [&](uint32_t k) { return HexText(UnpackNameBase(platform.now) + k, 8) + ".PKT"; };
  EXPECT_TRUE(Has(Log(), Line(' ', "Unpacked 0000fff1.mo0 " + name(0) + " " + name(1)) +
                             Line(' ', "0000fff1.mo0 also gave " + name(2) + " " + name(3)) +
                             Line(' ', "0000fff1.mo0 also gave " + name(4)) +
                             Line('!', "0000fff2.tu0 not unpacked: \"d/\" is a directory") +
                             Line(' ', "Unpacked 0000fff3.we0 " + name(6))))
      << Log();
}

#ifndef _WIN32
// A run that cannot load the archive library leaves every bundle as it is,
// sorts the packets all the same and ends with 8; the dry run says so and
// ends alike. A run without bundles never loads it.
TEST_F(Unpack, ArchiveLibraryThatCannotBeLoadedLeavesTheBundlesAndEndsWithEight) {
  platform.fail = [](Op op, const std::string&) { return op == Op::kOpenLibrary; };
  Put("0000fff9.PKT", Packet({"loose"}));
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_TRUE(platform.Calls(Op::kOpenLibrary).empty());

  const std::string zip = test::MakeZip({{"a.pkt", Packet({"x"})}});
  Put("0000fff1.mo0", zip);
  Put("0000fff8.PKT", Packet({"second"}));
  {
    test::ScopedChdir here(dir.path());
    EXPECT_EQ(RunProgram(platform, RunMode::kCheck), kExitNoArchiveLibrary);
  }
  EXPECT_TRUE(Has(platform.console, "Unable to load libarchive.so.13: bundles are left for "
                                    "the tosser (Permission denied)\n"))
      << platform.console;
  EXPECT_EQ(Run(), kExitNoArchiveLibrary);
  EXPECT_EQ(ReadFile(inbound() / "0000fff1.mo0"), zip);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"loose", "second"}));
  EXPECT_TRUE(Has(Log(), Line('!', "unable to load libarchive.so.13: bundles are left for the "
                                   "tosser") +
                             Line('!', "reason: Permission denied")))
      << Log();
}
#endif

}  // namespace
}  // namespace mivra
