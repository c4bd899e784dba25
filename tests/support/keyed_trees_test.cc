/*
 * Tests the two keyed trees, one keyed by signed 32-bit integers and one by text, against std::map
 * as a model. Both store pointers they never own, and a repeated key keeps its first value. Walk
 * visits in key order, and Drain hands over each entry while taking the root out, until the tree
 * is empty. Text keys are compared as upper-cased ASCII, cut to their first 255 bytes, in unsigned
 * byte order. CheckInvariants is called after every change to confirm the AVL shape holds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/int_tree.h"
#include "support/text_tree.h"

namespace mivra {
namespace {

// Only addresses of these are stored in the trees, so each test keeps its records alive for as
// long as the tree holds them.
struct Record {
  int id;
};

// Keys in Walk order, used both to check the ordering and to count the entries still held.
std::vector<int32_t> IntKeys(const IntTree<Record>& tree) {
  std::vector<int32_t> keys;
  Walk(tree, [&](int32_t key, Record*) { keys.push_back(key); });
  return keys;
}

std::vector<int32_t> DrainOrder(const std::vector<int32_t>& inserts) {
  // The vector is sized before any insert, so it never reallocates and the stored pointers stay
  // valid.
  std::vector<Record> records(inserts.size());
  IntTree<Record> tree;
  Init(tree);
  for (size_t i = 0; i < inserts.size(); ++i) {
    Insert(tree, inserts[i], &records[i]);
  }
  std::vector<int32_t> order;
  Drain(tree, [&](int32_t key, Record*) { order.push_back(key); });
  EXPECT_TRUE(Empty(tree));
  return order;
}

TEST(IntTreeTest, EmptyTree) {
  IntTree<Record> tree;
  Init(tree);
  EXPECT_TRUE(Empty(tree));
  EXPECT_EQ(Find(tree, 0), nullptr);
  int visits = 0;
  Walk(tree, [&](int32_t, Record*) { ++visits; });
  Drain(tree, [&](int32_t, Record*) { ++visits; });
  EXPECT_EQ(visits, 0);
}

TEST(IntTreeTest, DrainOrderFollowsRootRemoval) {
  std::vector<int32_t> ascending;
  for (int32_t k = 1; k <= 15; ++k) ascending.push_back(k);
  // Ascending inserts of 1 to 15 give a perfect tree rooted at 8, so 8 is drained first. The rest
  // of this list pins down which node replaces each removed root, so any change to removal or
  // rebalancing changes it.
  EXPECT_EQ(DrainOrder(ascending),
            (std::vector<int32_t>{8, 9, 10, 11, 12, 13, 4, 5, 6, 7, 14, 2, 3,
                                  15, 1}));
  EXPECT_EQ(DrainOrder({5, 39, 45, -25, 41, -4, 12}),
            (std::vector<int32_t>{39, 5, 12, 41, -4, 45, -25}));
}

TEST(IntTreeTest, SignedOrderAndFirstValueWins) {
  Record a{1}, b{2}, c{3};
  IntTree<Record> tree;
  Init(tree);
  // As int32 this value is negative, so signed order walks it before 1; an unsigned comparison
  // would put it after.
  const int32_t topBitSet = static_cast<int32_t>(0xAF467EA8u);
  Insert(tree, 1, &a);
  Insert(tree, topBitSet, &b);
  // A second insert of key 1 is ignored, so Find still returns &a.
  Insert(tree, 1, &c);
  EXPECT_EQ(Find(tree, 1), &a);
  EXPECT_EQ(Find(tree, topBitSet), &b);
  EXPECT_EQ(Find(tree, 2), nullptr);
  EXPECT_EQ(IntKeys(tree), (std::vector<int32_t>{topBitSet, 1}));
  Insert(tree, std::numeric_limits<int32_t>::min(), &c);
  Insert(tree, std::numeric_limits<int32_t>::max(), &c);
  EXPECT_EQ(IntKeys(tree).front(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(IntKeys(tree).back(), std::numeric_limits<int32_t>::max());
  EXPECT_TRUE(CheckInvariants(tree));
}

TEST(IntTreeTest, DrainingOneEntry) {
  Record r{7};
  IntTree<Record> tree;
  Init(tree);
  Insert(tree, 42, &r);
  std::vector<std::pair<int32_t, Record*>> seen;
  Drain(tree,
        [&](int32_t key, Record* value) { seen.emplace_back(key, value); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 42);
  // The record is still readable after the drain, because the tree only held its address.
  EXPECT_EQ(seen[0].second->id, 7);  // the tree never owned it
  EXPECT_TRUE(Empty(tree));
  EXPECT_EQ(Find(tree, 42), nullptr);
}

TEST(IntTreeTest, RandomInsertsAndDrainsKeepAvlShape) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 40; ++round) {
    // Narrow key ranges give many duplicates, wide ones deep trees.
    int32_t range = round % 2 == 0 ? 300 : std::numeric_limits<int32_t>::max();
    std::uniform_int_distribution<int32_t> pick(-range, range);
    std::vector<Record> records(400);
    std::map<int32_t, Record*> model;
    IntTree<Record> tree;
    Init(tree);
    for (size_t i = 0; i < records.size(); ++i) {
      int32_t key = pick(rng);
      Insert(tree, key, &records[i]);
      // std::map::emplace also keeps the first value for a repeated key, which is the rule the
      // tree follows.
      model.emplace(key, &records[i]);
      ASSERT_TRUE(CheckInvariants(tree));
      ASSERT_EQ(Find(tree, key), model[key]);
    }
    std::vector<std::pair<int32_t, Record*>> walked;
    Walk(tree, [&](int32_t k, Record* v) { walked.emplace_back(k, v); });
    ASSERT_EQ(walked, (std::vector<std::pair<int32_t, Record*>>(model.begin(),
                                                                model.end())));
    for (int probe = 0; probe < 200; ++probe) {
      int32_t key = pick(rng);
      auto it = model.find(key);
      ASSERT_EQ(Find(tree, key), it == model.end() ? nullptr : it->second);
    }

    Drain(tree, [&](int32_t key, Record* value) {
      // Each visit sees the tree as the previous removal left it.
      ASSERT_TRUE(CheckInvariants(tree));
      ASSERT_EQ(tree.root->key, key);
      auto it = model.find(key);
      ASSERT_NE(it, model.end());
      ASSERT_EQ(it->second, value);
      model.erase(it);
      // The model has already lost this key, yet the tree count is one higher, so during the visit
      // the entry is still in the tree.
      ASSERT_EQ(IntKeys(tree).size(), model.size() + 1);
    });
    EXPECT_TRUE(model.empty());
    EXPECT_TRUE(Empty(tree));
  }
}

std::vector<std::string> TextKeys(const TextTree<Record>& tree) {
  std::vector<std::string> keys;
  Walk(tree, [&](const std::string& key, Record*) { keys.push_back(key); });
  return keys;
}

TEST(TextTreeTest, EmptyTree) {
  TextTree<Record> tree;
  Init(tree);
  EXPECT_EQ(Find(tree, ""), nullptr);
  EXPECT_EQ(Find(tree, "*NETMAIL"), nullptr);
  EXPECT_TRUE(TextKeys(tree).empty());
}

TEST(TextTreeTest, KeysIgnoreAsciiCase) {
  Record first{1}, second{2};
  TextTree<Record> tree;
  Init(tree);
  Insert(tree, "Net", &first);
  // Find matches the ASCII-case variants "Net" and "NET" to the same key and keeps the first
  // value. The key is walked upper-cased as "NET".
  Insert(tree, "NET", &second);
  EXPECT_EQ(Find(tree, "net"), &first);
  EXPECT_EQ(TextKeys(tree), std::vector<std::string>{"NET"});
}

TEST(TextTreeTest, WalkInUnsignedByteOrderShorterFirst) {
  Record r{0};
  TextTree<Record> tree;
  Init(tree);
  for (const char* key : {"b", "A", "*NETMAIL", "ab", "a"})
    Insert(tree, key, &r);
  // "a" repeats "A", which leaves four keys. '*' sorts before letters, and "A" sorts before "AB"
  // because a prefix comes first.
  EXPECT_EQ(TextKeys(tree),
            (std::vector<std::string>{"*NETMAIL", "A", "AB", "B"}));

  // Bytes above 127 are not letters and sort after ASCII; the empty key
  // comes first.
  Insert(tree, "\xe4rger", &r);
  Insert(tree, "", &r);
  Insert(tree, "ABC", &r);
  Insert(tree, "ac", &r);
  EXPECT_EQ(TextKeys(tree),
            (std::vector<std::string>{"", "*NETMAIL", "A", "AB", "ABC", "AC",
                                      "B", "\xe4RGER"}));
  EXPECT_TRUE(CheckInvariants(tree));
}

TEST(TextTreeTest, LongKeysCountUpTo255Bytes) {
  Record r{0};
  TextTree<Record> tree;
  Init(tree);
  // Only the first 255 bytes, upper-cased, are kept as the key.
  std::string key = std::string(255, 'k') + std::string(45, 'x');
  Insert(tree, key, &r);
  EXPECT_EQ(TextKeys(tree), std::vector<std::string>{std::string(255, 'K')});
  // Lookups compare only the first 255 bytes as well, so another tail still finds the entry, while
  // 254 bytes are too short to match.
  EXPECT_EQ(Find(tree, std::string(255, 'K') + "different tail"), &r);
  EXPECT_EQ(Find(tree, std::string(254, 'k')), nullptr);
}

// Applies the tree's key rule to the model's keys: cut the key to 255 bytes, then upper-case each
// ASCII letter.
std::string Normalized(std::string key) {
  key.resize(std::min<size_t>(key.size(), 255));
  for (char& c : key) c = UpperAscii(c);
  return key;
}

TEST(TextTreeTest, RandomInsertsMatchOrderedMap) {
  std::mt19937 rng(4711);
  // Mixes letters of both cases with non-letters and bytes on either side of 127. Keys run from
  // zero to five bytes, so the empty key and many repeats occur.
  const std::string alphabet = "aAbBzZ*0\x01\x7f\x80\xff";
  std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 5);
  auto randomKey = [&] {
    std::string key(static_cast<size_t>(length(rng)), ' ');
    for (char& c : key) c = alphabet[letter(rng)];
    return key;
  };
  for (int round = 0; round < 10; ++round) {
    std::vector<Record> records(500);
    std::map<std::string, Record*> model;  // std::string orders as unsigned
    TextTree<Record> tree;
    Init(tree);
    for (Record& record : records) {
      std::string key = randomKey();
      Insert(tree, key, &record);
      model.emplace(Normalized(key), &record);
      ASSERT_TRUE(CheckInvariants(tree));
      // The emplace just above guarantees that model holds this key, so operator[] adds nothing.
      ASSERT_EQ(Find(tree, key), model[Normalized(key)]);
    }
    std::vector<std::pair<std::string, Record*>> walked;
    Walk(tree,
         [&](const std::string& k, Record* v) { walked.emplace_back(k, v); });
    ASSERT_EQ(walked, (std::vector<std::pair<std::string, Record*>>(
                          model.begin(), model.end())));
    for (int probe = 0; probe < 300; ++probe) {
      std::string key = randomKey();
      auto it = model.find(Normalized(key));
      ASSERT_EQ(Find(tree, key), it == model.end() ? nullptr : it->second);
    }
  }
}

}  // namespace
}  // namespace mivra
