// Range-for over the library's iterators: anything with `Option<T> next()` works in
// `for (auto& x : it)`, alongside calling next() by hand.
//
// The loop takes the items in order through next() and stops at the first None; the iterator
// is used up as far as the loop went (break leaves the rest for next()). The namespaces that
// define iterators make begin/end below visible to argument-dependent lookup with
//   using ::keel::iter::begin;
//   using ::keel::iter::end;
#pragma once

#include <stddef.h>

#include <concepts>
#include <utility>

#include "keel/option.h"

namespace keel::iter {

// A type with next() returning an Option, and no begin() of its own.
template <class It>
concept NextIterator = requires(It& it) {
  { it.next().is_some() } -> std::same_as<bool>;
} && !requires(It& it) { it.begin(); };

// The end of a range-for over an iterator: the first None.
struct End {};

// The position of a range-for: the item last taken from the iterator.
template <class It>
class Cursor {
 public:
  using value_type = typename decltype(std::declval<It&>().next())::value_type;
  using difference_type = ptrdiff_t;

  explicit Cursor(It* it) : it_(it), cur_(it->next()) {}
  value_type& operator*() { return cur_.unwrap_unchecked(); }
  Cursor& operator++() {
    cur_ = it_->next();
    return *this;
  }
  void operator++(int) { ++*this; }
  friend bool operator==(const Cursor& c, End) { return c.cur_.is_none(); }

 private:
  It* it_;
  Option<value_type> cur_;
};

template <class It>
  requires NextIterator<It>
Cursor<It> begin(It& it) {
  return Cursor<It>(&it);
}
template <class It>
  requires NextIterator<It>
End end(It&) {
  return {};
}

}  // namespace keel::iter
