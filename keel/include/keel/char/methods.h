// Characters as 32-bit Unicode scalar values: checked construction, UTF-8 and UTF-16 encoding,
// classification and parsing.
#pragma once

#include "keel/base.h"
#include "keel/char/error.h"
#include "keel/option.h"
#include "keel/panic/location.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/str/str.h"
#include "keel/unicode/unicode_data.h"

namespace keel::char_ {

inline constexpr u32 MAX = 0x10FFFF;
inline constexpr u32 REPLACEMENT_CHARACTER = 0xFFFD;

// A scalar value: at most U+10FFFF and not a surrogate (U+D800..U+DFFF).
constexpr bool is_scalar_value(u32 i) { return (i ^ 0xD800) - 0x800 < MAX + 1 - 0x800; }

constexpr Option<u32> from_u32(u32 i) {
  if (!is_scalar_value(i)) return None;
  return i;
}
constexpr Result<u32, CharTryFromError> try_from_u32(u32 i) {
  if (!is_scalar_value(i)) return Err(CharTryFromError{});
  return Ok(u32(i));
}
constexpr Result<u8, TryFromCharError> try_into_u8(u32 c) {
  if (c > 0xFF) return Err(TryFromCharError{});
  return Ok(u8(c));
}
constexpr Result<u16, TryFromCharError> try_into_u16(u32 c) {
  if (c > 0xFFFF) return Err(TryFromCharError{});
  return Ok(u16(c));
}

constexpr usize len_utf8(u32 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
constexpr usize len_utf16(u32 c) { return c < 0x10000 ? 1 : 2; }

// The panics of encoding into a buffer that is too small for the character.
[[noreturn]] HESK_EXPORT HESK_COLD void encode_utf8_fail(u32 code, usize len, usize buf_len,
                                                         const panic::Location& loc);
[[noreturn]] HESK_EXPORT HESK_COLD void encode_utf16_fail(u32 code, usize len, usize buf_len,
                                                          const panic::Location& loc);

// Writes the UTF-8 form of `c` at the start of `dst` and returns it as text; panics with
// "encode_utf8: need N bytes to encode U+XXXX but buffer has just M" when it does not fit.
inline Str encode_utf8(u32 c, BytesMut dst, panic::Caller loc = HESK_CALLER) {
  const usize n = len_utf8(c);
  if (HESK_UNLIKELY(dst.len < n)) encode_utf8_fail(c, n, dst.len, loc);
  u8* p = dst.ptr;
  switch (n) {
    case 1: p[0] = u8(c); break;
    case 2: p[0] = u8(0xC0 | (c >> 6)); p[1] = u8(0x80 | (c & 0x3F)); break;
    case 3:
      p[0] = u8(0xE0 | (c >> 12)); p[1] = u8(0x80 | ((c >> 6) & 0x3F)); p[2] = u8(0x80 | (c & 0x3F));
      break;
    default:
      p[0] = u8(0xF0 | ((c >> 18) & 0x07)); p[1] = u8(0x80 | ((c >> 12) & 0x3F));
      p[2] = u8(0x80 | ((c >> 6) & 0x3F)); p[3] = u8(0x80 | (c & 0x3F));
      break;
  }
  return Str(reinterpret_cast<const char*>(p), n);
}

// Writes the UTF-16 form of `c` (one unit or a surrogate pair) at the start of `dst`; panics
// with "encode_utf16: need N bytes to encode U+XXXX but buffer has just M" (N counting units)
// when it does not fit.
inline Slice<u16> encode_utf16(u32 c, Slice<u16> dst, panic::Caller loc = HESK_CALLER) {
  const usize n = len_utf16(c);
  if (HESK_UNLIKELY(dst.len < n)) encode_utf16_fail(c, n, dst.len, loc);
  if (n == 1) {
    dst.ptr[0] = u16(c);
  } else {
    const u32 v = c - 0x10000;
    dst.ptr[0] = u16(0xD800 | ((v >> 10) & 0x3FF));
    dst.ptr[1] = u16(0xDC00 | (v & 0x3FF));
  }
  return Slice<u16>(dst.ptr, n);
}

// Classification: ASCII inline, the rest from the Unicode tables.
inline bool is_alphabetic(u32 c) {
  if (c < 0x80) return (c | 0x20) - 'a' < 26;
  return unicode::unicode_data::alphabetic::lookup(c);
}
inline bool is_lowercase(u32 c) {
  if (c < 0x80) return c - 'a' < 26;
  return unicode::unicode_data::lowercase::lookup(c);
}
inline bool is_uppercase(u32 c) {
  if (c < 0x80) return c - 'A' < 26;
  return unicode::unicode_data::uppercase::lookup(c);
}
inline bool is_numeric(u32 c) {
  if (c < 0x80) return c - '0' < 10;
  return unicode::unicode_data::n::lookup(c);
}
inline bool is_alphanumeric(u32 c) { return is_alphabetic(c) || is_numeric(c); }
constexpr bool is_control(u32 c) { return unicode::unicode_data::cc::lookup(c); }
inline bool is_cased(u32 c) { return unicode::unicode_data::cased::lookup(c); }
inline bool is_case_ignorable(u32 c) { return unicode::unicode_data::case_ignorable::lookup(c); }
inline bool is_grapheme_extended(u32 c) { return unicode::unicode_data::grapheme_extend::lookup(c); }
constexpr bool is_ascii(u32 c) { return c < 0x80; }

// The single character of `s`.
HESK_EXPORT Result<u32, ParseCharError> from_str(Str s);

}  // namespace keel::char_
