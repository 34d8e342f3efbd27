// NonZero<T>: an integer that is never zero (same size as T).
#pragma once

#include <concepts>

#include "keel/base.h"
#include "keel/option.h"

namespace keel::num {

template <class T>
class NonZero {
 public:
  using Int = T;
  // Nothing for zero.
  static constexpr Option<NonZero> make(T v) {
    if (v == 0) return None;
    return NonZero(v);
  }
  // The caller guarantees v != 0.
  static constexpr NonZero new_unchecked(T v) { return NonZero(v); }
  constexpr T get() const { return v_; }
  constexpr bool operator==(const NonZero&) const = default;

 private:
  constexpr explicit NonZero(T v) : v_(v) {}
  T v_;
};

template <class T>
struct is_nonzero : std::false_type {};
template <class T>
struct is_nonzero<NonZero<T>> : std::true_type {};

}  // namespace keel::num
