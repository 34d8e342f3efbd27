// Everyday text helpers on string views: trimming white space, words, lines and characters
// with their byte offsets. Each iterator works with next() and in range-for.
//
//   for (keel::Str w : keel::str::split_whitespace(line)) ...
//   for (keel::Str l : keel::str::lines(text)) ...        // "\n" or "\r\n" ends a line
//   for (auto [at, c] : keel::str::char_indices(s)) ...   // byte offset, code point
#pragma once

#include <utility>

#include "keel/iter.h"
#include "keel/option.h"
#include "keel/str/str.h"
#include "keel/str/validations.h"

namespace keel::str {
using ::keel::iter::begin;
using ::keel::iter::end;

// The Unicode White_Space property.
constexpr bool is_whitespace(u32 c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace detail {
// The byte length of the white space at the start (or end) of s.
inline usize leading_space(Str s) {
  const u8* p = reinterpret_cast<const u8*>(s.ptr);
  const u8* e = p + s.len;
  const u8* at = p;
  while (at < e) {
    const u8* q = at;
    Option<u32> c = validations::next_code_point(&q, e);
    if (c.is_none() || !is_whitespace(c.unwrap_unchecked())) break;
    at = q;
  }
  return usize(at - p);
}
inline usize trailing_space(Str s) {
  const u8* p = reinterpret_cast<const u8*>(s.ptr);
  const u8* e = p + s.len;
  while (e > p) {
    const u8* q = e;
    Option<u32> c = validations::next_code_point_reverse(&q, p);
    if (c.is_none() || !is_whitespace(c.unwrap_unchecked())) break;
    e = q;
  }
  return s.len - usize(e - p);
}
}  // namespace detail

inline Str trim_start(Str s) { return s.from(detail::leading_space(s)); }
inline Str trim_end(Str s) { return s.to(s.len - detail::trailing_space(s)); }
inline Str trim(Str s) { return trim_end(trim_start(s)); }

// The words of s: the non-empty runs between white space.
class SplitWhitespace {
 public:
  constexpr explicit SplitWhitespace(Str s) : rest_(s) {}
  Option<Str> next() {
    rest_ = trim_start(rest_);
    if (rest_.is_empty()) return None;
    const u8* p = reinterpret_cast<const u8*>(rest_.ptr);
    const u8* e = p + rest_.len;
    const u8* at = p;
    while (at < e) {
      const u8* q = at;
      Option<u32> c = validations::next_code_point(&q, e);
      if (c.is_none() || is_whitespace(c.unwrap_unchecked())) break;
      at = q;
    }
    Str word = rest_.to(usize(at - p));
    rest_ = rest_.from(word.len);
    return word;
  }

 private:
  Str rest_;
};
inline SplitWhitespace split_whitespace(Str s) { return SplitWhitespace(s); }

// The lines of s, without their "\n" or "\r\n"; a final line feed ends the last line rather
// than starting an empty one.
class Lines {
 public:
  constexpr explicit Lines(Str s) : rest_(s) {}
  constexpr Option<Str> next() {
    if (rest_.is_empty()) return None;
    usize i = 0;
    while (i < rest_.len && rest_.ptr[i] != '\n') ++i;
    Str line = rest_.to(i);
    bool ended = i < rest_.len;
    rest_ = rest_.from(ended ? i + 1 : i);
    if (ended && line.len && line.ptr[line.len - 1] == '\r') line = line.to(line.len - 1);
    return line;
  }

 private:
  Str rest_;
};
constexpr Lines lines(Str s) { return Lines(s); }

// The characters of s with the byte offset at which each starts.
class CharIndices {
 public:
  explicit CharIndices(Str s)
      : start_(reinterpret_cast<const u8*>(s.ptr)), p_(start_), end_(start_ + s.len) {}
  Option<std::pair<usize, u32>> next() {
    usize at = usize(p_ - start_);
    Option<u32> c = validations::next_code_point(&p_, end_);
    if (c.is_none()) return None;
    return std::pair<usize, u32>(at, c.unwrap_unchecked());
  }
  // The byte offset of the next character (the length once all are taken).
  constexpr usize offset() const { return usize(p_ - start_); }

 private:
  const u8* start_;
  const u8* p_;
  const u8* end_;
};
inline CharIndices char_indices(Str s) { return CharIndices(s); }

}  // namespace keel::str
