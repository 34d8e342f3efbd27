// The B-tree node records shared by the ordered map and set, and the element moves on them.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "alloc/alloc.h"
#include "keel/base.h"
#include "keel/construct.h"

namespace alloc::collections::btree::node {

using keel::u16;
using keel::usize;

inline constexpr usize B = 6;
// Pairs per node, and the occupancy every node but the root keeps.
inline constexpr usize CAPACITY = 2 * B - 1;
inline constexpr usize MIN_LEN = B - 1;

template <class K, class V>
struct InternalNode;

// Only the first `len` key and value slots hold live objects; the rest is raw storage.
template <class K, class V>
struct LeafNode {
  InternalNode<K, V>* parent;  // null at the root
  u16 parent_idx;              // this node's edge index in `parent`
  u16 len;
  alignas(K) unsigned char key_slots[CAPACITY * sizeof(K)];
  alignas(V) unsigned char val_slots[CAPACITY * sizeof(V)];

  K* keys() { return reinterpret_cast<K*>(key_slots); }
  const K* keys() const { return reinterpret_cast<const K*>(key_slots); }
  V* vals() { return reinterpret_cast<V*>(val_slots); }
  const V* vals() const { return reinterpret_cast<const V*>(val_slots); }
};

// The leaf fields followed by len + 1 valid child pointers; each child's parent and
// parent_idx name this node and its slot.
template <class K, class V>
struct InternalNode {
  LeafNode<K, V> data;
  LeafNode<K, V>* edges[2 * B];
};

namespace layout_check {
using Leaf64 = LeafNode<keel::u64, keel::u64>;
using Internal64 = InternalNode<keel::u64, keel::u64>;
static_assert(sizeof(Leaf64) == 192);
static_assert(offsetof(Leaf64, parent_idx) == 8);
static_assert(offsetof(Leaf64, len) == 10);
static_assert(offsetof(Leaf64, key_slots) == 16);
static_assert(offsetof(Leaf64, val_slots) == 104);
static_assert(offsetof(Internal64, edges) == 192);
static_assert(sizeof(Internal64) == 288);
}  // namespace layout_check

template <class K, class V>
InternalNode<K, V>* as_internal(LeafNode<K, V>* n) {
  return reinterpret_cast<InternalNode<K, V>*>(n);
}

template <class K, class V>
LeafNode<K, V>* new_leaf() {
  auto* n = alloc::alloc_one<LeafNode<K, V>>();
  n->parent = nullptr;
  n->parent_idx = 0;
  n->len = 0;
  return n;
}

template <class K, class V>
InternalNode<K, V>* new_internal() {
  auto* n = alloc::alloc_one<InternalNode<K, V>>();
  n->data.parent = nullptr;
  n->data.parent_idx = 0;
  n->data.len = 0;
  return n;
}

// Frees a node whose pairs are already gone; the height says which kind of block it is.
template <class K, class V>
void free_node(LeafNode<K, V>* n, usize height) {
  if (height == 0) alloc::dealloc_one(n);
  else alloc::dealloc_one(as_internal(n));
}

// Moves n live objects from src to dst (the ranges may overlap); afterwards the src slots
// that dst does not cover are raw storage.
template <class T>
void relocate(T* dst, T* src, usize n) {
  if (n == 0 || dst == src) return;
  if constexpr (std::is_trivially_copyable_v<T>) {
    __builtin_memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  } else if (dst < src) {
    for (usize i = 0; i < n; ++i) {
      std::construct_at(dst + i, std::move(src[i]));
      std::destroy_at(src + i);
    }
  } else {
    for (usize i = n; i-- > 0;) {
      std::construct_at(dst + i, std::move(src[i]));
      std::destroy_at(src + i);
    }
  }
}

// Moves one live object into raw storage.
template <class T>
void move_slot(T* dst, T* src) {
  std::construct_at(dst, std::move(*src));
  std::destroy_at(src);
}

// Points children [from, to] of an internal node back at it.
template <class K, class V>
void correct_children(InternalNode<K, V>* n, usize from, usize to) {
  for (usize i = from; i <= to; ++i) {
    n->edges[i]->parent = n;
    n->edges[i]->parent_idx = u16(i);
  }
}

}  // namespace alloc::collections::btree::node
