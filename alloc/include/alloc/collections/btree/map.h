// alloc::collections::BTreeMap: the ordered map, a B-tree of 11-pair nodes searched linearly.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>
// The iterator tags alone: <iterator> brings stream iterators, and with them most of the
// C++ library's string and stream headers.
#if __has_include(<bits/stl_iterator_base_types.h>)
#include <bits/stl_iterator_base_types.h>
#else
#include <iterator>
#endif

#include "alloc/collections/btree/node.h"
#include "keel/construct.h"
#include "keel/fmt/builders.h"
#include "keel/option.h"
#include "keel/panicking.h"

namespace alloc::collections::btree {

// The default key order: `<=>` where the types have it, else two `<` tests. Any comparator
// returning a comparison category (negative, zero, positive against 0) works in its place,
// including across types for lookups by a borrowed form of the key.
struct ThreeWay {
  template <class A, class B>
  constexpr auto operator()(const A& a, const B& b) const {
    if constexpr (requires { a <=> b; }) {
      return a <=> b;
    } else {
      return a < b ? std::weak_ordering::less : b < a ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
  }
};

namespace detail {
// A pair slot whose lifetime the algorithms manage by hand.
template <class T>
struct Slot {
  alignas(T) unsigned char bytes[sizeof(T)];
  T* get() { return reinterpret_cast<T*>(bytes); }
};

// The internal checks of the rebalancing steps; a correctly built tree never fails them.
#define HESK_BTREE_ASSERT(cond) \
  do {                          \
    if (HESK_UNLIKELY(!(cond))) ::keel::panicking::panic("assertion failed: " #cond); \
  } while (0)
}  // namespace detail

namespace map {

using keel::usize;
using node::CAPACITY;
using node::MIN_LEN;

template <class K, class V, class Compare = ThreeWay>
class BTreeMap;

namespace detail {
using node::InternalNode;
using node::LeafNode;
using node::as_internal;

// A key-value slot or an edge of a node at a height.
template <class K, class V>
struct Handle {
  LeafNode<K, V>* node;
  usize height;
  usize idx;
};

template <class K, class V>
LeafNode<K, V>* first_leaf(LeafNode<K, V>* n, usize height) {
  for (; height > 0; --height) n = as_internal(n)->edges[0];
  return n;
}
template <class K, class V>
LeafNode<K, V>* last_leaf(LeafNode<K, V>* n, usize height) {
  for (; height > 0; --height) n = as_internal(n)->edges[n->len];
  return n;
}

// The first pair at or right of edge `h` (climbing through parents), or a null node.
template <class K, class V>
Handle<K, V> kv_right_of_edge(Handle<K, V> h) {
  while (h.node && h.idx >= h.node->len) {
    h.idx = h.node->parent_idx;
    h.node = h.node->parent ? &h.node->parent->data : nullptr;
    ++h.height;
  }
  return h;
}
// Asks for the cache lines of a node that a walk will reach soon.
template <class K, class V>
HESK_ALWAYS_INLINE void prefetch_node(const LeafNode<K, V>* n) {
  const char* p = reinterpret_cast<const char*>(n);
  for (usize off = 0; off < sizeof(LeafNode<K, V>); off += 64) __builtin_prefetch(p + off);
  __builtin_prefetch(p + sizeof(LeafNode<K, V>) - 1);
}
// A walk in key order goes from leaf to leaf through the node above them, and each leaf is
// a dependent load that a few pairs of work cannot hide: the walk asks for the leaf
// WALK_AHEAD edges on whenever it enters one (for all of them up to there when it enters
// the first).
inline constexpr usize WALK_AHEAD = 4;
template <class K, class V>
HESK_ALWAYS_INLINE void prefetch_leaves_after(InternalNode<K, V>* bottom, usize edge) {
  const usize len = bottom->data.len;
  for (usize j = edge == 0 ? 1 : edge + WALK_AHEAD; j <= edge + WALK_AHEAD && j <= len; ++j)
    prefetch_node(bottom->edges[j]);
}
// The pair after pair `h` in key order, or a null node.
template <class K, class V>
Handle<K, V> next_kv(Handle<K, V> h) {
  if (h.height > 0) {
    InternalNode<K, V>* n = as_internal(h.node);
    usize edge = h.idx + 1;
    for (usize height = h.height; height > 1; --height) {
      n = as_internal(n->edges[edge]);
      edge = 0;
    }
    prefetch_leaves_after(n, edge);
    return {n->edges[edge], 0, 0};
  }
  return kv_right_of_edge(Handle<K, V>{h.node, 0, h.idx + 1});
}
// The pair before pair `h`, or a null node.
template <class K, class V>
Handle<K, V> prev_kv(Handle<K, V> h) {
  if (h.height > 0) {
    LeafNode<K, V>* leaf = last_leaf(as_internal(h.node)->edges[h.idx], h.height - 1);
    return {leaf, 0, usize(leaf->len) - 1};
  }
  while (h.node && h.idx == 0) {
    h.idx = h.node->parent_idx;
    h.node = h.node->parent ? &h.node->parent->data : nullptr;
    ++h.height;
  }
  if (h.node) --h.idx;
  return h;
}

// Where the split of a full node at edge `edge_idx` happens, and where the new pair lands.
struct SplitPoint {
  usize middle;
  bool left;
  usize insert_idx;
};
constexpr SplitPoint splitpoint(usize edge_idx) {
  constexpr usize EDGE_IDX_LEFT_OF_CENTER = node::B - 1;
  constexpr usize KV_IDX_CENTER = node::B - 1;
  if (edge_idx < EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER - 1, true, edge_idx};
  if (edge_idx == EDGE_IDX_LEFT_OF_CENTER) return {KV_IDX_CENTER, true, edge_idx};
  if (edge_idx == EDGE_IDX_LEFT_OF_CENTER + 1) return {KV_IDX_CENTER, false, 0};
  return {KV_IDX_CENTER + 1, false, edge_idx - (KV_IDX_CENTER + 1 + 1)};
}

template <class K, class V>
void insert_fit_kv(LeafNode<K, V>* n, usize idx, K&& k, V&& v) {
  usize len = n->len;
  node::relocate(n->keys() + idx + 1, n->keys() + idx, len - idx);
  node::relocate(n->vals() + idx + 1, n->vals() + idx, len - idx);
  std::construct_at(n->keys() + idx, std::move(k));
  std::construct_at(n->vals() + idx, std::move(v));
  n->len = node::u16(len + 1);
}

// Inserts a pair at `idx` and `edge` to its right.
template <class K, class V>
void insert_fit_internal(InternalNode<K, V>* n, usize idx, K&& k, V&& v, LeafNode<K, V>* edge) {
  usize len = n->data.len;
  insert_fit_kv(&n->data, idx, std::move(k), std::move(v));
  __builtin_memmove(n->edges + idx + 2, n->edges + idx + 1, (len - idx) * sizeof(void*));
  n->edges[idx + 1] = edge;
  node::correct_children(n, idx + 1, len + 1);
}

// Keeps pairs [0, middle) in `n`, moves the pairs after `middle` (and for internal nodes the
// edges after it) to a new right node, and moves pair `middle` into (k, v).
template <class K, class V>
LeafNode<K, V>* split(LeafNode<K, V>* n, usize height, usize middle, K* k, V* v) {
  usize len = n->len;
  usize new_len = len - middle - 1;
  LeafNode<K, V>* right = height == 0 ? node::new_leaf<K, V>() : &node::new_internal<K, V>()->data;
  node::relocate(right->keys(), n->keys() + middle + 1, new_len);
  node::relocate(right->vals(), n->vals() + middle + 1, new_len);
  node::move_slot(k, n->keys() + middle);
  node::move_slot(v, n->vals() + middle);
  n->len = node::u16(middle);
  right->len = node::u16(new_len);
  if (height > 0) {
    __builtin_memcpy(as_internal(right)->edges, as_internal(n)->edges + middle + 1, (new_len + 1) * sizeof(void*));
    node::correct_children(as_internal(right), 0, new_len);
  }
  return right;
}

}  // namespace detail

// Iterators over the pairs in key order. Dereferencing gives a (key, value) pair of references.
template <class K, class V, bool Const>
class Iter {
  using Handle = detail::Handle<K, V>;
  using VRef = std::conditional_t<Const, const V&, V&>;

 public:
  using value_type = std::pair<const K&, VRef>;
  using reference = value_type;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::bidirectional_iterator_tag;
  using iterator_concept = std::bidirectional_iterator_tag;

  struct Arrow {
    value_type pair;
    const value_type* operator->() const { return &pair; }
  };

  Iter() = default;
  template <bool C = Const>
    requires C
  Iter(const Iter<K, V, false>& o) : h_(o.h_), last_(o.last_) {}

  reference operator*() const { return reference(h_.node->keys()[h_.idx], h_.node->vals()[h_.idx]); }
  Arrow operator->() const { return Arrow{**this}; }
  const K& key() const { return h_.node->keys()[h_.idx]; }
  VRef value() const { return h_.node->vals()[h_.idx]; }

  Iter& operator++() {
    h_ = detail::next_kv(h_);
    return *this;
  }
  Iter operator++(int) {
    Iter t = *this;
    ++*this;
    return t;
  }
  // Stepping back from the end gives the last pair.
  Iter& operator--() {
    h_ = h_.node ? detail::prev_kv(h_) : last_;
    return *this;
  }
  Iter operator--(int) {
    Iter t = *this;
    --*this;
    return t;
  }
  friend bool operator==(const Iter& a, const Iter& b) { return a.h_.node == b.h_.node && a.h_.idx == b.h_.idx; }

 private:
  template <class, class, class>
  friend class BTreeMap;
  template <class, class, bool>
  friend class Iter;
  Iter(Handle h, Handle last) : h_(h), last_(last) {}
  Handle h_{nullptr, 0, 0};
  Handle last_{nullptr, 0, 0};  // the map's last pair, the target of -- on the end
};

// The map's pairs by value, front to back; each node is freed once the walk has left it.
template <class K, class V>
class IntoIter {
  using Leaf = node::LeafNode<K, V>;

 public:
  IntoIter(IntoIter&& o) noexcept : front_(o.front_), length_(o.length_) {
    o.front_.node = nullptr;
    o.length_ = 0;
  }
  IntoIter& operator=(IntoIter&&) = delete;
  ~IntoIter() { drop_remaining(); }

  usize len() const { return length_; }

  keel::Option<std::pair<K, V>> next() {
    if (length_ == 0) return keel::None;
    --length_;
    detail::Handle<K, V> kv = dying_next();
    K* k = kv.node->keys() + kv.idx;
    V* v = kv.node->vals() + kv.idx;
    keel::Option<std::pair<K, V>> out(std::pair<K, V>(std::move(*k), std::move(*v)));
    std::destroy_at(k);
    std::destroy_at(v);
    return out;
  }

  // Range-for over the remaining pairs (an input range of values).
  struct Sentinel {};
  class Cursor {
   public:
    using value_type = std::pair<K, V>;
    using difference_type = std::ptrdiff_t;
    Cursor() = default;
    explicit Cursor(IntoIter* it) : it_(it) { ++*this; }
    std::pair<K, V>& operator*() const { return *cur_; }
    Cursor& operator++() {
      cur_ = it_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Cursor& c, Sentinel) { return c.cur_.is_none(); }

   private:
    IntoIter* it_ = nullptr;
    mutable keel::Option<std::pair<K, V>> cur_;
  };
  Cursor begin() { return Cursor(this); }
  Sentinel end() { return {}; }

 private:
  template <class, class, class>
  friend class BTreeMap;
  IntoIter(Leaf* root, usize height, usize length)
      : front_{root ? detail::first_leaf(root, height) : nullptr, 0, 0}, length_(length) {}

  // The next pair slot (still live, for the caller to take), freeing every node left behind
  // on the way there. Requires a pair to remain.
  detail::Handle<K, V> dying_next() {
    detail::Handle<K, V> h = front_;
    while (h.idx >= h.node->len) {
      Leaf* done = h.node;
      usize done_height = h.height;
      h.idx = done->parent_idx;
      h.node = &done->parent->data;
      ++h.height;
      node::free_node(done, done_height);
    }
    if (h.height == 0) front_ = {h.node, 0, h.idx + 1};
    else front_ = {detail::first_leaf(node::as_internal(h.node)->edges[h.idx + 1], h.height - 1), 0, 0};
    return h;
  }

  void drop_remaining() {
    while (length_ > 0) (void)next();
    // Only the path from the current leaf to the root is left.
    Leaf* n = front_.node;
    usize height = front_.height;
    while (n) {
      Leaf* parent = n->parent ? &n->parent->data : nullptr;
      node::free_node(n, height);
      n = parent;
      ++height;
    }
    front_.node = nullptr;
  }

  detail::Handle<K, V> front_;  // a leaf edge
  usize length_;
};

// The ordered map: { root, height, length }. An empty map owns no node. Keys are compared with
// `Compare` (three-way); lookups accept any type the comparator takes against K.
template <class K, class V, class Compare>
class BTreeMap {
  using Leaf = node::LeafNode<K, V>;
  using Internal = node::InternalNode<K, V>;
  using Handle = detail::Handle<K, V>;

 public:
  using key_type = K;
  using mapped_type = V;
  using iterator = Iter<K, V, false>;
  using const_iterator = Iter<K, V, true>;

  constexpr BTreeMap() = default;
  BTreeMap(std::initializer_list<std::pair<K, V>> pairs) {
    for (const auto& [k, v] : pairs) insert(K(k), V(v));
  }
  BTreeMap(BTreeMap&& o) noexcept : root_(o.root_), height_(o.height_), length_(o.length_), cmp_(o.cmp_) {
    o.root_ = nullptr;
    o.height_ = o.length_ = 0;
  }
  BTreeMap& operator=(BTreeMap&& o) noexcept {
    if (this != &o) {
      clear();
      root_ = o.root_;
      height_ = o.height_;
      length_ = o.length_;
      o.root_ = nullptr;
      o.height_ = o.length_ = 0;
    }
    return *this;
  }
  BTreeMap(const BTreeMap&) = delete;
  BTreeMap& operator=(const BTreeMap&) = delete;
  ~BTreeMap() { clear(); }

  // A copy of every pair (through clone() where the type has it).
  BTreeMap clone() const {
    BTreeMap out;
    for (const auto& [k, v] : *this) out.insert(clone_of(k), clone_of(v));
    return out;
  }

  usize len() const { return length_; }
  usize size() const { return length_; }
  bool is_empty() const { return length_ == 0; }

  template <class Q>
  const V* get(const Q& key) const {
    Found f = search(key);
    return f.found ? f.handle.node->vals() + f.handle.idx : nullptr;
  }
  template <class Q>
  V* get_mut(const Q& key) {
    Found f = search(key);
    return f.found ? f.handle.node->vals() + f.handle.idx : nullptr;
  }
  template <class Q>
  bool contains_key(const Q& key) const {
    return search(key).found;
  }

  // Inserts or replaces the value; a replaced value comes back and the stored key stays.
  keel::Option<V> insert(K key, V value) {
    Found f = search(key);
    if (f.found) {
      V* slot = f.handle.node->vals() + f.handle.idx;
      keel::Option<V> old(std::move(*slot));
      *slot = std::move(value);
      return old;
    }
    (void)insert_at(f.handle, &key, &value);
    return keel::None;
  }

  template <class Q>
  keel::Option<V> remove(const Q& key) {
    Found f = search(key);
    if (!f.found) return keel::None;
    return remove_kv(f.handle).second;
  }
  template <class Q>
  keel::Option<std::pair<K, V>> remove_entry(const Q& key) {
    Found f = search(key);
    if (!f.found) return keel::None;
    return remove_kv(f.handle);
  }
  keel::Option<std::pair<K, V>> pop_first() {
    if (length_ == 0) return keel::None;
    return remove_kv(Handle{detail::first_leaf(root_, height_), 0, 0});
  }
  keel::Option<std::pair<K, V>> pop_last() {
    if (length_ == 0) return keel::None;
    Leaf* leaf = detail::last_leaf(root_, height_);
    return remove_kv(Handle{leaf, 0, usize(leaf->len) - 1});
  }

  void clear() {
    Leaf* root = root_;
    usize height = height_, length = length_;
    root_ = nullptr;
    height_ = length_ = 0;
    IntoIter<K, V> drop(root, height, length);
  }

  // The pairs by value; the map is left empty.
  IntoIter<K, V> into_iter() && {
    IntoIter<K, V> it(root_, height_, length_);
    root_ = nullptr;
    height_ = length_ = 0;
    return it;
  }

  // The value of `key`, inserted by `make()` when absent.
  template <class F>
  V& or_insert_with(K key, F&& make) {
    Found f = search(key);
    if (f.found) return f.handle.node->vals()[f.handle.idx];
    V value = make();
    return *insert_at(f.handle, &key, &value);
  }
  V& or_insert(K key, V value) {
    return or_insert_with(std::move(key), [&] { return std::move(value); });
  }
  V& or_default(K key) {
    return or_insert_with(std::move(key), [] { return V(); });
  }

  iterator begin() { return iterator(first_kv(), last_kv()); }
  iterator end() { return iterator(Handle{nullptr, 0, 0}, last_kv()); }
  const_iterator begin() const { return const_iterator(first_kv(), last_kv()); }
  const_iterator end() const { return const_iterator(Handle{nullptr, 0, 0}, last_kv()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // The first pair whose key is not less than / greater than `key`, or end().
  template <class Q>
  iterator lower_bound(const Q& key) {
    return iterator(bound(key, false), last_kv());
  }
  template <class Q>
  const_iterator lower_bound(const Q& key) const {
    return const_iterator(bound(key, false), last_kv());
  }
  template <class Q>
  iterator upper_bound(const Q& key) {
    return iterator(bound(key, true), last_kv());
  }
  template <class Q>
  const_iterator upper_bound(const Q& key) const {
    return const_iterator(bound(key, true), last_kv());
  }
  template <class Q>
  iterator find(const Q& key) {
    Found f = search(key);
    return f.found ? iterator(f.handle, last_kv()) : end();
  }
  template <class Q>
  const_iterator find(const Q& key) const {
    Found f = search(key);
    return f.found ? const_iterator(f.handle, last_kv()) : end();
  }

  // The pairs with lo <= key < hi, as a range (empty unless lo < hi).
  template <class It>
  struct Range {
    It first, last;
    It begin() const { return first; }
    It end() const { return last; }
  };
  template <class Q1, class Q2>
  Range<const_iterator> range(const Q1& lo, const Q2& hi) const {
    const_iterator a = lower_bound(lo);
    return {a, cmp_(lo, hi) < 0 ? lower_bound(hi) : a};
  }
  template <class Q1, class Q2>
  Range<iterator> range_mut(const Q1& lo, const Q2& hi) {
    iterator a = lower_bound(lo);
    return {a, cmp_(lo, hi) < 0 ? lower_bound(hi) : a};
  }

  // Views of the keys and the values alone.
  template <class It, class Ref, bool KEYS>
  struct Projection {
    struct Cursor {
      using value_type = std::remove_cvref_t<Ref>;
      using difference_type = std::ptrdiff_t;
      It it;
      Ref operator*() const {
        if constexpr (KEYS) return it.key();
        else return it.value();
      }
      Cursor& operator++() {
        ++it;
        return *this;
      }
      Cursor operator++(int) {
        Cursor t = *this;
        ++it;
        return t;
      }
      friend bool operator==(const Cursor&, const Cursor&) = default;
    };
    It first, last;
    Cursor begin() const { return {first}; }
    Cursor end() const { return {last}; }
  };
  Projection<const_iterator, const K&, true> keys() const { return {begin(), end()}; }
  Projection<const_iterator, const V&, false> values() const { return {begin(), end()}; }
  Projection<iterator, V&, false> values_mut() { return {begin(), end()}; }

  const_iterator first() const { return begin(); }
  const_iterator last() const { return length_ ? const_iterator(last_kv(), last_kv()) : end(); }

  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    keel::fmt::DebugMap m = f.debug_map();
    for (const auto& [k, v] : *this) m.entry(k, v);
    return m.finish();
  }

  friend bool operator==(const BTreeMap& a, const BTreeMap& b) {
    if (a.length_ != b.length_) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (!(i.key() == j.key()) || !(i.value() == j.value())) return false;
    return true;
  }

  // The tree itself, for code that walks the nodes (tests, debuggers).
  const Leaf* root_node() const { return root_; }
  usize height() const { return height_; }

 private:
  struct Found {
    Handle handle;  // the pair when found, else the leaf edge where the key belongs (null node
                    // for an empty map)
    bool found;
  };

  template <class T>
  static T clone_of(const T& v) {
    if constexpr (requires { v.clone(); }) return v.clone();
    else return T(v);
  }

  template <class Q>
  Found search(const Q& key) const {
    Leaf* n = root_;
    if (!n) return {Handle{nullptr, 0, 0}, false};
    usize height = height_;
    for (;;) {
      usize len = n->len;
      const K* keys = n->keys();
      usize i = 0;
      for (; i < len; ++i) {
        auto c = cmp_(key, keys[i]);
        if (c > 0) continue;
        if (c == 0) return {Handle{n, height, i}, true};
        break;
      }
      if (height == 0) return {Handle{n, 0, i}, false};
      n = node::as_internal(n)->edges[i];
      --height;
    }
  }

  template <class Q>
  Handle bound(const Q& key, bool after_equal) const {
    if (!root_) return Handle{nullptr, 0, 0};
    Found f = search(key);
    if (f.found) return after_equal ? detail::next_kv(f.handle) : f.handle;
    return detail::kv_right_of_edge(f.handle);
  }

  Handle first_kv() const {
    if (length_ == 0) return Handle{nullptr, 0, 0};
    return Handle{detail::first_leaf(root_, height_), 0, 0};
  }
  Handle last_kv() const {
    if (length_ == 0) return Handle{nullptr, 0, 0};
    Leaf* leaf = detail::last_leaf(root_, height_);
    return Handle{leaf, 0, usize(leaf->len) - 1};
  }

  // Inserts at leaf edge `at` (from a failed search), splitting up the tree as needed; returns
  // the new value's slot.
  V* insert_at(Handle at, K* key, V* value) {
    if (!at.node) {
      root_ = node::new_leaf<K, V>();
      height_ = 0;
      at = Handle{root_, 0, 0};
    }
    ++length_;
    Leaf* n = at.node;
    if (n->len < CAPACITY) {
      detail::insert_fit_kv(n, at.idx, std::move(*key), std::move(*value));
      return n->vals() + at.idx;
    }
    ::alloc::collections::btree::detail::Slot<K> up_k;
    ::alloc::collections::btree::detail::Slot<V> up_v;
    detail::SplitPoint sp = detail::splitpoint(at.idx);
    Leaf* right = detail::split(n, 0, sp.middle, up_k.get(), up_v.get());
    Leaf* target = sp.left ? n : right;
    detail::insert_fit_kv(target, sp.insert_idx, std::move(*key), std::move(*value));
    V* slot = target->vals() + sp.insert_idx;
    // Carry the lifted pair and the new right node up until a node has room.
    usize height = 0;
    for (;;) {
      Internal* parent = n->parent;
      if (!parent) {
        Internal* root = node::new_internal<K, V>();
        node::move_slot(root->data.keys(), up_k.get());
        node::move_slot(root->data.vals(), up_v.get());
        root->data.len = 1;
        root->edges[0] = n;
        root->edges[1] = right;
        node::correct_children(root, 0, 1);
        root_ = &root->data;
        height_ = height + 1;
        return slot;
      }
      usize edge = n->parent_idx;
      ++height;
      if (parent->data.len < CAPACITY) {
        detail::insert_fit_internal(parent, edge, std::move(*up_k.get()), std::move(*up_v.get()), right);
        std::destroy_at(up_k.get());
        std::destroy_at(up_v.get());
        return slot;
      }
      ::alloc::collections::btree::detail::Slot<K> k2;
      ::alloc::collections::btree::detail::Slot<V> v2;
      sp = detail::splitpoint(edge);
      Leaf* right2 = detail::split(&parent->data, height, sp.middle, k2.get(), v2.get());
      Internal* side = node::as_internal(sp.left ? &parent->data : right2);
      detail::insert_fit_internal(side, sp.insert_idx, std::move(*up_k.get()), std::move(*up_v.get()), right);
      std::destroy_at(up_k.get());
      std::destroy_at(up_v.get());
      node::move_slot(up_k.get(), k2.get());
      node::move_slot(up_v.get(), v2.get());
      n = &parent->data;
      right = right2;
    }
  }

  // Removes pair `h`, rebalances, and returns the pair.
  std::pair<K, V> remove_kv(Handle h) {
    --length_;
    if (h.height == 0) {
      std::pair<K, V> out = take_leaf_kv(h.node, h.idx);
      rebalance_after_leaf_removal(Handle{h.node, 0, h.idx});
      return out;
    }
    // Replace the internal pair by its in-order predecessor, the last pair of its left subtree.
    Leaf* leaf = detail::last_leaf(node::as_internal(h.node)->edges[h.idx], h.height - 1);
    usize li = usize(leaf->len) - 1;
    std::pair<K, V> pred = take_leaf_kv(leaf, li);
    Handle pos = rebalance_after_leaf_removal(Handle{leaf, 0, li});
    // Rebalancing may have moved the internal pair; it is the first pair right of `pos`.
    Handle kv = detail::kv_right_of_edge(pos);
    K* k = kv.node->keys() + kv.idx;
    V* v = kv.node->vals() + kv.idx;
    std::pair<K, V> out(std::move(*k), std::move(*v));
    *k = std::move(pred.first);
    *v = std::move(pred.second);
    return out;
  }

  static std::pair<K, V> take_leaf_kv(Leaf* n, usize idx) {
    K* k = n->keys() + idx;
    V* v = n->vals() + idx;
    std::pair<K, V> out(std::move(*k), std::move(*v));
    std::destroy_at(k);
    std::destroy_at(v);
    usize tail = usize(n->len) - idx - 1;
    node::relocate(k, k + 1, tail);
    node::relocate(v, v + 1, tail);
    n->len = node::u16(n->len - 1);
    return out;
  }

  // Merges or steals upward from leaf edge `pos` and shrinks an emptied internal root; returns
  // where `pos` ended up.
  Handle rebalance_after_leaf_removal(Handle pos) {
    Leaf* n = pos.node;
    usize height = 0;
    while (n->parent && n->len < MIN_LEN) {
      Internal* parent = n->parent;
      usize pidx = n->parent_idx;
      bool has_left = pidx > 0;
      usize sep = has_left ? pidx - 1 : 0;
      Leaf* left = has_left ? parent->edges[pidx - 1] : n;
      Leaf* right = has_left ? n : parent->edges[1];
      if (usize(left->len) + 1 + right->len <= CAPACITY) {
        if (height == 0 && has_left) pos = Handle{left, 0, usize(left->len) + 1 + pos.idx};
        merge(parent, sep, left, right, height);
        n = &parent->data;
        ++height;
        continue;
      }
      if (has_left) {
        steal_left(parent, sep, left, right, height);
        if (height == 0) ++pos.idx;
      } else {
        steal_right(parent, sep, left, right, height);
      }
      break;
    }
    if (height_ > 0 && root_->len == 0) {
      Leaf* old = root_;
      root_ = node::as_internal(old)->edges[0];
      root_->parent = nullptr;
      root_->parent_idx = 0;
      node::free_node(old, height_);
      --height_;
    }
    return pos;
  }

  // Appends the separator and all of `right` to `left` and frees `right`.
  static void merge(Internal* parent, usize sep, Leaf* left, Leaf* right, usize height) {
    usize old_left_len = left->len, right_len = right->len, parent_len = parent->data.len;
    usize new_left_len = old_left_len + 1 + right_len;
    HESK_BTREE_ASSERT(new_left_len <= CAPACITY);
    node::move_slot(left->keys() + old_left_len, parent->data.keys() + sep);
    node::move_slot(left->vals() + old_left_len, parent->data.vals() + sep);
    node::relocate(parent->data.keys() + sep, parent->data.keys() + sep + 1, parent_len - sep - 1);
    node::relocate(parent->data.vals() + sep, parent->data.vals() + sep + 1, parent_len - sep - 1);
    node::relocate(left->keys() + old_left_len + 1, right->keys(), right_len);
    node::relocate(left->vals() + old_left_len + 1, right->vals(), right_len);
    __builtin_memmove(parent->edges + sep + 1, parent->edges + sep + 2, (parent_len - sep - 1) * sizeof(void*));
    parent->data.len = node::u16(parent_len - 1);
    if (sep + 1 < parent_len) node::correct_children(parent, sep + 1, parent_len - 1);
    if (height > 0) {
      Internal* l = node::as_internal(left);
      __builtin_memcpy(l->edges + old_left_len + 1, node::as_internal(right)->edges, (right_len + 1) * sizeof(void*));
      node::correct_children(l, old_left_len + 1, new_left_len);
    }
    left->len = node::u16(new_left_len);
    node::free_node(right, height);
  }

  // Moves the last pair of `left` up to the separator and the separator to the front of `right`.
  static void steal_left(Internal* parent, usize sep, Leaf* left, Leaf* right, usize height) {
    usize old_left_len = left->len, old_right_len = right->len;
    usize count = 1;
    HESK_BTREE_ASSERT(old_right_len + count <= CAPACITY);
    HESK_BTREE_ASSERT(old_left_len >= count);
    node::relocate(right->keys() + 1, right->keys(), old_right_len);
    node::relocate(right->vals() + 1, right->vals(), old_right_len);
    node::move_slot(right->keys(), parent->data.keys() + sep);
    node::move_slot(right->vals(), parent->data.vals() + sep);
    node::move_slot(parent->data.keys() + sep, left->keys() + old_left_len - 1);
    node::move_slot(parent->data.vals() + sep, left->vals() + old_left_len - 1);
    if (height > 0) {
      Internal* r = node::as_internal(right);
      __builtin_memmove(r->edges + 1, r->edges, (old_right_len + 1) * sizeof(void*));
      r->edges[0] = node::as_internal(left)->edges[old_left_len];
      node::correct_children(r, 0, old_right_len + 1);
    }
    left->len = node::u16(old_left_len - 1);
    right->len = node::u16(old_right_len + 1);
  }

  // Moves the first pair of `right` up to the separator and the separator to the end of `left`.
  static void steal_right(Internal* parent, usize sep, Leaf* left, Leaf* right, usize height) {
    usize old_left_len = left->len, old_right_len = right->len;
    usize count = 1;
    HESK_BTREE_ASSERT(old_left_len + count <= CAPACITY);
    HESK_BTREE_ASSERT(old_right_len >= count);
    node::move_slot(left->keys() + old_left_len, parent->data.keys() + sep);
    node::move_slot(left->vals() + old_left_len, parent->data.vals() + sep);
    node::move_slot(parent->data.keys() + sep, right->keys());
    node::move_slot(parent->data.vals() + sep, right->vals());
    node::relocate(right->keys(), right->keys() + 1, old_right_len - 1);
    node::relocate(right->vals(), right->vals() + 1, old_right_len - 1);
    if (height > 0) {
      Internal* l = node::as_internal(left);
      Internal* r = node::as_internal(right);
      l->edges[old_left_len + 1] = r->edges[0];
      node::correct_children(l, old_left_len + 1, old_left_len + 1);
      __builtin_memmove(r->edges, r->edges + 1, old_right_len * sizeof(void*));
      node::correct_children(r, 0, old_right_len - 1);
    }
    left->len = node::u16(old_left_len + 1);
    right->len = node::u16(old_right_len - 1);
  }

  Leaf* root_ = nullptr;
  usize height_ = 0;  // 0: the root is a leaf
  usize length_ = 0;
  [[no_unique_address]] Compare cmp_{};
};

static_assert(sizeof(BTreeMap<keel::u64, keel::u64>) == 3 * sizeof(void*));

}  // namespace map

using map::BTreeMap;

}  // namespace alloc::collections::btree

namespace alloc::collections {
using btree::map::BTreeMap;
}

#undef HESK_BTREE_ASSERT
