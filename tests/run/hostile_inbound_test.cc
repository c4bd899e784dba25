// Whole runs in an inbound that other programs change under the run:
// replaced, special and linked files, routes whose keys collide, listing
// and deleting that fail, memory that runs short.
#ifndef _WIN32  // FIFOs, links and permission bits are POSIX matters

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "run/program.h"
#include "sorting/grouping.h"
#include "tests/util/sort_fixture.h"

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

}  // namespace
}  // namespace mivra

#endif  // !_WIN32
