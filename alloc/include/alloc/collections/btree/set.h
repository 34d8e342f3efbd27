// alloc::collections::BTreeSet: the ordered set, a BTreeMap whose values are empty.
#pragma once

#include "alloc/collections/btree/map.h"

namespace alloc::collections::btree::set {

using keel::usize;

// The value stored beside every element.
struct SetValZST {
  // With no members to compare this is always true, so the values can never make two maps differ.
  // An empty class still has a nonzero size in C++; at one byte, a leaf's val_slots takes 11 * 1 =
  // 11 bytes.
  constexpr bool operator==(const SetValZST&) const = default;
};

// Holds no ordering logic of its own: each operation forwards to the map, with the element as key.
// Elements are handed out as const only, because changing one in place could break the key order
// that lookups rely on.
template <class T, class Compare = ThreeWay>
class BTreeSet {
  using Map = map::BTreeMap<T, SetValZST, Compare>;

 public:
  using key_type = T;
  using value_type = T;

  // Elements in order, as const references.
  template <class It>
  class Iter {
   public:
    using value_type = T;
    using reference = const T&;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::bidirectional_iterator_tag;
    using iterator_concept = std::bidirectional_iterator_tag;
    // The standard iterator concepts require default construction.
    Iter() = default;
    explicit Iter(It it) : it_(it) {}
    const T& operator*() const { return it_.key(); }
    const T* operator->() const { return &it_.key(); }
    Iter& operator++() {
      ++it_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++it_;
      return t;
    }
    Iter& operator--() {
      --it_;
      return *this;
    }
    Iter operator--(int) {
      Iter t = *this;
      --it_;
      return t;
    }
    // Compares positions through the wrapped iterator, not the elements they refer to.
    friend bool operator==(const Iter&, const Iter&) = default;

   private:
    It it_;
  };
  using iterator = Iter<typename Map::const_iterator>;
  using const_iterator = iterator;

  constexpr BTreeSet() = default;
  // Initializer list items are const, so each is copied by T(v) and the copy moved in. Duplicates
  // collapse: {3, 1, 3} makes three insert calls, the last returns false, and two elements remain.
  BTreeSet(std::initializer_list<T> items) {
    for (const T& v : items) insert(T(v));
  }
  // Declaring the moves deletes the implicit copies, so duplicating a set takes an explicit
  // clone().
  BTreeSet(BTreeSet&&) noexcept = default;
  BTreeSet& operator=(BTreeSet&&) noexcept = default;
  BTreeSet clone() const {
    BTreeSet out;
    out.map_ = map_.clone();
    return out;
  }

  usize len() const { return map_.len(); }
  usize size() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }
  void clear() { map_.clear(); }

  // True when the element was not there yet (an equal element already stored stays).
  bool insert(T value) { return map_.insert(std::move(value), SetValZST{}).is_none(); }
  template <class Q>
  bool contains(const Q& value) const {
    return map_.contains_key(value);
  }
  template <class Q>
  bool remove(const Q& value) {
    return map_.remove(value).is_some();
  }
  template <class Q>
  keel::Option<T> take(const Q& value) {
    auto e = map_.remove_entry(value);
    if (e.is_none()) return keel::None;
    // The key is a member of the local entry, not a local itself, so without std::move it would be
    // copied, which a move-only T does not allow.
    return std::move(e->first);
  }
  template <class Q>
  const T* get(const Q& value) const {
    auto it = map_.find(value);
    // The end position has no key, so it is tested before key() is called; null means absent.
    return it == map_.end() ? nullptr : &it.key();
  }
  keel::Option<T> pop_first() {
    auto e = map_.pop_first();
    if (e.is_none()) return keel::None;
    return std::move(e->first);
  }
  keel::Option<T> pop_last() {
    auto e = map_.pop_last();
    if (e.is_none()) return keel::None;
    return std::move(e->first);
  }

  iterator begin() const { return iterator(map_.begin()); }
  iterator end() const { return iterator(map_.end()); }
  template <class Q>
  iterator lower_bound(const Q& value) const {
    return iterator(map_.lower_bound(value));
  }
  template <class Q>
  iterator upper_bound(const Q& value) const {
    return iterator(map_.upper_bound(value));
  }
  template <class Q>
  iterator find(const Q& value) const {
    return iterator(map_.find(value));
  }

  // The elements by value; the set is left empty.
  class IntoIter {
   public:
    keel::Option<T> next() {
      auto e = inner_.next();
      if (e.is_none()) return keel::None;
      return std::move(e->first);
    }
    usize len() const { return inner_.len(); }

   private:
    friend class BTreeSet;
    // Private, so iterators come from into_iter(), which gives up the set's map.
    explicit IntoIter(map::IntoIter<T, SetValZST>&& inner) : inner_(std::move(inner)) {}
    map::IntoIter<T, SetValZST> inner_;
  };
  // Callable only on an rvalue, as in std::move(s).into_iter(), which makes the consumption
  // visible at the call.
  IntoIter into_iter() && { return IntoIter(std::move(map_).into_iter()); }

  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    keel::fmt::DebugSet s = f.debug_set();
    for (const T& v : *this) s.entry(v);
    return s.finish();
  }
  friend bool operator==(const BTreeSet& a, const BTreeSet& b) { return a.map_ == b.map_; }

  // The underlying map, for code that walks the tree.
  const Map& as_map() const { return map_; }

 private:
  // The set's only state, so the defaulted construction and moves are exactly the map's.
  Map map_;
};

}  // namespace alloc::collections::btree::set

namespace alloc::collections {
using btree::set::BTreeSet;
}
