#include "sorting/writer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commit/private_dir.h"
#include "commit/record.h"
#include "sorting/consumed.h"
#include "sorting/intake.h"
#include "sorting/packet_names.h"
#include "sorting/writer_steps.h"
#include "support/crc32.h"
#include "support/log.h"
#include "tests/util/fake_platform.h"
#include "tests/util/temp_dir.h"
#include "tools/packet_builder.h"
#include "unpacking/bundle_names.h"

namespace mivra {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The route key of 9:999/1.0 --> 9:999/2.3 without a password: CRC 0xAF467EA8.
const RouteKey kKeyAF467EA8 = static_cast<RouteKey>(0xAF467EA8u);

TEST(PacketName, RegisterStepsThroughTimeAndDay) {
  EXPECT_EQ(NameRegisterValue(kKeyAF467EA8, 13, 45, 30, 7, 22), 0x91DA4C12u);
  EXPECT_EQ(PacketName(0x91DA4C12u), "91da4c12.PKT");
  EXPECT_EQ(PacketName(0), "00000000.PKT");
}

// The key whose register ends at `value` after the given bytes: each CRC
// step is undone through the table entry whose top byte matches.
uint32_t UnstepRegister(uint32_t value, std::vector<uint8_t> bytes) {
  uint32_t c = value;
  for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t entry = Crc32Step(0, static_cast<uint8_t>(i));
      if ((entry >> 24) == (c >> 24)) {
        c = ((c ^ entry) << 8) | (i ^ *b);
        break;
      }
    }
  }
  return c;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    here = std::make_unique<test::ScopedChdir>(dir.path());
    ASSERT_TRUE(log.Open((dir.path() / "log").string(), "MVRA"));
    platform.now = LocalTime{2026, 12, 22, 13, 45, 30, 79};
    packet.header = tools::MakeHeader({9, 999, 1, 0}, {9, 999, 2, 3});
  }

  // Writes one new packet as a run writes its new packets.
  bool Write(TakenNames& names, OutboundPacket& p, RouteKey key) {
    std::optional<ReadyPacket> ready = WriteReadyPacket(platform, log, names, state, p, key);
    if (!ready) return false;
    std::vector<ReadyPacket> all{*ready};
    bool written = PublishPackets(platform, log, names, state, all);
    if (state.record == SortState::Record::kSettled) EndRecord(platform, state);
    if (state.privateDir) state.privateDir->RemoveIfEmpty();
    return written;
  }

  // The files of the inbound; those of a private directory as
  // "private/NAME", the directory itself not.
  std::vector<std::string> PacketFiles() {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (IsPrivateDirName(name) && e.is_directory()) {
        for (auto& p : std::filesystem::directory_iterator(e.path())) {
          names.push_back("private/" + p.path().filename().string());
        }
      } else if (name != "log") {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::unique_ptr<test::ScopedChdir> here;
  FakePlatform platform;
  TLog log{platform};
  SortState state;
  OutboundPacket packet;
};

TEST_F(WriterTest, EmptyPacketIsStampedAndSixtyBytes) {
  TakenNames names(platform.ListDirectory(".").entries);
  ASSERT_TRUE(Write(names, packet, kKeyAF467EA8));
  EXPECT_TRUE(packet.written);
  std::string bytes = ReadFile(dir.path() / "91da4c12.PKT");
  ASSERT_EQ(bytes.size(), 60u);
  auto parsed = tools::ParsePacket(bytes);
  ASSERT_TRUE(parsed && parsed->terminated);
  EXPECT_EQ(parsed->header.year, 2026);
  EXPECT_EQ(parsed->header.month, 11);
  EXPECT_EQ(parsed->header.day, 22);
  EXPECT_EQ(parsed->header.hour, 13);
  EXPECT_EQ(parsed->header.minute, 45);
  EXPECT_EQ(parsed->header.second, 30);
  EXPECT_EQ(parsed->header.baud, 0xAFFA);
  EXPECT_EQ(CheckHeader(parsed->header), " already handled");
  EXPECT_NE(ReadFile(dir.path() / "log").find(
                "Creating 91da4c12.PKT 9:999/1.0 --> 9:999/2.3\r\n"),
            std::string::npos);
  EXPECT_EQ(PacketFiles(), (std::vector<std::string>{"91da4c12.PKT"}));
}

TEST_F(WriterTest, TakenNamesCountUpIgnoringCaseAndWrap) {
  WriteFile(dir.path() / "91DA4C12.PKT", "old");
  WriteFile(dir.path() / "91da4c13.pkt", "old");
  TakenNames names(platform.ListDirectory(".").entries);
  ASSERT_TRUE(Write(names, packet, kKeyAF467EA8));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "91da4c14.PKT"));
  EXPECT_EQ(ReadFile(dir.path() / "91DA4C12.PKT"), "old");

  // A register of ffffffff whose name is taken goes on with 00000000.
  WriteFile(dir.path() / "ffffffff.PKT", "old");
  TakenNames again(platform.ListDirectory(".").entries);
  OutboundPacket other;
  other.header = packet.header;
  auto key = static_cast<RouteKey>(UnstepRegister(0xFFFFFFFFu, {13, 45, 30, 7, 22}));
  ASSERT_EQ(NameRegisterValue(key, 13, 45, 30, 7, 22), 0xFFFFFFFFu);
  ASSERT_TRUE(Write(again, other, key));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "00000000.PKT"));
}

TEST_F(WriterTest, MessagesAreaByAreaThenTerminator) {
  std::string a = tools::EncodeMessage({.text = "AREA:B\rone"});
  std::string b = tools::EncodeMessage({.text = "netmail"});
  std::string c = tools::EncodeMessage({.text = "AREA:B\rtwo"});
  for (const std::string* m : {&a, &b, &c}) {
    MessageNode* node = state.NewNode();
    node->data = reinterpret_cast<const uint8_t*>(m->data());
    node->length = static_cast<int32_t>(m->size());
    std::string_view key = m == &b ? "*NETMAIL" : "B";
    FileMessage(state, packet.areas, key, node);
  }
  TakenNames names(platform.ListDirectory(".").entries);
  ASSERT_TRUE(Write(names, packet, 1));
  std::string bytes = ReadFile(dir.path() / PacketFiles()[0]);
  EXPECT_EQ(bytes.substr(58), b + a + c + std::string(2, '\0'));
}

TEST_F(WriterTest, EveryFailureLeavesNoFileAndIsLogged) {
  for (Op op : {Op::kCreateNew, Op::kWrite, Op::kSync, Op::kClose, Op::kRename, Op::kSyncDir}) {
    SCOPED_TRACE(OpName(op));
    platform.fail = [op](Op what, const std::string&) {
      return what == op;
    };
    OutboundPacket p;
    p.header = packet.header;
    TakenNames names(platform.ListDirectory(".").entries);
    EXPECT_FALSE(Write(names, p, kKeyAF467EA8));
    EXPECT_FALSE(p.written);
    for (const std::string& name : PacketFiles()) {
      // Only a packet that reached its final name may stay (the directory
      // flush failed): it is whole, and its inputs are kept as well.
      EXPECT_EQ(op, Op::kSyncDir) << name;
      std::filesystem::remove(dir.path() / name);
    }
    EXPECT_NE(ReadFile(dir.path() / "log").find("! 22 Dec 13:45:30 MVRA unable to write 91da4c12.PKT\r\n"),
              std::string::npos);
  }
}

TEST_F(WriterTest, DiskFullPartWay) {
  platform.writeBudget = 70;
  std::string m = tools::EncodeMessage({.text = std::string(100, 'x')});
  MessageNode* node = state.NewNode();
  node->data = reinterpret_cast<const uint8_t*>(m.data());
  node->length = static_cast<int32_t>(m.size());
  FileMessage(state, packet.areas, "A", node);
  TakenNames names(platform.ListDirectory(".").entries);
  EXPECT_FALSE(Write(names, packet, 5));
  EXPECT_TRUE(PacketFiles().empty());
}

TEST_F(WriterTest, ChangedInputsStopThePacketBeforeItIsNamed) {
  WriteFile(dir.path() / "in.PKT", "old bytes");
  InboundPacket& in = state.inbound.emplace_back();
  in.fileName = "in.PKT";
  in.seen = *platform.Stat("in.PKT");
  packet.inputs.push_back(0);
  test::RewriteInPlace(dir.path() / "in.PKT", "new bytes");
  TakenNames names(platform.ListDirectory(".").entries);
  EXPECT_FALSE(Write(names, packet, kKeyAF467EA8));
  EXPECT_FALSE(packet.written);
  EXPECT_EQ(PacketFiles(), (std::vector<std::string>{"in.PKT"}));
  std::string text = ReadFile(dir.path() / "log");
  EXPECT_NE(text.find("! 22 Dec 13:45:30 MVRA in.PKT was changed during the run\r\n"
                      "! 22 Dec 13:45:30 MVRA unable to write 91da4c12.PKT\r\n"),
            std::string::npos) << text;
}

// Three routes written by WriteNewPackets, which writes a packet while the
// one before is flushed: the log and the outcome must be those of writing
// them one after the other.
class WriteNewPacketsTest : public WriterTest {
 protected:
  void AddRoutes() {
    for (uint16_t node = 1; node <= 3; ++node) {
      OutboundPacket& out = OutboundFor(state, tools::MakeHeader({9, 999, node, 0}, {9, 999, 9, 0}));
      MessageNode* m = state.NewNode();
      m->data = reinterpret_cast<const uint8_t*>(message.data());
      m->length = static_cast<int32_t>(message.size());
      FileMessage(state, out.areas, "A", m);
    }
  }
  // The new packets in the order of their "Creating" lines.
  std::vector<const OutboundPacket*> Order(const std::vector<std::string>& lines) {
    std::vector<const OutboundPacket*> order;
    for (const std::string& line : lines) {
      if (!line.starts_with("Creating ")) continue;
      for (const OutboundPacket& out : state.outboundStore) {
        if (line.ends_with(" " + RouteText(out.header))) order.push_back(&out);
      }
    }
    return order;
  }
  // The log's lines from the first "Creating" on, without their stamps.
  std::vector<std::string> WriterLines() {
    std::vector<std::string> lines;
    std::string text = ReadFile(dir.path() / "log");
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string line = text.substr(at, end - at);
      if (line.find("MVRA ") == std::string::npos) continue;
      std::string bare = (line[0] == '!' ? "! " : "") + line.substr(line.find("MVRA ") + 5);
      if (!lines.empty() || bare.starts_with("Creating")) lines.push_back(bare);
    }
    return lines;
  }

  std::string message = tools::EncodeMessage({.text = "AREA:A\rhello\r"});
};

TEST_F(WriteNewPacketsTest, AFailureIsLoggedBeforeTheNextPacket) {
  for (Op op : {Op::kCreateNew, Op::kWrite, Op::kSync, Op::kClose}) {
    SCOPED_TRACE(OpName(op));
    state = SortState();
    AddRoutes();
    int seen = 0;
    platform.fail = [op, &seen](Op what, const std::string&) {
      return what == op && ++seen == 2;  // the second packet's
    };
    // Closed first: Windows removes no file that is still open.
    log.Close();
    std::filesystem::remove(dir.path() / "log");
    ASSERT_TRUE(log.Open((dir.path() / "log").string(), "MVRA"));
    EXPECT_FALSE(WriteNewPackets(platform, log, state));
    std::vector<std::string> lines = WriterLines();
    ASSERT_EQ(lines.size(), 5u);
    std::vector<const OutboundPacket*> order = Order(lines);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_TRUE(order[0]->written);
    EXPECT_FALSE(order[1]->written);
    EXPECT_TRUE(order[2]->written);
    EXPECT_TRUE(lines[0].starts_with("Creating ") && lines[1].starts_with("Creating ") &&
                lines[4].starts_with("Creating "));
    EXPECT_EQ(lines[2], "! unable to write " + lines[1].substr(9, 12));
    EXPECT_TRUE(lines[3].starts_with("! reason: ")) << lines[3];
    for (const std::string& name : PacketFiles()) {
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
      std::filesystem::remove(dir.path() / name);
    }
  }
}

TEST_F(WriteNewPacketsTest, AStopSeenAfterAPacketLeavesTheNextUnbegun) {
  AddRoutes();
  platform.fail = [this](Op what, const std::string&) {
    if (what == Op::kSync) platform.stopRequested = true;  // while the first is flushed
    return false;
  };
  EXPECT_TRUE(WriteNewPackets(platform, log, state));
  EXPECT_TRUE(state.stopped);
  std::vector<std::string> lines = WriterLines();
  ASSERT_EQ(lines.size(), 1u);
  std::vector<const OutboundPacket*> order = Order(lines);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_TRUE(order[0]->written);
  int written = 0;
  for (const OutboundPacket& out : state.outboundStore) written += out.written;
  EXPECT_EQ(written, 1);
  std::vector<std::string> files = PacketFiles();
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) { return f.find(".PKT") != std::string::npos; }),
            1)  // no temporary of the second one either
      << ::testing::PrintToString(files);
}

// With every packet named as soon as it is flushed, no input is deleted
// before its packet has its name on disk and a journal lists both, and no
// journal is written while another is there: a kill at any moment leaves
// the next run a journal that covers every input still to go.
TEST_F(WriteNewPacketsTest, PacketsNamedAsTheyGoHaveTheirInputsDeletedUnderOneJournalAtATime) {
  AddRoutes();
  std::map<std::string, std::string> packetOfAside;  // aside name -> its route
  size_t route = 0;
  for (OutboundPacket& out : state.outboundStore) {
    const std::string name = "in" + std::to_string(++route) + ".pkt";
    WriteFile(dir.path() / name, "inbound bytes " + name);
    InboundPacket& in = state.inbound.emplace_back();
    in.fileName = name;
    in.seen = *platform.Stat(name);
    in.bodySize = 14;
    in.outbound = &out;
    out.inputs.push_back(state.inbound.size() - 1);
    packetOfAside[AsideName(name)] = RouteText(out.header);
  }
  state.earlyCommitBytes = 1;
  // The record as the calls go, and the checks at each delete. A packet
  // counts as written once its name is given and the directory flushed.
  const NameShapes shapes{[](std::string_view n) { return EndsWithPkt(std::string(n)); },
                          MayBeNewPacketName, IsBundleName};
  auto base = [](const std::string& path) { return path.substr(path.rfind(kDirSeparator) + 1); };
  bool journal = false;
  std::set<std::string> listed;  // the aside names of the record's inputs
  int journals = 0;
  std::vector<std::string> problems;
  platform.fail = [&](Op op, const std::string& path) {
    if (op == Op::kRename && base(path) == kRecordName) {
      if (journal) problems.push_back("a second record beside the first");
      journal = true;
      ++journals;
      listed.clear();
      DecodedRecord decoded = DecodeRecord(
          ReadFile(dir.path() / (path.substr(0, path.rfind(kDirSeparator) + 1) + kRecordTemporary)),
          shapes);
      for (const RecordInput& in : decoded.record.inputs) listed.insert(AsideName(in.names[0]));
    } else if (op == Op::kUnlink && base(path) == kRecordName) {
      journal = false;
    } else if (op == Op::kUnlink && packetOfAside.count(base(path)) != 0) {
      const std::string aside = base(path);
      if (!journal || listed.count(aside) == 0) {
        problems.push_back(aside + " deleted without a record that lists it");
      }
      for (const OutboundPacket& out : state.outboundStore) {
        if (RouteText(out.header) == packetOfAside[aside] && !out.written) {
          problems.push_back(aside + " deleted before its packet was named");
        }
      }
    }
    return false;
  };
  EXPECT_TRUE(WriteNewPackets(platform, log, state));
  Deletion deletion = DeleteConsumed(platform, log, state);
  if (state.record == SortState::Record::kSettled) EndRecord(platform, state);
  state.privateDir->RemoveIfEmpty();
  platform.fail = nullptr;
  EXPECT_TRUE(deletion.allDeleted);
  EXPECT_EQ(deletion.consumedBytes, 3 * 14);
  EXPECT_EQ(journals, 3);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  std::vector<std::string> files = PacketFiles();
  ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
  for (const std::string& f : files) EXPECT_TRUE(f.ends_with(".PKT")) << f;
  EXPECT_EQ(WriterLines().size(), 3u);  // three "Creating" lines, as in one commit
  // Each input costs the least the move aside allows: one rename, one
  // unlink, its aside name looked at once (after the move), nothing more.
  auto countOf = [&](Op op, const std::string& name) {
    std::vector<std::string> paths = platform.Calls(op);
    return std::count_if(paths.begin(), paths.end(),
                         [&](const std::string& p) { return base(p) == name; });
  };
  for (const auto& entry : packetOfAside) {
    const std::string& aside = entry.first;
    SCOPED_TRACE(aside);
    EXPECT_EQ(countOf(Op::kRename, aside), 1);
    EXPECT_EQ(countOf(Op::kStat, aside), 1);
    EXPECT_EQ(countOf(Op::kUnlink, aside), 1);
  }
  EXPECT_TRUE(platform.Calls(Op::kMakeRemovable).empty());
}

// A directory flush that fails after the first packets of a run were named
// keeps their journal for the next run; the packets written after it
// cannot get a journal of their own, so each is given up and said so, and
// no temporary is left.
TEST_F(WriteNewPacketsTest, AfterAFailedCommitTheRestAreGivenUpAndLogged) {
  AddRoutes();
  state.earlyCommitBytes = 0;
  int syncs = 0;
  platform.fail = [&syncs](Op op, const std::string& path) {
    return op == Op::kSyncDir && path == "." && ++syncs == 2;  // the first commit's names
  };
  EXPECT_FALSE(WriteNewPackets(platform, log, state));
  platform.fail = nullptr;
  EXPECT_EQ(state.record, SortState::Record::kPending);
  std::vector<std::string> lines = WriterLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("! unable to write "); }),
            3)
      << ::testing::PrintToString(lines);
  for (const OutboundPacket& out : state.outboundStore) EXPECT_FALSE(out.written);
  std::vector<std::string> files = PacketFiles();
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) { return f.ends_with(".tmp"); }),
            0)
      << ::testing::PrintToString(files);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / state.privateDir->Path(kRecordName)));
}

}  // namespace
}  // namespace mivra
