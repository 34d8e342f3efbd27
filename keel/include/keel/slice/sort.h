// Sorting a span in place without keeping the order of equal elements (ipnsort), from C++:
// any contiguous range (keel::Slice, alloc::Vec, arrays, std::vector, std::array) with an
// is_less comparator.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "keel/slice.h"
#include "keel/slice/sort/unstable.h"

namespace keel::slice {

namespace sort {
// The default order: a < b.
struct Less {
  template <class A, class B>
  constexpr bool operator()(const A& a, const B& b) const {
    return a < b;
  }
};

// A range whose elements lie side by side: a built-in array, or data() and size().
template <class R>
concept ContiguousRange = std::is_array_v<std::remove_reference_t<R>> || requires(R& r) {
  { r.data() } -> std::convertible_to<const volatile void*>;
  r.size();
};

template <ContiguousRange R>
constexpr auto* range_data(R& r) {
  if constexpr (std::is_array_v<R>) return r + 0;
  else return r.data();
}
template <ContiguousRange R>
constexpr usize range_len(R& r) {
  if constexpr (std::is_array_v<R>) return std::extent_v<R>;
  else return usize(r.size());
}
}  // namespace sort

template <class T, class F = sort::Less>
void sort_unstable_by(Slice<T> v, F is_less = {}) {
  sort::unstable::sort(v.ptr, v.len, is_less);
}

template <sort::ContiguousRange R, class F = sort::Less>
void sort_unstable(R&& range, F is_less = {}) {
  sort::unstable::sort(sort::range_data(range), sort::range_len(range), is_less);
}

// Orders by key(element) < key(other).
template <sort::ContiguousRange R, class K>
void sort_unstable_by_key(R&& range, K key) {
  sort_unstable(range, [&key](const auto& a, const auto& b) { return key(a) < key(b); });
}

}  // namespace keel::slice
