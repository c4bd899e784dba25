// What the Windows build does its own way: share modes, file attributes,
// short-name matches of the packet search, '\' and ':' in paths, the
// default log on drive C: and the memory figure.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>  // file attributes for the fixtures

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/util/fake_platform.h"
#include "platform/win32_platform.h"
#include "sorting/packet_names.h"
#include "run/settings.h"
#include "support/remove_file.h"
#include "tests/util/run_exe.h"
#include "tests/util/temp_dir.h"

namespace mivra {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr int kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr int kAccessDenied = 5;       // ERROR_ACCESS_DENIED

class Win32PlatformTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.Path(name); }

  test::TempDir dir_;
  Win32Platform platform_;
};

// While the packet is held open through OpenRead, other openers may still read it, but they cannot
// append to it, replace it or delete it; once the handle is dropped with reset(), appending works
// again, so the restriction lasts only as long as the handle.
TEST_F(Win32PlatformTest, OpenPacketCanBeReadButNotChangedByOthers) {
  WriteFile(Path("0000abcd.PKT"), "packet");
  auto packet = platform_.OpenRead(Path("0000abcd.PKT")).file;
  ASSERT_NE(packet, nullptr);

  EXPECT_EQ(ReadFile(Path("0000abcd.PKT")), "packet");
  EXPECT_FALSE(std::ofstream(Path("0000abcd.PKT"), std::ios::app).is_open());
  EXPECT_EQ(platform_.CreateOrReplace(Path("0000abcd.PKT")).file, nullptr);
  // Nor deleted: the removal gives up with the system's code.
  FakePlatform fake;  // the real files, without the waits
  // RemoveFile hands back the system's own error code unchanged, and the packet's bytes stay
  // intact.
  EXPECT_EQ(RemoveFile(fake, Path("0000abcd.PKT")).code, kSharingViolation);
  EXPECT_EQ(ReadFile(Path("0000abcd.PKT")), "packet");

  packet.reset();
  EXPECT_TRUE(std::ofstream(Path("0000abcd.PKT"), std::ios::app).is_open());
}

// The same name is written afresh for each case, because the previous case removed it; the
// attribute value is streamed into any failure message so the failing case can be told apart.
TEST_F(Win32PlatformTest, RemovalClearsAttributesThatWouldStopIt) {
  const DWORD cases[] = {
      FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_HIDDEN,
      FILE_ATTRIBUTE_SYSTEM,
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
          FILE_ATTRIBUTE_ARCHIVE,
  };
  for (DWORD attributes : cases) {
    std::string name = Path("0000abcd.PKT");
    WriteFile(name, "packet");
    ASSERT_TRUE(::SetFileAttributesA(name.c_str(), attributes));
    EXPECT_TRUE(RemoveFile(platform_, name).ok()) << attributes;
    EXPECT_FALSE(fs::exists(name)) << attributes;
  }
  // Without the attribute step a read-only file stays.
  WriteFile(Path("ro.PKT"), "packet");
  ASSERT_TRUE(::SetFileAttributesA(Path("ro.PKT").c_str(), FILE_ATTRIBUTE_READONLY));
  // Unlink alone is refused on a read-only file, so RemoveFile must call MakeRemovable before
  // Unlink, in that order, for a read-only packet to go.
  EXPECT_EQ(platform_.Unlink(Path("ro.PKT")).code, kAccessDenied);
  EXPECT_TRUE(platform_.MakeRemovable(Path("ro.PKT")).ok());
  EXPECT_TRUE(platform_.Unlink(Path("ro.PKT")).ok());
}

// Only names whose own extension is pkt, in any case and whatever their attributes, may come back;
// "longer name.pktx" must be left out even though the system's pattern match can see its short
// name.
TEST_F(Win32PlatformTest, SearchTakesEveryAttributeButOnlyTheExtensionPkt) {
  // Long names get short names such as "LONGER~1.PKT", which the system's
  // pattern match also looks at.
  for (const char* name : {"hidden.PKT", "longer name.pktx", "other long.PKTX",
                           "ro.pkt", "sys.PKT", "x.pkt~"}) {
    WriteFile(dir_.path() / name, "x");
  }
  ASSERT_TRUE(::SetFileAttributesA(Path("hidden.PKT").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesA(Path("ro.pkt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(::SetFileAttributesA(Path("sys.PKT").c_str(), FILE_ATTRIBUTE_SYSTEM));
  // The working directory is changed so that the listing of "." reads the fixture's directory.
  test::ScopedChdir here(dir_.path());
  EXPECT_EQ(PacketNames(platform_.ListDirectory(".").entries),
            (std::vector<std::string>{"hidden.PKT", "ro.pkt", "sys.PKT"}));
  // Normal attributes are restored so that the temporary directory's removal is not stopped by
  // read-only, hidden or system files.
  for (const char* name : {"ro.pkt", "sys.PKT", "hidden.PKT"}) {
    ::SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
  }
}

// NTFS compares names without regard to case, so "91da4c12.pkt" clashes with "91DA4C12.PKT":
// neither CreateNew nor RenameNoReplace may replace the old packet's contents.
TEST_F(Win32PlatformTest, ANameTakenInAnyCaseIsNotReplaced) {
  WriteFile(Path("91da4c12.PKT.tmp"), "new");
  WriteFile(Path("91DA4C12.PKT"), "old");
  EXPECT_EQ(platform_.CreateNew(Path("91da4c12.pkt"), 0666).file, nullptr);
  EXPECT_FALSE(platform_.RenameNoReplace(Path("91da4c12.PKT.tmp"), Path("91da4c12.pkt")).ok());
  EXPECT_EQ(ReadFile(Path("91DA4C12.PKT")), "old");
}

TEST(Win32Paths, ExecutableDirectoryEndsAtLastBackslashOrColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\FIDO\\MIVRA.EXE", "C:\\FIDO\\"},
      {"C:\\MIVRA.EXE", "C:\\"},
      {"C:MIVRA.EXE", "C:"},
      {"\\\\server\\share\\bin\\mivra.exe", "\\\\server\\share\\bin\\"},
      {"D:\\a.b\\c:d\\x.exe", "D:\\a.b\\c:d\\"},
      {"D:\\fido/bin/mivra.exe", "D:\\"},  // '/' is no separator here
      {"MIVRA.EXE", ""},
  };
  // The directory keeps everything up to and including the last '\' or ':', e.g. "C:MIVRA.EXE"
  // gives "C:"; a name with neither gives "".
  for (const auto& [path, dir] : cases) EXPECT_EQ(WindowsDirectoryOf(path), dir) << path;

  Win32Platform platform;
  std::string exeDir = platform.ExecutableDirectory();
  // A drive root such as "C:\" is three characters, the shortest result expected here.
  ASSERT_GE(exeDir.size(), 3u);
  EXPECT_EQ(exeDir.back(), '\\');
  EXPECT_TRUE(fs::exists(fs::path(exeDir) / fs::path(MIVRA_EXE).filename())) << exeDir;
}

// One trailing '\' and a trailing CR are dropped, e.g. "C:\" gives "C:" and "\in\\" gives "\in\";
// a lone "\" stays as it is, and '/' is never stripped.
TEST(Win32Paths, PktInDirLosesOneTrailingBackslash) {
  const std::pair<const char*, const char*> cases[] = {
      {"PKTINDIR D:\\MAIL\\IN\\\n", "D:\\MAIL\\IN"},
      {"PKTINDIR D:\\MAIL\\IN\\\r\n", "D:\\MAIL\\IN"},
      {"PKTINDIR D:\\MAIL\\IN\n", "D:\\MAIL\\IN"},
      {"PKTINDIR C:\\\n", "C:"},
      {"PKTINDIR \\in\\\\\n", "\\in\\"},
      {"PKTINDIR \\\n", "\\"},  // the root of the drive stays the root
      {"PKTINDIR D:\\IN/\n", "D:\\IN/"},
  };
  for (const auto& [text, dir] : cases) {
    std::vector<std::string> console;
    EXPECT_EQ(ParseSettingsText(text, console).PktInDir, dir) << text;
  }
}

// The figure is the smaller of physical plus page file and the address space, capped at INT64_MAX;
// e.g. 1 GiB + 1 GiB against 4 GiB gives 2 GiB, and 16 + 40 GiB gives 56 GiB.
TEST(Win32Memory, FigureIsTheSmallerOfCommittableAndAddressSpace) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  struct Case {
    uint64_t phys, pageFile, virt;
    int64_t figure;
  };
  const Case cases[] = {
      {kGiB, kGiB, 4 * kGiB, int64_t{2} << 30},
      {kGiB, kGiB, kGiB / 2, int64_t{1} << 29},  // a 32-bit process's space
      // 1.5 GiB + 1.5 GiB passes 2^31: it stays positive.
      {3 * kGiB / 2, 3 * kGiB / 2, uint64_t{128} << 40, int64_t{3} << 30},
      {uint64_t{16} << 30, uint64_t{40} << 30, uint64_t{128} << 40, int64_t{56} << 30},
      {UINT64_MAX, UINT64_MAX, UINT64_MAX, INT64_MAX},
      {0, 0, kGiB, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsFreeMemoryFigure(c.phys, c.pageFile, c.virt), c.figure)
        << c.phys << " " << c.pageFile << " " << c.virt;
  }
}

// The run with no MIVRA.CFG writes to the default log on drive C:.
TEST(Win32Exe, DefaultLogIsOnDriveC) {
  // The constant is checked first, so that a changed default fails here rather than somewhere in
  // the run.
  EXPECT_STREQ(kDefaultLogFile, "C:\\MIVRA.LOG");
  test::TempDir dir;
  fs::path exe = test::InstallExe(dir.path() / "bin");
  fs::create_directories(dir.path() / "work");
  const fs::path log = kDefaultLogFile;
  std::error_code ec;
  // The log on C: may already hold earlier runs, so only the bytes past its former size are
  // examined.
  auto before = fs::exists(log) ? fs::file_size(log, ec) : 0;

  test::ExeResult r = test::RunExe(exe, dir.path() / "work");
  if (r.exitCode == 1) GTEST_SKIP() << "C:\\ takes no new files here:\n" << r.console;
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(r.console.starts_with(
      "Mivra v0.07\n" + (dir.path() / "bin" / "MIVRA.CFG").string() +
      " not found. Using Defaults.\nLogfile...: C:\\MIVRA.LOG\nPktInDir..: .\n"))
      << r.console;
  std::string added = ReadFile(log).substr(before);
  // The log's lines end in CRLF, and the run's entry opens with one.
  EXPECT_TRUE(added.starts_with("\r\n  ")) << added;
  EXPECT_NE(added.find(" MVRA Msgs..: 0\r\n"), std::string::npos) << added;
  EXPECT_FALSE(fs::exists(dir.path() / "work" / "MIVRA.LOG"));
}

}  // namespace
}  // namespace mivra

#endif  // _WIN32
