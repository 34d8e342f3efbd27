// Finding a byte string inside bytes that need not be text (Bytes, Vec<u8>, any byte span):
//
//   if (keel::slice::contains(line, "needle")) ...        // line: a Vec<u8> from read_until
//   keel::Option<usize> at = keel::slice::find(bytes, needle);
//
// The needle is bytes, text (any kind), or one byte. The substring search is the one of Str
// (Two-Way with a vectorised prefilter), which compares bytes only: neither side needs to
// be UTF-8.
#pragma once

#include <type_traits>

#include "keel/option.h"
#include "keel/slice.h"
#include "keel/slice/memchr.h"
#include "keel/str/pattern.h"
#include "keel/str/str.h"

namespace keel::slice {

namespace detail {
// The bytes of a byte span, of a byte vector (anything whose as_slice() is a byte span), or
// of text.
template <class B>
constexpr Bytes byte_span(const B& b) {
  if constexpr (std::is_convertible_v<const B&, Bytes>) return Bytes(b);
  else return Bytes(b.as_slice());
}
template <class N>
inline constexpr bool IS_BYTE = std::is_same_v<N, u8> || std::is_same_v<N, char>;

// The bytes seen as a Str for the searcher, which reads them as bytes only.
inline Str as_search_text(Bytes b) { return Str(reinterpret_cast<const char*>(b.ptr), b.len); }
}  // namespace detail

// The offset of the first occurrence of `needle` in `haystack` (0 for an empty needle).
template <class H, class N>
Option<usize> find(const H& haystack, const N& needle) {
  Bytes h = detail::byte_span(haystack);
  if constexpr (detail::IS_BYTE<N>) {
    return memchr::memchr(u8(needle), h);
  } else {
    Bytes n = detail::byte_span(needle);
    if (n.len == 0) return usize(0);
    if (n.len > h.len) return None;
    if (n.len == 1) return memchr::memchr(n.ptr[0], h);
    Option<str::pattern::Range> r =
        str::pattern::StrSearcher(detail::as_search_text(h), detail::as_search_text(n)).next_match();
    if (r) return r->start;
    return None;
  }
}

// The offset of the last occurrence of `needle` in `haystack` (its length for an empty needle).
template <class H, class N>
Option<usize> rfind(const H& haystack, const N& needle) {
  Bytes h = detail::byte_span(haystack);
  if constexpr (detail::IS_BYTE<N>) {
    return memchr::memrchr(u8(needle), h);
  } else {
    Bytes n = detail::byte_span(needle);
    if (n.len == 0) return h.len;
    if (n.len > h.len) return None;
    if (n.len == 1) return memchr::memrchr(n.ptr[0], h);
    Option<str::pattern::Range> r =
        str::pattern::StrSearcher(detail::as_search_text(h), detail::as_search_text(n)).next_match_back();
    if (r) return r->start;
    return None;
  }
}

// Whether `needle` occurs in `haystack` (an empty needle always does).
template <class H, class N>
bool contains(const H& haystack, const N& needle) {
  return find(haystack, needle).is_some();
}

}  // namespace keel::slice
