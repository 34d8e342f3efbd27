// keel::Slice<T>: a borrowed run of T (pointer, length); Slice<const T> for a shared view.
#pragma once

#include "keel/base.h"
#include "keel/panic/caller.h"

namespace keel {
namespace panic { struct Location; }
namespace panicking {
[[noreturn]] HESK_EXPORT void panic_bounds_check(usize index, usize len, const panic::Location& loc);
}
namespace slice::index {
[[noreturn]] HESK_EXPORT void slice_start_index_len_fail(usize index, usize len, const panic::Location& loc);
[[noreturn]] HESK_EXPORT void slice_end_index_len_fail(usize index, usize len, const panic::Location& loc);
[[noreturn]] HESK_EXPORT void slice_index_order_fail(usize start, usize end, const panic::Location& loc);
}  // namespace slice::index

struct Str;

template <class T>
struct HESK_VIEW Slice {
  T* ptr = nullptr;
  usize len = 0;

  constexpr Slice() = default;
  constexpr Slice(T* p, usize n) : ptr(p), len(n) {}
  template <usize N>
  constexpr Slice(T (&array)[N]) : ptr(array), len(N) {}
  // Text is bytes: a byte view of a literal, a Str, an owned String, a std::string or
  // std::string_view (without a terminating NUL), so that `w.write_all("text")` works.
  template <class S, class V = Str>
    requires(__is_same(T, const u8) && !__is_same(S, Slice<u8>) && std::is_convertible_v<const S&, V>)
  Slice(const S& s) : Slice(reinterpret_cast<const u8*>(V(s).ptr), V(s).len) {}
  // A mutable slice converts to a shared one.
  template <class U>
    requires(!__is_same(U, T) && __is_same(const U, T))
  constexpr Slice(Slice<U> other) : ptr(other.ptr), len(other.len) {}

  constexpr usize size() const { return len; }
  constexpr bool is_empty() const { return len == 0; }
  constexpr T* data() const { return ptr; }
  constexpr T* begin() const { return ptr; }
  constexpr T* end() const { return ptr + len; }

  // Checked access: an index at or past the length panics with the bounds-check message at
  // the subscript's location.
  constexpr T& operator[](Index i) const {
    if (HESK_UNLIKELY(i.i >= len)) detail::index_fail(i.i, len, i.loc);
    return ptr[i.i];
  }
  // Unchecked access for code that has already established the bound.
  constexpr T& get_unchecked(usize i) const { return ptr[i]; }

  // Checked access: panics with the bounds-check message at the caller's location.
  template <class L>
  constexpr T& at(usize i, const L& loc) const {
    if (i >= len) panicking::panic_bounds_check(i, len, loc);
    return ptr[i];
  }

  // Sub-slice [start, end) without checks.
  constexpr Slice sub(usize start, usize end) const { return Slice(ptr + start, end - start); }
  constexpr Slice from(usize start) const { return Slice(ptr + start, len - start); }
  constexpr Slice to(usize end) const { return Slice(ptr, end); }

  // Sub-slice [start, end) with the slice-index checks of the runtime.
  template <class L>
  constexpr Slice checked_sub(usize start, usize end, const L& loc) const {
    if (start > end) slice::index::slice_index_order_fail(start, end, loc);
    if (end > len) slice::index::slice_end_index_len_fail(end, len, loc);
    return Slice(ptr + start, end - start);
  }
};

using Bytes = Slice<const u8>;
using BytesMut = Slice<u8>;

}  // namespace keel

// Strings and the Location record that checked subscripts report (both build on Slice).
#include "keel/str/str.h"
