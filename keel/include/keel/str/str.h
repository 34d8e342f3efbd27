// keel::Str: a borrowed UTF-8 string view (pointer, byte length), the layout compiled callers use.
#pragma once

#include <string_view>
#include <type_traits>

#include "keel/base.h"
#include "keel/slice.h"

namespace keel {

struct HESK_VIEW Str {
  const char* ptr = "";
  usize len = 0;

  constexpr Str() = default;
  constexpr Str(const char* p, usize n) : ptr(p), len(n) {}
  // String literals: the terminating NUL is not part of the view.
  template <usize N>
  constexpr Str(const char (&literal)[N]) : ptr(literal), len(N - 1) {}

  // Any string view or owned C++ string (std::string_view, std::string): the same bytes,
  // which the caller keeps alive and which must be UTF-8. Pointers and arrays keep their own
  // constructors.
  template <class S>
    requires(!std::is_array_v<std::remove_cvref_t<S>> && !std::is_pointer_v<std::remove_cvref_t<S>> &&
             std::is_convertible_v<const S&, std::string_view>)
  constexpr Str(const S& s) : Str(std::string_view(s).data(), std::string_view(s).size()) {}
  constexpr operator std::string_view() const { return std::string_view(ptr, len); }

  static constexpr Str from_cstr(const char* s) {
    usize n = 0;
    while (s[n] != '\0') ++n;
    return Str(s, n);
  }
  // The caller guarantees that the bytes are valid UTF-8.
  static Str from_utf8_unchecked(Bytes b) {
    return Str(reinterpret_cast<const char*>(b.ptr), b.len);
  }

  constexpr usize size() const { return len; }
  constexpr bool is_empty() const { return len == 0; }
  constexpr const char* data() const { return ptr; }
  constexpr const char* begin() const { return ptr; }
  constexpr const char* end() const { return ptr + len; }
  Bytes as_bytes() const { return Bytes(reinterpret_cast<const u8*>(ptr), len); }
  // The byte at i, checked: past the end panics with the bounds-check message.
  constexpr char operator[](Index i) const {
    if (HESK_UNLIKELY(i.i >= len)) detail::index_fail(i.i, len, i.loc);
    return ptr[i.i];
  }
  constexpr char get_unchecked(usize i) const { return ptr[i]; }
  // Byte range [start, end) without checks; both must be character boundaries.
  constexpr Str sub(usize start, usize end) const { return Str(ptr + start, end - start); }
  constexpr Str from(usize start) const { return Str(ptr + start, len - start); }
  constexpr Str to(usize end) const { return Str(ptr, end); }

  constexpr bool is_char_boundary(usize i) const {
    if (i == 0 || i == len) return true;
    if (i > len) return false;
    return static_cast<signed char>(ptr[i]) >= -0x40;
  }

  constexpr bool starts_with(Str p) const { return p.len <= len && Str(ptr, p.len) == p; }
  constexpr bool ends_with(Str p) const { return p.len <= len && Str(ptr + len - p.len, p.len) == p; }

  friend constexpr bool operator==(Str a, Str b) {
    if (a.len != b.len) return false;
    for (usize i = 0; i < a.len; ++i)
      if (a.ptr[i] != b.ptr[i]) return false;
    return true;
  }
  // Byte-wise lexicographic order, which for UTF-8 is the order of the code points.
  friend constexpr int compare(Str a, Str b) {
    usize n = a.len < b.len ? a.len : b.len;
    for (usize i = 0; i < n; ++i) {
      u8 x = static_cast<u8>(a.ptr[i]), y = static_cast<u8>(b.ptr[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.len == b.len ? 0 : (a.len < b.len ? -1 : 1);
  }
  friend constexpr bool operator<(Str a, Str b) { return compare(a, b) < 0; }
  // With the conversions both ways, a comparison with a std::string_view picks this one.
  friend constexpr bool operator==(Str a, std::string_view b) { return a == Str(b.data(), b.size()); }
  template <usize N>
  friend constexpr bool operator==(Str a, const char (&literal)[N]) {
    return a == Str(literal);
  }
};
static_assert(sizeof(Str) == 16);

// Text of any kind that is not a pointer or array: C++ strings and views, and the library's
// own owned and borrowed strings (whatever converts to std::string_view or to Str).
template <class S>
concept TextLike = !std::is_array_v<std::remove_cvref_t<S>> && !std::is_pointer_v<std::remove_cvref_t<S>> &&
                   (std::is_convertible_v<const S&, std::string_view> || std::is_convertible_v<const S&, Str>);
// A NUL-terminated C string (`const char*` or `char*`, not an array).
template <class P>
concept CharPointer = std::is_same_v<std::remove_cv_t<P>, const char*> || std::is_same_v<std::remove_cv_t<P>, char*>;

// The bytes of any text; the caller keeps them alive.
template <TextLike S>
constexpr Str text_of(const S& s) {
  if constexpr (std::is_convertible_v<const S&, std::string_view>) {
    std::string_view v(s);
    return Str(v.data(), v.size());
  } else {
    return static_cast<Str>(s);
  }
}

}  // namespace keel

// The Location record that checked subscripts report.
#include "keel/panic/location.h"
