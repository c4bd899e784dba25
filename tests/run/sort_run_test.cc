// Whole runs over real inbound directories: merging, ordering, what stays
// and what goes.
#include <gtest/gtest.h>

#include "run/program.h"
#include "tests/util/sort_fixture.h"

namespace mivra {
namespace {

using tools::BuildPacket;
using tools::BuildPacketRaw;
using tools::EncodeMessage;
using tools::MakeHeader;
using tools::Message;
using tools::MessageWithText;

// The only two addresses used here; swapping them as sender and receiver is how a test makes a
// second key, and the log prints them as 9:999/1.0 and 9:999/2.3.
const tools::Address kFrom{9, 999, 1, 0};
const tools::Address kTo{9, 999, 2, 3};

// A plain substring search, so joining several log lines into one string checks that they appear
// together and in that order.
bool Has(const std::string& log, const std::string& line) {
  return log.find(line) != std::string::npos;
}

class SortRun : public test::SortFixture {};

// Same sender, receiver and password, so both packets fall under one key and are merged into a
// single new packet.
TEST_F(SortRun, MergesPacketsOfOneKeyAreaByArea) {
  PacketHeader first = MakeHeader(kFrom, kTo);
  // The two headers differ in product code and day, yet they still merge, so neither field is part
  // of the key; the product code also shows which header the merged packet keeps.
  first.productCodeLow = 0x11;
  PacketHeader second = MakeHeader(kFrom, kTo);
  second.productCodeLow = 0x22;
  second.day = 3;
  // The extensions ".PKT" and ".pkt" are both taken, and "ECHO" and "echo" are the same area.
  Put("0000000A.PKT", BuildPacket(first, {MessageWithText("AREA:ECHO\ra1"), MessageWithText("net a"),
                                          MessageWithText("AREA:echo\ra2")}));
  Put("0000000b.pkt", BuildPacket(second, {MessageWithText("AREA:ECHO\rb1"), MessageWithText("net b")}));
  ASSERT_EQ(Run(), kExitOk);

  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets.begin()->first, "91da4c12.PKT");
  const tools::ParsedPacket& p = packets.begin()->second;
  EXPECT_TRUE(p.terminated);
  EXPECT_EQ(p.header.productCodeLow, 0x11);  // the header of the first one found
  std::vector<std::string> texts;
  for (const std::string& m : p.messages) texts.push_back(tools::DecodeMessage(m)->text);
  // Messages without an AREA line come first, then each area's messages in the order they were
  // read: a1 and a2 from the first file, then b1.
  EXPECT_EQ(texts, (std::vector<std::string>{"net a", "net b", "AREA:ECHO\ra1",
                                             "AREA:echo\ra2", "AREA:ECHO\rb1"}));
  // Only the new packet is left, so both inputs were deleted after it was written.
  EXPECT_EQ(Files(), (std::vector<std::string>{"91da4c12.PKT"}));

  std::string log = Log();
  // One line for each input, in the order it was found, then one line for the packet created.
  EXPECT_TRUE(Has(log, "  22 Dec 13:45:30 MVRA 0000000A.PKT 9:999/1.0 --> 9:999/2.3\r\n"
                       "  22 Dec 13:45:30 MVRA 0000000b.pkt 9:999/1.0 --> 9:999/2.3\r\n"
                       "  22 Dec 13:45:30 MVRA Creating 91da4c12.PKT 9:999/1.0 --> 9:999/2.3\r\n"));
  EXPECT_TRUE(Has(log, "MVRA Msgs..: 5\r\n"));
}

// One packet whose areas are out of order, so the new packet's order shows how areas are sorted.
TEST_F(SortRun, AreaOrderAndKeysDifferingOnlyInCase) {
  std::vector<Message> messages;
  for (const char* text : {"AREA:ECHO.LOCAL\r", "AREA:0ECHO\r", "AREA:echo\r1",
                           "netmail", "AREA:!NEWS\r", "AREA:Echo\r2",
                           "AREA:*NETMAIL\r"}) {
    messages.push_back(MessageWithText(text));
  }
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), messages));
  ASSERT_EQ(Run(), kExitOk);
  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 1u);
  std::vector<std::string> texts;
  for (const std::string& m : packets.begin()->second.messages) {
    texts.push_back(tools::DecodeMessage(m)->text);
  }
  // "!NEWS" sorts before netmail and "*NETMAIL" after it, so a star area counts as an area and not
  // as netmail; "echo" and "Echo" stay together in input order; "ECHO.LOCAL" follows the shorter
  // "ECHO" it begins with.
  EXPECT_EQ(texts, (std::vector<std::string>{"AREA:!NEWS\r", "netmail", "AREA:*NETMAIL\r",
                                             "AREA:0ECHO\r", "AREA:echo\r1", "AREA:Echo\r2",
                                             "AREA:ECHO.LOCAL\r"}));
}

// Files 1 and 4 share a key; 2 differs only in the case of its password and 3 has sender and
// receiver swapped, so three keys hold four messages, and every input is deleted.
TEST_F(SortRun, KeysSplitBySenderReceiverAndPasswordCase) {
  Put("1.PKT", BuildPacket(MakeHeader(kFrom, kTo, "PW"), {MessageWithText("a")}));
  Put("2.PKT", BuildPacket(MakeHeader(kFrom, kTo, "pw"), {MessageWithText("b")}));
  Put("3.PKT", BuildPacket(MakeHeader(kTo, kFrom, "PW"), {MessageWithText("c")}));
  Put("4.PKT", BuildPacket(MakeHeader(kFrom, kTo, "PW"), {MessageWithText("d")}));
  ASSERT_EQ(Run(), kExitOk);
  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 3u);
  size_t total = 0;
  for (auto& [name, p] : packets) total += p.messages.size();
  EXPECT_EQ(total, 4u);
  EXPECT_EQ(Files().size(), 3u);
}

// No messages: the 58-byte header plus the 2-byte terminator gives 60 bytes, and even this packet
// is turned into a new one.
TEST_F(SortRun, PacketWithOnlyTheTerminatorGivesSixtyBytes) {
  Put("EMPTY.PKT", BuildPacket(MakeHeader(kFrom, kTo), {}));
  ASSERT_EQ(Run(), kExitOk);
  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(test::ReadFile(inbound() / packets.begin()->first).size(), 60u);
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(SortRun, RejectedPacketsStayAndAreReportedEveryRun) {
  PacketHeader type1 = MakeHeader(kFrom, kTo);
  // Packet type 1 and zeroed capability words give the two kinds of rejected header.
  type1.packetType = 1;
  PacketHeader noCapability = MakeHeader(kFrom, kTo);
  noCapability.capabilityWord = 0;
  noCapability.capabilityWordCopy = 0;
  Put("T1.PKT", BuildPacket(type1, {MessageWithText("x")}));
  Put("T2.PKT", BuildPacket(noCapability, {MessageWithText("x")}));
  Put("GOOD.pkt", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("x")}));
  ASSERT_EQ(Run(), kExitOk);
  auto firstNew = NewPackets();
  ASSERT_EQ(firstNew.size(), 1u);
  const std::string newName = firstNew.begin()->first;

  // The second run sees the first run's new packet in the inbound and reports it as already
  // handled; it is neither read again nor renamed.
  platform.now.millisecond = 500;  // another name for anything new
  ASSERT_EQ(Run(), kExitOk);
  std::string log = Log();
  for (const char* line : {"MVRA T1.PKT is no Type 2-Packet!\r\n",
                           "MVRA T2.PKT is no Type 2+-packet!\r\n"}) {
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    // Log() holds both runs, so a second find after the first match shows that each rejection was
    // logged on both runs.
    EXPECT_NE(log.find(line, at + 1), std::string::npos) << line;  // twice
  }
  EXPECT_TRUE(Has(log, "MVRA " + newName + " already handled\r\n"));
  // After the second run only the first new packet and the two rejected inputs remain.
  EXPECT_EQ(Files(), (std::vector<std::string>{newName, "T1.PKT", "T2.PKT"}));
}

TEST_F(SortRun, TooLargeForMemoryStaysWithThreeLines) {
  // 200 bytes of free memory is less than the size of this packet, which holds a 100-byte text
  // alone.
  platform.freeMemory = 200;
  std::string big = BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText(std::string(100, 'x'))});
  Put("BIG.PKT", big);
  ASSERT_EQ(Run(), kExitOk);
  // A leading "!" marks an error line, and two spaces an ordinary one; the size and memory figures
  // go on a line of their own.
  EXPECT_TRUE(Has(Log(),
                  "  22 Dec 13:45:30 MVRA BIG.PKT 9:999/1.0 --> 9:999/2.3\r\n"
                  "! 22 Dec 13:45:30 MVRA BIG.PKT too large to be processed\r\n"
                  "! 22 Dec 13:45:30 MVRA Filesize: " + std::to_string(big.size()) +
                      " SysMemAvail: 200\r\n"))
      << Log();
  EXPECT_EQ(Files(), (std::vector<std::string>{"BIG.PKT"}));
}

TEST_F(SortRun, ThirtyMebibytesIsTheLimit) {
  // The two zero bytes are the terminator that BuildPacketRaw leaves to its caller.
  std::string body = EncodeMessage(MessageWithText("x")) + std::string(2, '\0');
  std::string exact = BuildPacketRaw(MakeHeader(kFrom, kTo), body);
  // 31457280 is 30 × 1024 × 1024: EXACT.PKT is exactly at the limit and is taken, and OVER.PKT,
  // one byte longer, is left.
  exact.resize(31457280, 'J');  // bytes after the terminator are ignored
  Put("EXACT.PKT", exact);
  Put("OVER.PKT", exact + "J");
  ASSERT_EQ(Run(), kExitOk);
  EXPECT_TRUE(Has(Log(), "OVER.PKT too large to be processed"));
  EXPECT_FALSE(Has(Log(), "EXACT.PKT too large"));
  EXPECT_TRUE(Has(Log(), "MVRA KBytes: 30719\r\n")) << Log();
  // EXACT.PKT was merged and deleted, and nothing else was written.
  EXPECT_EQ(Files().size(), 2u);  // the new packet and OVER.PKT
  EXPECT_TRUE(std::filesystem::exists(inbound() / "OVER.PKT"));
}

TEST_F(SortRun, EntriesThatAreNotPacketsStayInPlace) {
  std::string good = BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("kept message")});
  std::string header = tools::HeaderBytes(MakeHeader(kFrom, kTo));
  // A directory with a packet's name is skipped without a log line.
  std::filesystem::create_directory(inbound() / "X.PKT");
  Put("EMPTY0.PKT", "");
  Put("SHORT1.PKT", "x");
  // 57 bytes is one short of the 58-byte header; files of 0 and 1 byte fail the same check.
  Put("SHORT57.PKT", header.substr(0, 57));
  Put("LOCKED.PKT", good);
  Put("GOOD.PKT", good);
  // Opening LOCKED.PKT fails even though its bytes are the same as GOOD.PKT's, so only GOOD.PKT is
  // taken.
  platform.fail = [](Op op, const std::string& path) {
    return op == Op::kOpenRead && path == "LOCKED.PKT";
  };
  ASSERT_EQ(Run(), kExitOk);
  std::string log = Log();
  EXPECT_TRUE(Has(log, "! 22 Dec 13:45:30 MVRA EMPTY0.PKT is too short to be a packet\r\n"));
  EXPECT_TRUE(Has(log, "MVRA SHORT1.PKT is too short to be a packet\r\n"));
  EXPECT_TRUE(Has(log, "MVRA SHORT57.PKT is too short to be a packet\r\n"));
  EXPECT_TRUE(Has(log, "! 22 Dec 13:45:30 MVRA LOCKED.PKT can't be opened\r\n"));
  EXPECT_FALSE(Has(log, "X.PKT"));
  EXPECT_TRUE(Has(log, "MVRA Msgs..: 1"));
  for (const char* name : {"X.PKT", "EMPTY0.PKT", "SHORT1.PKT", "SHORT57.PKT", "LOCKED.PKT"}) {
    EXPECT_TRUE(std::filesystem::exists(inbound() / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(inbound() / "GOOD.PKT"));
}

TEST_F(SortRun, DamagedPacketsStayAndFileNothing) {
  PacketHeader h = MakeHeader(kFrom, kTo);
  std::string one = EncodeMessage(MessageWithText("AREA:DAMAGED\rfirst"));
  struct Case {
    const char* name;
    std::string body;
    size_t offset;
  };
  // Each offset is where the first bad item starts: 58 right after the header, or the start of the
  // item after a whole message; "\x03\x00" takes the place of a message where one would start, and
  // CUT's second message ends 3 bytes short.
  const Case cases[] = {
      {"HEADONLY.PKT", "", 58},
      {"ODD.PKT", std::string(1, '\0'), 58},
      {"NOTERM.PKT", one, 58 + one.size()},
      {"TYPE3.PKT", one + std::string("\x03\x00", 2) + one, 58 + one.size()},
      {"CUT.PKT", one + one.substr(0, one.size() - 3), 58 + one.size()},
  };
  // Each damaged case is built raw, so no terminator is added.
  for (const Case& c : cases) Put(c.name, BuildPacketRaw(h, c.body));
  Put("GOOD.PKT", BuildPacket(h, {MessageWithText("AREA:FINE\rok")}));
  ASSERT_EQ(Run(), kExitOk);
  std::string log = Log();
  for (const Case& c : cases) {
    EXPECT_TRUE(Has(log, std::string("  22 Dec 13:45:30 MVRA ") + c.name +
                             " 9:999/1.0 --> 9:999/2.3\r\n! 22 Dec 13:45:30 MVRA " +
                             c.name + " is damaged at offset " +
                             std::to_string(c.offset) + "\r\n"))
        << c.name;
    EXPECT_TRUE(std::filesystem::exists(inbound() / c.name)) << c.name;
  }
  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 1u);
  // None of the whole messages that come before the damage reaches the new packet.
  EXPECT_EQ(packets.begin()->second.messages.size(), 1u);
  EXPECT_TRUE(Has(log, "MVRA Msgs..: 1"));
}

// Small packets are read whole into memory that the taken ones keep for
// the run; one that is left in place gives its room to the next. Whatever
// is left between them, the packets taken keep their bytes.
TEST_F(SortRun, SmallPacketsLeftInPlaceLeaveTheTakenOnesWhole) {
  PacketHeader h = MakeHeader(kFrom, kTo);
  PacketHeader type1 = MakeHeader(kFrom, kTo);
  type1.packetType = 1;
  const std::string one = EncodeMessage(MessageWithText("AREA:CUT\rlost"));
  // 3000 bytes make A and D much larger than the packets read after them, so bytes of a later
  // packet landing in A's memory would show in A's text.
  const std::string longer(3000, 'x');
  Put("A.PKT", BuildPacket(h, {MessageWithText("AREA:ECHO\rfirst " + longer)}));
  // Cut short, so B is reported damaged and left in place.
  Put("B.PKT", BuildPacketRaw(h, one + one.substr(0, one.size() - 3)));  // damaged
  Put("C.PKT", BuildPacket(h, {MessageWithText("AREA:ECHO\rsecond")}));
  Put("D.PKT", BuildPacket(type1, {MessageWithText("AREA:ECHO\r" + longer)}));  // header
  // A 72-character subject is overlong, so E stays as well.
  Put("E.PKT", BuildPacket(h, {MessageWithText("AREA:ECHO\rlong", std::string(72, 's'))}));
  Put("F.PKT", BuildPacket(h, {MessageWithText("AREA:ECHO\rthird")}));
  ASSERT_EQ(Run(), kExitOk);

  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 1u);
  std::vector<std::string> texts;
  for (const std::string& m : packets.begin()->second.messages) {
    texts.push_back(tools::DecodeMessage(m)->text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"AREA:ECHO\rfirst " + longer, "AREA:ECHO\rsecond",
                                             "AREA:ECHO\rthird"}));
  for (const char* name : {"B.PKT", "D.PKT", "E.PKT"}) {
    EXPECT_TRUE(std::filesystem::exists(inbound() / name)) << name;
  }
}

TEST_F(SortRun, PacketsWithAnOverlongNameOrSubjectStayAsTheyAre) {
  PacketHeader h = MakeHeader(kFrom, kTo);
  Message good = MessageWithText("AREA:FINE\rok");
  Message longSubject = MessageWithText("AREA:FINE\rlong", std::string(72, 's'));
  // The encoded size of a good message, used to find where the second message of LONG.PKT begins.
  std::string first = EncodeMessage(good);
  const std::string overlong = BuildPacket(h, {good, longSubject, good});
  // Damage is reported first, whatever comes before it.
  const std::string damaged =
      BuildPacketRaw(h, EncodeMessage(longSubject) + first.substr(0, 10));
  Put("LONG.PKT", overlong);
  Put("CUT.PKT", damaged);
  Put("GOOD.PKT", BuildPacket(h, {good, good}));
  ASSERT_EQ(Run(), kExitOk);
  std::string log = Log();
  // 58 + first.size() is the start of the second message, the first one that is overlong.
  EXPECT_TRUE(Has(log, "! 22 Dec 13:45:30 MVRA LONG.PKT has an overlong name or subject at offset " +
                           std::to_string(58 + first.size()) + "\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "! 22 Dec 13:45:30 MVRA CUT.PKT is damaged at offset "));
  EXPECT_FALSE(Has(log, "CUT.PKT has an overlong"));
  EXPECT_TRUE(Has(log, "MVRA Msgs..: 2"));
  // Both packets left in place are byte for byte what was put there.
  EXPECT_EQ(test::ReadFile(inbound() / "LONG.PKT"), overlong);
  EXPECT_EQ(test::ReadFile(inbound() / "CUT.PKT"), damaged);
  EXPECT_FALSE(std::filesystem::exists(inbound() / "GOOD.PKT"));
  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets.begin()->second.messages.size(), 2u);
}

TEST_F(SortRun, OddNamesAndAreasPassThrough) {
  // A 300-character area, longer than the 256 characters that the third message's area shares with
  // it up to its last byte.
  std::string area300(300, 'Q');
#ifdef _WIN32
  const char* name = "\xE4name.PKT";  // Windows allows no control bytes in names
#else
  const char* name = "\x01\xE4name.PKT";
#endif
  Put(name,
      BuildPacket(MakeHeader(kFrom, kTo),
                  {MessageWithText("AREA:" + area300 + "\rlong"), MessageWithText("AREA:\x80\xFF\rhigh"),
                   MessageWithText("AREA:" + std::string(255, 'Q') + "X\rsame bucket")}));
  ASSERT_EQ(Run(), kExitOk);
  auto packets = NewPackets();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets.begin()->second.messages.size(), 3u);
  EXPECT_EQ(tools::DecodeMessage(packets.begin()->second.messages[0])->text,
            "AREA:" + area300 + "\rlong");
  // The area of bytes 0x80 and 0xFF sorts last, after the 'Q' areas, and "Q" × 300 sorts before
  // "Q" × 255 + "X"; every text, the long area included, is kept whole.
  EXPECT_EQ(tools::DecodeMessage(packets.begin()->second.messages[2])->text,
            "AREA:\x80\xFF\rhigh");
}

TEST_F(SortRun, WriteFailureKeepsThatGroupAndEndsWithThree) {
  Put("A1.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a1")}));
  Put("A2.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a2")}));
  Put("B1.PKT", BuildPacket(MakeHeader(kTo, kFrom), {MessageWithText("b1")}));
  const std::string failing = "91da4c12.PKT";  // the name of the A group
  platform.fail = [&](Op op, const std::string& path) {
    // rfind at 0 matches any path that begins with the group's name, so a temporary name built
    // from it fails too.
    return op == Op::kWrite && path.rfind(failing, 0) == 0;
  };
  ASSERT_EQ(Run(), kExitWriteFailed);
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA unable to write 91da4c12.PKT\r\n"));
  auto files = Files();
  EXPECT_TRUE(std::filesystem::exists(inbound() / "A1.PKT"));
  EXPECT_TRUE(std::filesystem::exists(inbound() / "A2.PKT"));
  // The other group is written and its input deleted even though the first group failed.
  EXPECT_FALSE(std::filesystem::exists(inbound() / "B1.PKT"));
  EXPECT_EQ(NewPackets().size(), 1u);
  // All three messages are counted, including those of the group that was not written.
  EXPECT_TRUE(Has(Log(), "MVRA Msgs..: 3"));

  // With the failure gone, the next run writes the A group; the B packet from the first run is not
  // merged into it, so there are two new packets.
  platform.fail = nullptr;
  ASSERT_EQ(Run(), kExitOk);
  EXPECT_EQ(NewPackets().size(), 2u);
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(SortRun, PacketsChangedByAnotherProgramAreNeitherTrustedNorDeleted) {
  Put("A1.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a1")}));
  Put("A2.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a2")}));
  Put("B1.PKT", BuildPacket(MakeHeader(kTo, kFrom), {MessageWithText("b1")}));
  const std::string replacement =
      BuildPacket(MakeHeader(kTo, kFrom), {MessageWithText("b1, sent again")});
  bool changedA = false;
  bool replacedB = false;
  // The hook never makes a call fail; it changes files at chosen moments of the run.
  platform.fail = [&](Op op, const std::string& path) {
    // A1 is rewritten in place while its group is being written; B1 is
    // replaced by a new file of the same name once its group is on disk.
    if (op == Op::kCreateNew && path.rfind("91da4c12", 0) == 0 && !changedA) {
      test::WriteFile(inbound() / "A1.PKT",
                      BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("A1 rewritten")}));
      changedA = true;
    }
    // kSyncDir is only acted on after A1 was changed, so B1 is replaced after its own group was
    // written.
    if (op == Op::kSyncDir && changedA && !replacedB) {
      std::filesystem::remove(inbound() / "B1.PKT");
      test::WriteFile(inbound() / "B1.PKT", replacement);
      replacedB = true;
    }
    return false;
  };
  ASSERT_EQ(Run(), kExitWriteFailed);
  ASSERT_TRUE(changedA && replacedB);
  std::string log = Log();
  EXPECT_TRUE(Has(log, "! 22 Dec 13:45:30 MVRA A1.PKT was changed during the run\r\n"
                       "! 22 Dec 13:45:30 MVRA unable to write 91da4c12.PKT\r\n"));
  // B1 is reported even though its group was already written, and its replacement is left in place
  // instead of being deleted.
  EXPECT_TRUE(Has(log, "! 22 Dec 13:45:30 MVRA B1.PKT was changed during the run\r\n"));
  EXPECT_TRUE(std::filesystem::exists(inbound() / "A1.PKT"));
  EXPECT_TRUE(std::filesystem::exists(inbound() / "A2.PKT"));
  EXPECT_EQ(test::ReadFile(inbound() / "B1.PKT"), replacement);
  EXPECT_EQ(NewPackets().size(), 1u);  // B's group, written before B1 was replaced
}

// Its messages are in the new packet too: a toss now would take them twice,
// so the run says so and ends with a code of its own.
TEST_F(SortRun, PacketThatCannotBeDeletedIsReportedWithItsOwnExitCode) {
  Put("A.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("a")}));
  Put("B.PKT", BuildPacket(MakeHeader(kFrom, kTo), {MessageWithText("b")}));
  // Deleting an input goes through a rename, so failing the rename of A.PKT is what keeps it from
  // being deleted.
  platform.fail = [this](Op op, const std::string&) {
    return op == Op::kRename && platform.renameFrom == "A.PKT";
  };
  ASSERT_EQ(Run(), kExitNotDeleted);
  EXPECT_TRUE(std::filesystem::exists(inbound() / "A.PKT"));
  EXPECT_FALSE(std::filesystem::exists(inbound() / "B.PKT"));
  EXPECT_EQ(NewPackets().size(), 1u);
  // The platform's reason for the failure follows on a line of its own.
  EXPECT_TRUE(Has(Log(), "! 22 Dec 13:45:30 MVRA A.PKT can't be deleted\r\n"
                         "! 22 Dec 13:45:30 MVRA reason: " +
                             FakePlatform::InjectedError().reason + "\r\n"));
  EXPECT_TRUE(Has(Log(), "KBytes: 0"));
}

}  // namespace
}  // namespace mivra
