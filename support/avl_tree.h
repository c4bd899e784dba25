// The height-balanced search tree under IntTree and TextTree. The exact
// rotation rules matter beyond balance: IntTree hands its packets to the
// writer in the order its root is removed, so that order, and with it the
// order in which new packets appear, is fixed by these rules.
#ifndef MIVRA_SUPPORT_AVL_TREE_H_
#define MIVRA_SUPPORT_AVL_TREE_H_

#include <cstdint>
#include <memory>
#include <utility>

namespace mivra::avl {

// balance = height(right) - height(left), always -1, 0 or +1.
template <class Key, class V>
struct Node {
  V* value;
  Key key;
  int8_t balance = 0;
  std::unique_ptr<Node> left;
  std::unique_ptr<Node> right;

  Node(Key k, V* v) : value(v), key(std::move(k)) {}
};

template <class N>
using Link = std::unique_ptr<N>;

// cmp(node) < 0 when the sought key is smaller than the node's key.
template <class N, class Compare>
N* Find(N* node, Compare cmp) {
  while (node != nullptr) {
    int c = cmp(*node);
    if (c == 0) return node;
    node = c < 0 ? node->left.get() : node->right.get();
  }
  return nullptr;
}

template <class N>
void RotateRight(Link<N>& p) {
  Link<N> l = std::move(p->left);
  p->left = std::move(l->right);
  l->right = std::move(p);
  p = std::move(l);
}

template <class N>
void RotateLeft(Link<N>& p) {
  Link<N> r = std::move(p->right);
  p->right = std::move(r->left);
  r->left = std::move(p);
  p = std::move(r);
}

// The left subtree of p grew by one level after an insert; fixes p and
// says whether p as a whole grew.
template <class N>
bool LeftGrew(Link<N>& p) {
  if (p->balance == +1) {
    p->balance = 0;
    return false;
  }
  if (p->balance == 0) {
    p->balance = -1;
    return true;
  }
  N* top = p.get();
  N* l = p->left.get();
  if (l->balance == -1) {
    RotateRight(p);
    top->balance = 0;
    l->balance = 0;
  } else {
    N* g = l->right.get();
    RotateLeft(p->left);
    RotateRight(p);
    l->balance = g->balance == +1 ? -1 : 0;
    top->balance = g->balance == -1 ? +1 : 0;
    g->balance = 0;
  }
  return false;
}

template <class N>
bool RightGrew(Link<N>& p) {
  if (p->balance == -1) {
    p->balance = 0;
    return false;
  }
  if (p->balance == 0) {
    p->balance = +1;
    return true;
  }
  N* top = p.get();
  N* r = p->right.get();
  if (r->balance == +1) {
    RotateLeft(p);
    top->balance = 0;
    r->balance = 0;
  } else {
    N* g = r->left.get();
    RotateRight(p->right);
    RotateLeft(p);
    r->balance = g->balance == -1 ? +1 : 0;
    top->balance = g->balance == +1 ? -1 : 0;
    g->balance = 0;
  }
  return false;
}

// Inserts below p unless cmp finds the key already there; makeNode() builds
// the new node. Returns whether the subtree at p grew.
template <class N, class Compare, class MakeNode>
bool Insert(Link<N>& p, Compare& cmp, MakeNode& makeNode) {
  if (!p) {
    p = makeNode();
    return true;
  }
  int c = cmp(*p);
  if (c == 0) return false;
  if (c < 0) return Insert(p->left, cmp, makeNode) && LeftGrew(p);
  return Insert(p->right, cmp, makeNode) && RightGrew(p);
}

// The left subtree of p lost one level after a removal; fixes p and says
// whether p as a whole shrank.
template <class N>
bool LeftShrank(Link<N>& p) {
  if (p->balance == -1) {
    p->balance = 0;
    return true;
  }
  if (p->balance == 0) {
    p->balance = +1;
    return false;
  }
  N* top = p.get();
  N* r = p->right.get();
  if (r->balance == 0) {
    RotateLeft(p);
    r->balance = -1;  // top keeps +1
    return false;
  }
  if (r->balance == +1) {
    RotateLeft(p);
    top->balance = 0;
    r->balance = 0;
    return true;
  }
  N* g = r->left.get();
  RotateRight(p->right);
  RotateLeft(p);
  top->balance = g->balance == +1 ? -1 : 0;
  r->balance = g->balance == -1 ? +1 : 0;
  g->balance = 0;
  return true;
}

template <class N>
bool RightShrank(Link<N>& p) {
  if (p->balance == +1) {
    p->balance = 0;
    return true;
  }
  if (p->balance == 0) {
    p->balance = -1;
    return false;
  }
  N* top = p.get();
  N* l = p->left.get();
  if (l->balance == 0) {
    RotateRight(p);
    l->balance = +1;  // top keeps -1
    return false;
  }
  if (l->balance == -1) {
    RotateRight(p);
    top->balance = 0;
    l->balance = 0;
    return true;
  }
  N* g = l->right.get();
  RotateLeft(p->left);
  RotateRight(p);
  top->balance = g->balance == -1 ? +1 : 0;
  l->balance = g->balance == +1 ? -1 : 0;
  g->balance = 0;
  return true;
}

// Unlinks the smallest node below p, moving its key and value into `into`.
// Returns whether the subtree at p shrank.
template <class N>
bool TakeSmallest(Link<N>& p, N& into) {
  if (!p->left) {
    into.key = std::move(p->key);
    into.value = p->value;
    p = std::move(p->right);
    return true;
  }
  return TakeSmallest(p->left, into) && LeftShrank(p);
}

// Removes the entry held by p itself. A node with two children stays in
// place and receives the smallest entry of its right subtree. Returns
// whether the subtree at p shrank.
template <class N>
bool RemoveHere(Link<N>& p) {
  if (!p->left) {
    p = std::move(p->right);
    return true;
  }
  if (!p->right) {
    p = std::move(p->left);
    return true;
  }
  return TakeSmallest(p->right, *p) && RightShrank(p);
}

// In key order.
template <class N, class Visit>
void Walk(const N* node, Visit& visit) {
  while (node != nullptr) {
    Walk(node->left.get(), visit);
    visit(node->key, node->value);
    node = node->right.get();
  }
}

// Removes the root's entry until the tree is empty, visiting each entry
// just before it goes.
template <class N, class Visit>
void Drain(Link<N>& root, Visit& visit) {
  while (root) {
    visit(root->key, root->value);
    RemoveHere(root);
  }
}

// For tests: the height of the subtree, or -1 when a balance is wrong or
// less(a, b) does not hold for keys in order.
template <class N, class Less>
int CheckedHeight(const N* node, const Less& less, const N*& previous) {
  if (node == nullptr) return 0;
  int lh = CheckedHeight(node->left.get(), less, previous);
  if (lh < 0) return -1;
  if (previous != nullptr && !less(previous->key, node->key)) return -1;
  previous = node;
  int rh = CheckedHeight(node->right.get(), less, previous);
  if (rh < 0) return -1;
  if (node->balance != rh - lh || node->balance < -1 || node->balance > 1) {
    return -1;
  }
  return 1 + (lh > rh ? lh : rh);
}

}  // namespace mivra::avl

#endif  // MIVRA_SUPPORT_AVL_TREE_H_
