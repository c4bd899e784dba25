// A map from texts to records the caller owns, for the echo areas of one
// new packet. Keys are cut to 255 bytes and ASCII letters are upper-cased,
// so "Net" and "NET" are one key; they order byte by byte as unsigned
// values, a prefix before its longer forms ("AB" < "ABC" < "AC").
#ifndef MIVRA_SUPPORT_TEXT_TREE_H_
#define MIVRA_SUPPORT_TEXT_TREE_H_

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "support/avl_tree.h"
#include "support/text.h"

namespace mivra {

template <class V>
struct TextTree {
  using Node = avl::Node<std::string, V>;
  std::unique_ptr<Node> root;
};

namespace text_tree_internal {

// The stored form of a key, written into a caller's buffer so that lookups
// allocate nothing.
inline std::string_view StoredKey(std::string_view key,
                                  char (&buffer)[kMaxText]) {
  key = CutText(key);
  for (size_t i = 0; i < key.size(); ++i) buffer[i] = UpperAscii(key[i]);
  return std::string_view(buffer, key.size());
}

// Unsigned bytes over the common length, then the shorter first.
inline int Compare(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace text_tree_internal

// Makes the tree empty (releasing its nodes, never the values).
template <class V>
void Init(TextTree<V>& tree) {
  tree.root.reset();
}

template <class V>
bool Empty(const TextTree<V>& tree) {
  return tree.root == nullptr;
}

// The value stored under the key, or nullptr.
template <class V>
V* Find(const TextTree<V>& tree, std::string_view key) {
  char buffer[kMaxText];
  std::string_view sought = text_tree_internal::StoredKey(key, buffer);
  auto* node = avl::Find(tree.root.get(), [sought](const auto& n) {
    return text_tree_internal::Compare(sought, n.key);
  });
  return node != nullptr ? node->value : nullptr;
}

// Stores the pair; a key already present keeps its earlier value and its
// stored spelling.
template <class V>
void Insert(TextTree<V>& tree, std::string_view key, V* value) {
  char buffer[kMaxText];
  std::string_view stored = text_tree_internal::StoredKey(key, buffer);
  auto cmp = [stored](const auto& n) {
    return text_tree_internal::Compare(stored, n.key);
  };
  auto make = [stored, value] {
    return std::make_unique<typename TextTree<V>::Node>(std::string(stored),
                                                        value);
  };
  avl::Insert(tree.root, cmp, make);
}

// Calls visit(const std::string& storedKey, V* value) for every entry in
// ascending key order; the key is the upper-cased one. The visit must not
// change the tree.
template <class V, class Visit>
void Walk(const TextTree<V>& tree, Visit visit) {
  avl::Walk(tree.root.get(), visit);
}

// For tests: search order and every balance are right.
template <class V>
bool CheckInvariants(const TextTree<V>& tree) {
  const typename TextTree<V>::Node* previous = nullptr;
  auto less = [](const std::string& a, const std::string& b) {
    return text_tree_internal::Compare(a, b) < 0;
  };
  return avl::CheckedHeight(tree.root.get(), less, previous) >= 0;
}

}  // namespace mivra

#endif  // MIVRA_SUPPORT_TEXT_TREE_H_
