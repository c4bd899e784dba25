// Whole runs in an inbound that other programs change under the run:
// replaced, special and linked files, routes whose keys collide, listing
// and deleting that fail, memory that runs short. And against what a
// remote link can send and what a stop can leave: files under the names
// the program once kept for itself, forged records, and a run cut at every
// change it makes to the disk (with hard links, on a file system that
// cannot rename without replacing, with the tosser or a setting changed
// before the next run): every message ends up in exactly one place, and no
// file is left under a private name.
#ifndef _WIN32  // FIFOs, links and permission bits are POSIX matters

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

#include "commit/private_dir.h"
#include "commit/record.h"
#include "run/program.h"
#include "sorting/grouping.h"
#include "support/crc32.h"
#include "tests/util/bundle_maker.h"
#include "tests/util/inbound_audit.h"
#include "tests/util/sort_fixture.h"
#include "unpacking/archive_reader.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using tools::BuildPacket;
using tools::MakeHeader;
using tools::MessageWithText;

const tools::Address kFrom{9, 999, 1, 0};
const tools::Address kTo{9, 999, 2, 3};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The texts of all messages in the new packets, in file and message order.
std::vector<std::string> NewTexts(
    const std::map<std::string, tools::ParsedPacket>& packets) {
  std::vector<std::string> texts;
  for (const auto& [name, packet] : packets) {
    for (const std::string& m : packet.messages) {
      texts.push_back(tools::DecodeMessage(m)->text);
    }
  }
  return texts;
}

class HostileInbound : public test::SortFixture {};

// Another program renames a new file over the name while the run reads the
// old one: the new file was never read, so it must neither be taken on the
// strength of the old one's checks nor deleted.
TEST_F(HostileInbound, PacketReplacedWhileItIsReadIsNeitherTrustedNorDeleted) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("old")}));
  WriteFile(dir.path() / "replacement",
            BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("never read")}));
  platform.afterOpenRead = [&](const std::string& path) {
    if (path == "A.PKT") fs::rename(dir.path() / "replacement", inbound() / "A.PKT");
  };
  EXPECT_EQ(Run(), kExitWriteFailed);
  EXPECT_TRUE(NewPackets().empty());
  EXPECT_TRUE(Has(ReadFile(inbound() / "A.PKT"), "never read"));
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA A.PKT was changed during the run\r\n"));
}

// Another program rewrites a packet in place after it was read (the same
// file, the same size, its modification time set back), before its new
// packet is written or between the naming of that packet and the delete.
// Neither bytes nobody checked nor a rewritten file may be taken as read:
// the packet stays with what it now holds, and the new packets hold only
// what was read. Small packets are read into memory, large ones mapped.
TEST_F(HostileInbound, PacketRewrittenInPlaceWithItsTimeSetBackIsNotTrusted) {
  struct Case {
    const char* moment;
    size_t textBytes;
    bool beforeWrite;  // otherwise once its new packet is about to be named
  };
  for (const Case& c : {Case{"small, before the write", 100, true},
                        Case{"mapped, before the write", 400 << 10, true},
                        Case{"small, before the delete", 100, false},
                        Case{"mapped, before the delete", 400 << 10, false}}) {
    SCOPED_TRACE(c.moment);
    for (const std::string& name : Files()) fs::remove(inbound() / name);
    fs::remove(logPath());
    const std::string read = BuildPacket(MakeHeader(kFrom, kTo),
                                         {MessageWithText(std::string(c.textBytes, 'r'))});
    const std::string rewritten = BuildPacket(
        MakeHeader(kFrom, kTo), {MessageWithText(std::string(c.textBytes, 'w'))});
    Put("A.PKT", read);
    bool done = false;
    platform.fail = [&](Op op, const std::string& path) {
      bool moment = c.beforeWrite ? op == Op::kCreateNew
                                  : op == Op::kRename && path.ends_with(".PKT");
      if (moment && !done) {
        test::RewriteInPlace(inbound() / "A.PKT", rewritten);
        done = true;
      }
      return false;
    };
    int code = Run();
    platform.fail = nullptr;
    EXPECT_TRUE(done);
    EXPECT_EQ(ReadFile(inbound() / "A.PKT"), rewritten);
    EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA A.PKT was changed during the run\r\n"))
        << Log();
    std::vector<std::string> texts = NewTexts(NewPackets());
    if (c.beforeWrite) {
      EXPECT_EQ(code, kExitWriteFailed);
      EXPECT_TRUE(texts.empty());
    } else {
      EXPECT_EQ(texts, std::vector<std::string>{std::string(c.textBytes, 'r')});
    }
  }
}

// Once its new packet is named, a consumed packet is deleted; another
// program replaces it (a rename over its name) or removes it at any moment
// of that: before each file operation of the run from then on. A file put
// under the name was never read and must survive, its bytes whole; a
// packet removed by someone else is deleted, without a wait or a word.
TEST_F(HostileInbound, OnlyTheFileThatWasReadIsDeletedAndOneAlreadyGoneCounts) {
  const std::string read = BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("read")});
  const std::string other = BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("never read")});
  for (bool replace : {true, false}) {
    for (int at = 1;; ++at) {
      std::string what = std::string(replace ? "replaced" : "removed") +
                         " before operation " + std::to_string(at) + " after the naming";
      SCOPED_TRACE(what);
      for (const std::string& name : Files()) fs::remove(inbound() / name);
      fs::remove(logPath());
      platform.sleeps = 0;
      Put("A.PKT", read);
      int seen = -1;  // operations since the new packet was named
      bool done = false;
      platform.fail = [&](Op op, const std::string& path) {
        if (seen < 0 && op == Op::kRename && path.ends_with(".PKT") &&
            platform.renameFrom.ends_with(".PKT.tmp")) {
          seen = 0;
        } else if (seen >= 0 && ++seen == at) {
          if (replace) {
            WriteFile(dir.path() / "other", other);
            fs::rename(dir.path() / "other", inbound() / "A.PKT");
          } else {
            fs::remove(inbound() / "A.PKT");
          }
          done = true;
        }
        return false;
      };
      int code = Run();
      platform.fail = nullptr;
      if (!done) break;  // the run was over before
      EXPECT_EQ(code, kExitOk);
      EXPECT_EQ(NewTexts(NewPackets()), std::vector<std::string>{"read"});
      EXPECT_EQ(platform.sleeps, 0);
      int holders = 0;
      for (const std::string& name : Files()) {
        if (ReadFile(inbound() / name) == other) {
          ++holders;
          EXPECT_TRUE(name.ends_with(".PKT")) << name;
        }
      }
      EXPECT_EQ(holders, replace ? 1 : 0);
      if (!replace) {
        EXPECT_FALSE(Has(Log(), "\n! ")) << Log();
      }
      if (HasFailure()) return;
    }
  }
}

// A packet cut short between its open and its read gives what it has no
// longer: it stays, and the log says why.
TEST_F(HostileInbound, PacketCutShortBeforeItIsReadCannotBeRead) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText(std::string(1000, 'a'))}));
  platform.afterOpenRead = [&](const std::string& path) {
    if (path == "A.PKT") fs::resize_file(inbound() / "A.PKT", 100);
  };
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA A.PKT can't be read\r\n"
                         "! 22 Dec 13:45:30 MVRA reason: the file ended before its size said\r\n"))
      << Log();
  EXPECT_EQ(fs::file_size(inbound() / "A.PKT"), 100u);
  EXPECT_TRUE(NewPackets().empty());
}

// A name that is a FIFO by the time it is opened would block an open for
// reading until a writer comes: the run must refuse it at once.
TEST_F(HostileInbound, FifoPutUnderAPacketNameIsRefusedWithoutWaiting) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a")}));
  Put("B.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("b")}));
  platform.fail = [&](Op op, const std::string& path) {
    if (op == Op::kOpenRead && path == "A.PKT") {
      fs::remove(inbound() / "A.PKT");
      EXPECT_EQ(::mkfifo((inbound() / "A.PKT").c_str(), 0644), 0);
    }
    return false;
  };
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA A.PKT can't be opened\r\n"
                         "! 22 Dec 13:45:30 MVRA reason: not a regular file\r\n"));
  EXPECT_TRUE(fs::is_fifo(inbound() / "A.PKT"));
  EXPECT_EQ(NewTexts(NewPackets()), (std::vector<std::string>{"b"}));
}

// A special file that is already special when the directory is read is
// passed over without a word, as directories are.
TEST_F(HostileInbound, FifoFoundInTheListingIsPassedOver) {
  ASSERT_EQ(::mkfifo((inbound() / "F.PKT").c_str(), 0644), 0);
  Put("B.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("b")}));
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_FALSE(Has(Log(), "F.PKT"));
  EXPECT_EQ(NewTexts(NewPackets()), (std::vector<std::string>{"b"}));
}

TEST_F(HostileInbound, OneFileUnderSeveralNamesIsTakenOnce) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("once")}));
  fs::create_hard_link(inbound() / "A.PKT", inbound() / "B.PKT");
  fs::create_symlink("A.PKT", inbound() / "C.PKT");
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(NewTexts(NewPackets()), (std::vector<std::string>{"once"}));
  std::string log = Log();
  EXPECT_TRUE(Has(log, "  22 Dec 13:45:30 MVRA B.PKT is the same file as A.PKT\r\n"));
  EXPECT_TRUE(Has(log, "  22 Dec 13:45:30 MVRA C.PKT is the same file as A.PKT\r\n"));
  EXPECT_FALSE(Has(log, "was changed"));
  EXPECT_FALSE(Has(log, "B.PKT 9:999/1.0"));  // a second name is not read again
  EXPECT_TRUE(Has(log, "Msgs..: 1"));
  // The hard link goes with the file, so the next run does not take the
  // messages again; the symbolic link is left dangling, which no run takes.
  EXPECT_FALSE(fs::exists(inbound() / "A.PKT"));
  EXPECT_FALSE(fs::exists(inbound() / "B.PKT"));
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(NewPackets().size(), 1u);
}

TEST_F(HostileInbound, InboundThatCannotBeListedEndsWithTwo) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a")}));
  platform.fail = [](Op op, const std::string&) { return op == Op::kList; };
  Config("");
  EXPECT_EQ(Run(), kExitNoInbound);
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA unable to list " + inbound().string()));
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA reason: Permission denied\r\n"));
  EXPECT_TRUE(fs::exists(inbound() / "A.PKT"));
}

// Two routes whose keys collide (the second password is made for it) keep
// their own new packets, headers and passwords.
TEST_F(HostileInbound, RoutesWhoseKeysCollideAreNotMerged) {
  PacketHeader a = MakeHeader(kFrom, kTo);
  PacketHeader b = MakeHeader({9, 999, 5, 0}, kTo);
  const uint8_t forged[8] = {'A', 'A', 'A', 'A', 0x88, 0xcb, 0x9e, 'J'};
  std::copy(std::begin(forged), std::end(forged), b.password.begin());
  ASSERT_EQ(GroupKey(a), GroupKey(b));
  Put("A.PKT", BuildPacket(a, {MessageWithText("from 1")}));
  Put("B.PKT", BuildPacket(b, {MessageWithText("from 5")}));
  EXPECT_EQ(Run(), kExitOk);
  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 2u);
  for (const auto& [name, packet] : packets) {
    ASSERT_EQ(packet.messages.size(), 1u) << name;
    std::string text = tools::DecodeMessage(packet.messages[0])->text;
    EXPECT_EQ(text, packet.header.origNode == 1 ? "from 1" : "from 5") << name;
    EXPECT_EQ(packet.header.password, packet.header.origNode == 1 ? a.password : b.password);
  }
}

TEST_F(HostileInbound, NewPacketTakesTheMostRestrictivePermissionsOfItsInputs) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a")}));
  Put("B.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("b")}));
  fs::permissions(inbound() / "A.PKT", fs::perms::owner_read | fs::perms::owner_write);
  Put("C.PKT", BuildPacket(MakeHeader({9, 999, 7, 0}, kTo), {MessageWithText("c")}));
  fs::permissions(inbound() / "C.PKT", fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read);
  ::mode_t old = ::umask(0);
  int code = Run();
  ::umask(old);
  ASSERT_EQ(code, kExitOk);
  std::map<uint16_t, fs::perms> modes;
  for (const auto& [name, packet] : NewPackets()) {
    modes[packet.header.origNode] = fs::status(inbound() / name).permissions();
  }
  EXPECT_EQ(modes[1], fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(modes[7], fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// With memory for only some of the packets, a run takes what fits and
// leaves the rest, with one line each, for the next run; no packet is
// called too large that is not.
TEST_F(HostileInbound, PacketsBeyondTheMemoryBudgetWaitForTheNextRun) {
  const std::string body(10000, 'x');
  for (char c : std::string("ABCDEF")) {
    Put(std::string(1, c) + ".PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText(body)}));
  }
  platform.freeMemory = 70000;  // half of it holds three bodies
  EXPECT_EQ(Run(), kExitOk);
  std::string log = Log();
  EXPECT_FALSE(Has(log, "too large"));
  EXPECT_TRUE(Has(log, "! 22 Dec 13:45:30 MVRA D.PKT left for the next run: memory is short\r\n"));
  EXPECT_EQ(NewTexts(NewPackets()).size(), 3u);
  EXPECT_EQ(Files().size(), 4u);  // D, E, F and the new packet
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(NewTexts(NewPackets()).size(), 6u);
  EXPECT_EQ(Files().size(), 2u);
}

// A packet left for memory must not wait for ever while newer packets with
// earlier names keep arriving: when not all fit, the oldest are taken.
TEST_F(HostileInbound, APacketLeftForMemoryGoesBeforeNewerOnes) {
  const auto now = fs::file_time_type::clock::now();
  auto put = [&](const std::string& name, size_t size, int hoursAgo) {
    Put(name, BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText(std::string(size, name[0]))}));
    fs::last_write_time(inbound() / name, now - std::chrono::hours(hoursAgo));
  };
  platform.freeMemory = 70000;  // half of it holds 30000 bytes of bodies, not 40000
  put("Z.PKT", 20000, 9);
  put("A.PKT", 10000, 8);
  put("B.PKT", 10000, 7);
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_FALSE(fs::exists(inbound() / "Z.PKT"));
  EXPECT_FALSE(fs::exists(inbound() / "A.PKT"));
  EXPECT_TRUE(Has(Log(), "B.PKT left for the next run: memory is short\r\n"));
  // The messages of the packets taken keep the order of their names.
  std::vector<std::string> texts = NewTexts(NewPackets());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0][0], 'A');
  EXPECT_EQ(texts[1][0], 'Z');

  // Newer packets with earlier names: the one left is taken first.
  for (const auto& [name, packet] : NewPackets()) fs::remove(inbound() / name);
  put("A2.PKT", 20000, 1);
  put("A3.PKT", 20000, 1);
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_FALSE(fs::exists(inbound() / "B.PKT"));
  EXPECT_TRUE(fs::exists(inbound() / "A3.PKT"));
}

// Where the listing of an inbound full of other files leaves no room for
// any packet, one line says why, and the packets stay for the tosser.
TEST_F(HostileInbound, WhenMemoryIsShortForEveryPacketOneLineSaysWhy) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a")}));
  Put("B.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("b")}));
  for (int i = 0; i < 1000; ++i) WriteFile(inbound() / ("a-file-of-another-program." + std::to_string(i)), "");
  platform.freeMemory = 100000;
  EXPECT_EQ(Run(), kExitOk);
  std::string log = Log();
  EXPECT_TRUE(Has(log, "A.PKT left for the next run: memory is short"));
  EXPECT_TRUE(Has(log, "! 22 Dec 13:45:30 MVRA no packet taken: memory is short ("));
  EXPECT_TRUE(Has(platform.console, " bytes for the listing of the inbound, SysMemAvail: 100000)\n"))
      << platform.console;
  EXPECT_TRUE(NewPackets().empty());
  EXPECT_TRUE(fs::exists(inbound() / "B.PKT"));
  // With room for the listing, the same inbound is sorted.
  platform.freeMemory = 1000000;
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(NewTexts(NewPackets()).size(), 2u);
}

TEST_F(HostileInbound, AddressSpaceLimitCountsLikeFreeMemory) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText(std::string(10000, 'a'))}));
  Put("B.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText(std::string(10000, 'b'))}));
  platform.addressSpaceRoom = 30000;
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_TRUE(Has(Log(), "B.PKT left for the next run"));
  EXPECT_TRUE(fs::exists(inbound() / "B.PKT"));
  EXPECT_FALSE(fs::exists(inbound() / "A.PKT"));
}

// The operations that change what is on the disk: a cut before any one of
// them is a power cut or a kill there.
bool ChangesTheDisk(Op op) {
  switch (op) {
    case Op::kCreateNew: case Op::kWrite: case Op::kSync: case Op::kRename:
    case Op::kSyncDir: case Op::kSyncFs: case Op::kUnlink: case Op::kMakeDir:
    case Op::kRemoveDir:
      return true;
    default:
      return false;
  }
}

class HostileLinks : public test::SortFixture {
 protected:
  void Fresh(const test::Inbound& mail) {
    for (const auto& entry : fs::directory_iterator(inbound())) fs::remove_all(entry.path());
    test::PutInbound(mail, inbound());
    fs::remove(logPath());
    platform.fail = nullptr;
    platform.cut = false;
  }

  // The file's identity as a record of the program stores it.
  static void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  static void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  static void PutText(std::string& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
  }
  void PutStatOf(std::string& out, const fs::path& path) {
    FileStat st = *platform.Stat(path.string());
    for (uint64_t v : {st.device, st.file, static_cast<uint64_t>(st.size),
                       static_cast<uint64_t>(st.mtimeNs), static_cast<uint64_t>(st.changeNs)}) {
      PutU64(out, v);
    }
  }
};

// A link sends files under every name an earlier version kept for itself,
// a damaged journal with its hundred set-aside names among them, and a
// file under the private directory's first name: none of it is the
// program's, none of it is touched, and none of it stands in the way.
TEST_F(HostileLinks, PlantedPrivateNamesAreNobodysAndBlockNothing) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a")}));
  Put("B.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("b")}));
  std::vector<std::string> planted = {"MIVRA-00000000.DEL", "MIVRA-00000001.DEL", "MIVRA.JNL",
                                      "MIVRA.JNL.tmp", "MIVRA.UNJ", "MIVRA.UJ~",
                                      "MIVRA-00000000.WRK", "MIVRA-00000000.BAD", "record",
                                      "91da4c12.PKT.tmp", "in.0000fff1.mo0", "MIVRA.JNL.BAD"};
  for (int i = 1; i < 100; ++i) planted.push_back("MIVRA.JNL.BAD" + std::to_string(i));
  // More of the private directory's names than a run looks at one by one.
  for (uint32_t i = 1; i < kPrivateDirs + 4; ++i) planted.push_back(PrivateDirName(i));
  for (const std::string& name : planted) Put(name, "planted " + name);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Run(), kExitOk) << Log();
    auto packets = NewPackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets.begin()->second.messages.size(), 2u);
    EXPECT_FALSE(fs::exists(inbound() / "A.PKT"));
    EXPECT_FALSE(Has(Log(), "\n! ")) << Log();
    for (const std::string& name : planted) {
      EXPECT_EQ(ReadFile(inbound() / name), "planted " + name) << name;
    }
    EXPECT_EQ(Files().size(), planted.size() + 1);
  }
}

// A run that found the first names of the private directory taken by
// files made its directory further on and was stopped with an input moved
// aside: the next run finds it there and puts the input back before it
// sorts.
TEST_F(HostileLinks, StoppedRunBeyondThePlantedNamesIsFinished) {
  for (uint32_t i = 0; i < kPrivateDirs; ++i) Put(PrivateDirName(i), "planted");
  fs::path stopped = inbound() / PrivateDirName(kPrivateDirs);
  fs::create_directory(stopped);
  WriteFile(stopped / AsideName("A.PKT"), BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a")}));
  EXPECT_EQ(Run(), kExitOk) << Log();
  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets.begin()->second.messages.size(), 1u);
  EXPECT_FALSE(fs::exists(stopped));
  EXPECT_EQ(Files().size(), kPrivateDirs + 1);
}

// A journal in the format earlier versions kept in the inbound, forged by
// a link with a valid check and the right identities, naming a file
// outside the inbound and another link's unread packet: nothing obeys it.
TEST_F(HostileLinks, ForgedJournalInTheInboundIsNotObeyed) {
  WriteFile(dir.path() / "outside.PKT", "not the inbound's");
  Put("C.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("c")}));
  std::string body;
  PutU32(body, 1);  // one input: outside the inbound, "deleted" as hidden.txt
  PutText(body, "../outside.PKT");
  PutText(body, "hidden.txt");
  PutStatOf(body, dir.path() / "outside.PKT");
  PutU32(body, 1);  // one output: the unread packet, "already named"
  PutText(body, "C.PKT");
  PutStatOf(body, inbound() / "C.PKT");
  PutU32(body, 1);
  PutU32(body, 0);
  std::string journal = "MVRAJNL\x1a";
  PutU32(journal, 1);
  PutU32(journal, static_cast<uint32_t>(body.size()));
  PutU32(journal, Crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  Put("MIVRA.JNL", journal + body);
  EXPECT_EQ(Run(), kExitOk) << Log();
  EXPECT_EQ(ReadFile(dir.path() / "outside.PKT"), "not the inbound's");
  EXPECT_FALSE(fs::exists(inbound() / "hidden.txt"));
  EXPECT_EQ(NewPackets().size(), 1u);  // C.PKT sorted as any packet
  EXPECT_FALSE(fs::exists(inbound() / "C.PKT"));
}

// A record in the private directory (where only a local user could put
// one) naming a file outside the inbound is refused whole: its directory
// is set aside, the run takes nothing, and the next one sorts.
TEST_F(HostileLinks, RecordNamingAPathIsRefusedWhole) {
  WriteFile(dir.path() / "outside.PKT", "not the inbound's");
  Put("C.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("c")}));
  fs::create_directory(inbound() / PrivateDirName(0));
  CommitRecord record;
  record.inputs = {{{"../outside.PKT"}, *platform.Stat((dir.path() / "outside.PKT").string())}};
  record.outputs = {{"0000000c.PKT", *platform.Stat((inbound() / "C.PKT").string()), {0}}};
  WriteFile(inbound() / PrivateDirName(0) / kRecordName, EncodeRecord(record));
  EXPECT_EQ(Run(), kExitWriteFailed);
  EXPECT_TRUE(Has(Log(), "MIVRA-00000000.WRK/record can't be trusted (it holds\r\n")) << Log();
  EXPECT_EQ(ReadFile(dir.path() / "outside.PKT"), "not the inbound's");
  EXPECT_TRUE(fs::exists(inbound() / "C.PKT"));
  EXPECT_TRUE(fs::is_directory(inbound() / "MIVRA-00000000.BAD"));
  EXPECT_EQ(Run(), kExitOk) << Log();
  EXPECT_FALSE(fs::exists(inbound() / "C.PKT"));
}

// A record of another version is never set aside while the run goes on to
// take inputs whose messages may already be in named packets.
TEST_F(HostileLinks, RecordOfAnotherVersionStopsTheRun) {
  Put("C.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("c")}));
  fs::create_directory(inbound() / PrivateDirName(0));
  CommitRecord record;
  record.inputs = {{{"C.PKT"}, *platform.Stat((inbound() / "C.PKT").string())}};
  std::string bytes = EncodeRecord(record);
  bytes[8] = 7;  // the version
  WriteFile(inbound() / PrivateDirName(0) / kRecordName, bytes);
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Run(), kExitWriteFailed);
    EXPECT_TRUE(fs::exists(inbound() / "C.PKT"));
    EXPECT_TRUE(NewPackets().empty());
  }
  EXPECT_TRUE(Has(Log(), "MIVRA-00000000.WRK/record can't be read (it was written\r\n")) << Log();
}

struct CutCase {
  const char* name;
  bool hardLink = false;      // one input has a second name
  bool renameByLink = false;  // the file system cannot rename without replacing
  bool tossBetween = false;   // the tosser takes every new packet before the rerun
  bool bundles = false;       // the inbound holds bundles, unpacked with UNPACK
};

// A run cut before each change it makes to the disk, then run again: every
// message of the inbound exactly once, nothing under a private name.
class CutAnywhere : public HostileLinks, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutAnywhere, EveryMessageExactlyOnce) {
  const CutCase c = GetParam();
  if (c.bundles && !CanReadArchives()) GTEST_SKIP() << "this build cannot unpack";
  test::Inbound mail = test::MakeInbound(3, 9, 48 << 10, 17);
  test::Inbound put = mail;
  if (c.bundles) {
    // Three bundles of three packets each.
    put.files.clear();
    for (size_t b = 0; b < 3; ++b) {
      std::vector<test::ZipMember> members;
      for (size_t i = b * 3; i < b * 3 + 3; ++i) {
        members.push_back({mail.files[i].name, mail.files[i].bytes});
      }
      put.files.push_back({"0000fff" + std::to_string(b + 1) + ".mo0", test::MakeZip(members), 0});
    }
  }
  auto fresh = [&] {
    Fresh(put);
    if (c.hardLink) {
      fs::create_hard_link(inbound() / mail.files[0].name, inbound() / "zz-link.PKT");
    }
    Config(c.bundles ? "UNPACK\n" : "");
    platform.renameByLink = c.renameByLink;
  };
  fresh();
  int changes = 0;
  platform.fail = [&](Op op, const std::string&) {
    changes += ChangesTheDisk(op) ? 1 : 0;
    return false;
  };
  ASSERT_EQ(Run(), kExitOk) << Log();
  int lost = 0, twice = 0, left = 0;
  for (int at = 1; at <= changes; ++at) {
    const std::string where = "cut before change " + std::to_string(at);
    fresh();
    int seen = 0;
    platform.fail = [&](Op op, const std::string&) {
      if (ChangesTheDisk(op) && ++seen == at) platform.cut = true;
      return false;
    };
    Run();
    platform.fail = nullptr;
    platform.cut = false;
    std::vector<std::pair<fs::path, std::string>> tossed;
    if (c.tossBetween) {
      for (const auto& [name, packet] : NewPackets()) {
        tossed.emplace_back(inbound() / name, ReadFile(inbound() / name));
        fs::remove(inbound() / name);
      }
    }
    // Whatever the settings of the next run: here without UNPACK, then with.
    if (c.bundles) Config("");
    EXPECT_EQ(Run(), kExitOk) << where << "\n" << Log();
    if (c.bundles) {
      Config("UNPACK\n");
      EXPECT_EQ(Run(), kExitOk) << where << "\n" << Log();
    }
    for (const auto& [path, bytes] : tossed) WriteFile(path.string() + ".tossed.PKT", bytes);
    test::Audit audit = test::AuditDirectory(inbound(), mail);
    EXPECT_TRUE(audit.Sound()) << where << ": " << audit.Summary();
    EXPECT_EQ(audit.oldPackets, 0) << where << ": " << audit.Summary();
    EXPECT_EQ(audit.repeated, 0) << where << ": " << audit.Summary() << "\n" << Log();
    EXPECT_EQ(audit.tempFiles + audit.journalFiles, 0) << where << ": " << audit.Summary();
    EXPECT_FALSE(fs::exists(inbound() / "zz-link.PKT")) << where;
    lost += audit.missing;
    twice += audit.repeated;
    left += audit.tempFiles + audit.journalFiles;
    if (HasFailure()) break;
  }
  std::cout << "[ figures  ] " << c.name << ": cut before each of " << changes
            << " changes; messages lost: " << lost << ", twice: " << twice
            << ", files left under private names: " << left << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    HostileLinks, CutAnywhere,
    ::testing::Values(CutCase{"plain"}, CutCase{"hard link", true},
                      CutCase{"rename by link", false, true},
                      CutCase{"hard link, rename by link", true, true},
                      CutCase{"tossed before the rerun", false, false, true},
                      CutCase{"bundles, UNPACK off for the rerun", false, false, false, true},
                      CutCase{"bundles, rename by link", false, true, false, true}),
    [](const ::testing::TestParamInfo<CutCase>& p) {
      std::string name;
      for (char ch : std::string(p.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      }
      return name;
    });

// On a file system that refuses every change (read-only, or no right to
// it), finishing a stopped run ends at the first refusal with its reason:
// no retries, no waits, however many inputs.
TEST_F(HostileLinks, RecoveryOnAReadOnlyInboundEndsAtOnce) {
  test::Inbound mail = test::MakeInbound(2, 20, 40 << 10, 5);
  Fresh(mail);
  Config("");
  // Cut at the first delete: every packet named, every input still there.
  platform.fail = [&](Op op, const std::string& path) {
    if (op == Op::kRename && fs::path(path).filename().string().starts_with("in.")) {
      platform.cut = true;
    }
    return false;
  };
  Run();
  platform.cut = false;
  platform.fail = [](Op op, const std::string&) {
    return op == Op::kRename || op == Op::kUnlink || op == Op::kMakeDir || op == Op::kCreateNew;
  };
  platform.injectedCode = EROFS;
  platform.sleeps = 0;
  EXPECT_EQ(Run(), kExitWriteFailed);
  EXPECT_EQ(platform.sleeps, 0);
  EXPECT_TRUE(Has(Log(), "reason: Read-only file system\r\n")) << Log();
  platform.fail = nullptr;
  platform.injectedCode = 0;
  EXPECT_EQ(Run(), kExitOk) << Log();
  test::Audit audit = test::AuditDirectory(inbound(), mail);
  EXPECT_TRUE(audit.Sound()) << audit.Summary();
  EXPECT_EQ(audit.repeated + audit.oldPackets + audit.journalFiles, 0) << audit.Summary();
}

// A bundle that can be read but not removed (a sticky inbound, the bundle
// of another user) is left with its reason before anything of it is made,
// and every other bundle is unpacked, on this run and the next.
TEST_F(HostileLinks, BundleThatCannotBeRemovedHoldsBackNoOther) {
  if (!CanReadArchives()) GTEST_SKIP() << "this build cannot unpack";
  auto packet = [](const std::string& text) {
    return BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText(text)});
  };
  Put("0000fff1.mo0", test::MakeZip({{"a.pkt", packet("stuck")}}));
  Put("0000fff2.mo0", test::MakeZip({{"b.pkt", packet("free")}}));
  Config("UNPACK\n");
  platform.injectedCode = EPERM;
  platform.fail = [](Op op, const std::string& path) {
    return op == Op::kRename && path.ends_with("/in.0000fff1.mo0");
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    fs::remove(logPath());
    EXPECT_EQ(Run(), kExitNotDeleted);
    EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA 0000fff1.mo0 not unpacked: it can't be deleted\r\n"
                           "! 22 Dec 13:45:30 MVRA reason: Operation not permitted\r\n"))
        << Log();
    EXPECT_TRUE(fs::exists(inbound() / "0000fff1.mo0"));
    EXPECT_FALSE(fs::exists(inbound() / "0000fff2.mo0"));
    std::vector<std::string> texts;
    for (const auto& [name, p] : NewPackets()) {
      for (const std::string& m : p.messages) texts.push_back(tools::DecodeMessage(m)->text);
    }
    EXPECT_EQ(texts, std::vector<std::string>{"free"});
  }
}

}  // namespace
}  // namespace mivra

#endif  // !_WIN32
