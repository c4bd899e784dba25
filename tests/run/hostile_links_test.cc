// Whole runs against what a remote link can send and what a stop can leave:
// files under the names the program once kept for itself, forged records,
// and a run cut at every change it makes to the disk (with hard links, on
// a file system that cannot rename without replacing, with the tosser or a
// setting changed before the next run). Every message ends up in exactly
// one place, and no file is left under a private name.
#ifndef _WIN32  // hard links, permission bits and the errors of POSIX

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commit/private_dir.h"
#include "commit/record.h"
#include "run/exit_codes.h"
#include "sorting/archive_reader.h"
#include "support/crc32.h"
#include "tests/util/bundle_maker.h"
#include "tests/util/inbound_audit.h"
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
