/*
 * Tests the unpack journal, which lists bundles with the stat seen for each and the temporary
 * packets unpacked from it. The journal must round-trip, and any one-bit change or truncation must
 * make it refused. A journal with a correct check value is still refused if any name is neither a
 * bundle name nor an unpacked-packet name. A last test pins down which names IsBundleName accepts.
 */
#include "sorting/unpack_journal.h"

#include <gtest/gtest.h>

#include "sorting/bundle_names.h"

namespace mivra {
namespace {

std::vector<JournalBundle> Sample() {
  JournalBundle b;
  b.name = "0000fff1.mo0";
  b.seen.isFile = true;
  b.seen.device = 2049;
  b.seen.file = 1234567;
  b.seen.size = 4321;
  b.seen.mtimeNs = 1700000000123456789;
  b.seen.changeNs = 1700000001987654321;
  b.temps = {"33a652f0.PKT.unp", "33a652f1.PKT.unp"};
  return {b};
}

TEST(UnpackJournal, RoundTripAndNoDamagedCopyIsTrusted) {
  std::string bytes = EncodeJournal(Sample());
  std::optional<std::vector<JournalBundle>> back = DecodeJournal(bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].name, "0000fff1.mo0");
  EXPECT_EQ((*back)[0].temps, Sample()[0].temps);
  // changeNs and file are compared because they are the 64-bit fields with the most significant
  // digits.
  EXPECT_EQ((*back)[0].seen.changeNs, Sample()[0].seen.changeNs);
  EXPECT_EQ((*back)[0].seen.file, Sample()[0].seen.file);
  // Any byte changed, and any cut, makes it a journal of no one.
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(DecodeJournal(damaged).has_value()) << "byte " << i;
    EXPECT_FALSE(DecodeJournal(bytes.substr(0, i)).has_value()) << "cut at " << i;
  }
}

// A journal whose check value is right still names nothing but bundles and
// unpacked packets: it can never make the run delete another file.
TEST(UnpackJournal, NamesOtherThanBundlesAndUnpackedPacketsAreRefused) {
  // Each name is tried once as the bundle name and once as an extra temp beside the sample's
  // ".PKT.unp" names; either way the whole journal is refused.
  for (const char* name : {"../etc/passwd", "A.PKT", "0000fff1.mo0.hr", "notes.zip"}) {
    std::vector<JournalBundle> j = Sample();
    j[0].name = name;
    EXPECT_FALSE(DecodeJournal(EncodeJournal(j)).has_value()) << name;
    j = Sample();
    j[0].temps.push_back(name);
    EXPECT_FALSE(DecodeJournal(EncodeJournal(j)).has_value()) << name;
  }
}

TEST(BundleNames, WhatIsABundle) {
  // Accepted names have eight hex digits in either case, a dot and a three-character extension,
  // with case ignored. The rejections show that a suffix, a wrong two-letter start, a non-hex
  // digit, too short an extension, '_' as the last character, seven digits or a missing dot each
  // fail.
  for (const char* yes : {"0000fff1.mo0", "12AB34CD.TU3", "deadbeef.sua", "DEADBEEF.Suz"}) {
    EXPECT_TRUE(IsBundleName(yes)) << yes;
  }
  for (const char* no : {"notes.zip", "0000fff1.mo0.hr", "0000fff1.xx0", "0000ffg1.mo0",
                         "0000fff1.mo", "0000fff1.mo_", "000fff1.mo0", "0000fff1mo0x"}) {
    EXPECT_FALSE(IsBundleName(no)) << no;
  }
}

}  // namespace
}  // namespace mivra
