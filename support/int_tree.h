// A map from signed 32-bit keys to records the caller owns; it holds the
// outbound packets by group key and gives them up again while emptying
// itself.
#ifndef MIVRA_SUPPORT_INT_TREE_H_
#define MIVRA_SUPPORT_INT_TREE_H_

#include <cstdint>
#include <memory>

#include "support/avl_tree.h"

namespace mivra {

template <class V>
struct IntTree {
  using Node = avl::Node<int32_t, V>;
  std::unique_ptr<Node> root;
};

// Makes the tree empty (releasing its nodes, never the values).
template <class V>
void Init(IntTree<V>& tree) {
  tree.root.reset();
}

template <class V>
bool Empty(const IntTree<V>& tree) {
  return tree.root == nullptr;
}

// The value stored under the key, or nullptr.
template <class V>
V* Find(const IntTree<V>& tree, int32_t key) {
  auto* node = avl::Find(tree.root.get(), [key](const auto& n) {
    return key < n.key ? -1 : (key > n.key ? 1 : 0);
  });
  return node != nullptr ? node->value : nullptr;
}

// Stores the pair; a key already present keeps its earlier value.
template <class V>
void Insert(IntTree<V>& tree, int32_t key, V* value) {
  auto cmp = [key](const auto& n) {
    return key < n.key ? -1 : (key > n.key ? 1 : 0);
  };
  auto make = [key, value] {
    return std::make_unique<typename IntTree<V>::Node>(key, value);
  };
  avl::Insert(tree.root, cmp, make);
}

// Calls visit(int32_t key, V* value) for every entry in ascending key
// order. The visit must not change the tree.
template <class V, class Visit>
void Walk(const IntTree<V>& tree, Visit visit) {
  avl::Walk(tree.root.get(), visit);
}

// Empties the tree by removing the entry at its root again and again,
// calling visit(int32_t key, V* value) just before each removal, and
// releasing each node at once. The visit must not change the tree.
template <class V, class Visit>
void Drain(IntTree<V>& tree, Visit visit) {
  avl::Drain(tree.root, visit);
}

// For tests: search order and every balance are right.
template <class V>
bool CheckInvariants(const IntTree<V>& tree) {
  const typename IntTree<V>::Node* previous = nullptr;
  auto less = [](int32_t a, int32_t b) { return a < b; };
  return avl::CheckedHeight(tree.root.get(), less, previous) >= 0;
}

}  // namespace mivra

#endif  // MIVRA_SUPPORT_INT_TREE_H_
