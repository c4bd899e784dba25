/*
 * Checks that a commit record written by EncodeRecord reads back whole through DecodeRecord, and
 * that any damaged, cut short or lengthened byte string is never read as good. Records whose check
 * holds but which name a path, a name of the wrong shape, a missing identity or an input index out
 * of range are refused too. A different version byte is reported as its own verdict. The last test
 * checks which directory entries count as private directories and how private names map back to
 * inbound names.
 */
#include "commit/record.h"

#include <gtest/gtest.h>

#include <string>

#include "commit/private_dir.h"

namespace mivra {
namespace {

// Each n gives a distinct identity with every field nonzero; each of the device's eight bytes is
// nonzero, so any byte lost or moved in the encoding changes the value read back.
FileStat Stat(int64_t n) {
  FileStat st;
  st.isFile = true;
  st.device = 0x0102030405060708u + static_cast<uint64_t>(n);
  st.file = 77 + static_cast<uint64_t>(n);
  st.size = 1000 + n;
  st.mtimeNs = 1765000000123456789 + n;
  st.changeNs = 1765000000987654321 + n;
  return st;
}

// Compares only the identity fields; isFile is left out.
bool SameStat(const FileStat& a, const FileStat& b) {
  return a.device == b.device && a.file == b.file && a.size == b.size &&
         a.mtimeNs == b.mtimeNs && a.changeNs == b.changeNs;
}

// DecodeRecord is given these shapes: either case of the extension for inputs, exactly twelve
// characters ending in upper-case ".PKT" for new packets, and twelve characters with a dot at
// index 8 for bundles.
bool EndsPkt(std::string_view n) { return n.size() > 4 && (n.ends_with(".PKT") || n.ends_with(".pkt")); }
bool NewPkt(std::string_view n) { return n.size() == 12 && n.ends_with(".PKT"); }
bool Bundle(std::string_view n) { return n.size() == 12 && n[8] == '.'; }
const NameShapes kShapes{EndsPkt, NewPkt, Bundle};

CommitRecord Sample() {
  CommitRecord record;
  // The first input has two names, as a hard link does; the second has a space and a lower-case
  // extension. Output 0 comes from inputs 0 and 1, output 1 from none.
  record.inputs = {{{"A.PKT", "A2.PKT"}, Stat(1)}, {{"b .pkt"}, Stat(2)}};
  record.outputs = {{"0000abcd.PKT", Stat(3), {0, 1}}, {"0000abce.PKT", Stat(4), {}}};
  return record;
}

TEST(RecordBytes, ReadBackWholeAndNeverWhenDamaged) {
  const std::string bytes = EncodeRecord(Sample());
  DecodedRecord back = DecodeRecord(bytes, kShapes);
  ASSERT_EQ(back.verdict, DecodedRecord::Verdict::kGood) << back.why;
  ASSERT_EQ(back.record.inputs.size(), 2u);
  EXPECT_EQ(back.record.inputs[0].names, (std::vector<std::string>{"A.PKT", "A2.PKT"}));
  EXPECT_TRUE(SameStat(back.record.inputs[1].read, Stat(2)));
  ASSERT_EQ(back.record.outputs.size(), 2u);
  EXPECT_EQ(back.record.outputs[0].inputs, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(SameStat(back.record.outputs[0].written, Stat(3)));

  // Any bit changed, any end cut off or added: not trusted at all.
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string bad = bytes;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    EXPECT_NE(DecodeRecord(bad, kShapes).verdict, DecodedRecord::Verdict::kGood)
        << "byte " << at << " changed";
    EXPECT_EQ(DecodeRecord(bytes.substr(0, at), kShapes).verdict,
              DecodedRecord::Verdict::kDamaged)
        << "cut at " << at;
  }
  // One extra trailing byte is enough to refuse the record.
  EXPECT_EQ(DecodeRecord(bytes + '\0', kShapes).verdict, DecodedRecord::Verdict::kDamaged);
}

// A record with a valid check is still refused when it names anything a
// run never writes: a path, a name of the wrong shape, a part of an
// identity missing. Another version is told apart from damage.
TEST(RecordBytes, NamesAndIdentitiesAreCheckedNotTrusted) {
  struct Case {
    const char* what;
    void (*spoil)(CommitRecord&);
  };
  // Each case breaks one rule on a fresh Sample(). For "index", 2 points past the two inputs;
  // "bundle in a sort" is twelve characters with the dot at index 8.
  const Case cases[] = {
      {"parent", [](CommitRecord& r) { r.inputs[0].names[0] = "../x.PKT"; }},
      {"absolute", [](CommitRecord& r) { r.inputs[0].names[0] = "/tmp/x.PKT"; }},
      {"drive", [](CommitRecord& r) { r.inputs[0].names[0] = "C:x.PKT"; }},
      {"backslash", [](CommitRecord& r) { r.inputs[0].names[1] = "a\\b.PKT"; }},
      {"not a packet", [](CommitRecord& r) { r.inputs[1].names[0] = "hidden.txt"; }},
      {"output path", [](CommitRecord& r) { r.outputs[0].name = "../0000abcd.PKT"; }},
      {"output shape", [](CommitRecord& r) { r.outputs[1].name = "A.PKT"; }},
      {"no names", [](CommitRecord& r) { r.inputs[0].names.clear(); }},
      {"no change time", [](CommitRecord& r) { r.inputs[0].read.changeNs = 0; }},
      {"no file", [](CommitRecord& r) { r.outputs[0].written.device = 0, r.outputs[0].written.file = 0; }},
      {"index", [](CommitRecord& r) { r.outputs[1].inputs = {2}; }},
      {"bundle in a sort", [](CommitRecord& r) { r.inputs[1].names[0] = "0000fff1.MO0"; }},
  };
  for (const Case& c : cases) {
    CommitRecord record = Sample();
    c.spoil(record);
    EXPECT_EQ(DecodeRecord(EncodeRecord(record), kShapes).verdict,
              DecodedRecord::Verdict::kDamaged)
        << c.what;
  }
  std::string other = EncodeRecord(Sample());
  // The reason text must carry the version number read, here 2.
  other[8] = 2;  // the version
  DecodedRecord back = DecodeRecord(other, kShapes);
  EXPECT_EQ(back.verdict, DecodedRecord::Verdict::kOtherVersion);
  EXPECT_NE(back.why.find("another version (2)"), std::string::npos) << back.why;
}

TEST(PrivateNames, OnlyRealDirectoriesOfTheShapeAreOurs) {
  // Only upper-case directory entries with eight hex digits count ("a" passes, "G" does not), and
  // not the one whose third field is true. Expected order: 00000000, 0000000a, 00000010.
  std::vector<DirEntry> entries = {
      {"MIVRA-00000000.WRK", DirEntry::Kind::kDirectory, false},
      {"MIVRA-00000001.WRK", DirEntry::Kind::kFile, false},
      {"MIVRA-00000002.WRK", DirEntry::Kind::kDirectory, true},
      {"mivra-00000003.wrk", DirEntry::Kind::kDirectory, false},
      {"MIVRA-0000000G.WRK", DirEntry::Kind::kDirectory, false},
      {"MIVRA-0000000a.WRK", DirEntry::Kind::kDirectory, false},
      {"MIVRA-00000010.WRK", DirEntry::Kind::kDirectory, false},
  };
  EXPECT_EQ(PrivateDirsOf(entries),
            (std::vector<std::string>{"MIVRA-00000000.WRK", "MIVRA-0000000a.WRK",
                                      "MIVRA-00000010.WRK"}));
  // InboundNameOf undoes both AsideName and OutputTemporary and gives an empty name for any other
  // private file.
  EXPECT_EQ(InboundNameOf(AsideName("A.PKT")), "A.PKT");
  EXPECT_EQ(InboundNameOf(OutputTemporary("0000abcd.PKT")), "0000abcd.PKT");
  EXPECT_EQ(InboundNameOf("record"), "");
}

}  // namespace
}  // namespace mivra
