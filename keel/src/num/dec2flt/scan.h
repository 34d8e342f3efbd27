// Library-internal scanner of decimal float text, inline into the conversion entry points.
#pragma once

#include "keel/num/dec2flt/common.h"
#include "keel/num/dec2flt/parse.h"

namespace keel::num::dec2flt::detail {

using ::keel::num::dec2flt::detail::is_8digits;
using ::keel::num::dec2flt::detail::is_digit;
using ::keel::num::dec2flt::detail::parse_8digits;
using ::keel::num::dec2flt::detail::read_u64;

inline constexpr u64 MIN_19DIGIT_INT = 1000000000000000000ull;  // 10^18
// An explicit exponent stops accumulating beyond this bound plus the length of the text: the
// digits can shift the value by at most the text's length in decimal places, so past that the
// result is zero or infinity whatever the exact exponent is.
inline constexpr i64 EXPONENT_SATURATION = 0x10000;
inline i64 exponent_saturation(usize text_len) {
  return EXPONENT_SATURATION + (text_len < (usize(1) << 48) ? i64(text_len) : i64(1) << 48);
}

HESK_ALWAYS_INLINE const u8* parse_digits(const u8* s, const u8* end, u64& m) {
  while (end - s >= 8) {
    u64 v = read_u64(s);
    if (!is_8digits(v)) break;
    m = m * 100000000 + parse_8digits(v);
    s += 8;
  }
  while (s < end && is_digit(*s)) {
    m = m * 10 + (*s - '0');
    ++s;
  }
  return s;
}

HESK_ALWAYS_INLINE Option<Number> scan_number(Slice<const u8> text) {
  const u8* start = text.ptr;
  const u8* end = text.ptr + text.len;
  u64 mantissa = 0;

  const u8* s = parse_digits(start, end, mantissa);
  const u8* int_end = s;
  i64 n_digits = s - start;

  i64 exponent = 0;
  const u8* frac_start = nullptr;
  const u8* frac_end = nullptr;
  if (s < end && *s == '.') {
    ++s;
    frac_start = s;
    s = parse_digits(s, end, mantissa);
    frac_end = s;
    exponent = -(s - frac_start);
  }
  n_digits += -exponent;
  if (n_digits == 0) return None;

  i64 exp_number = 0;
  if (s < end && (*s | 0x20) == 'e') {
    ++s;
    bool neg = false;
    if (s < end && (*s == '-' || *s == '+')) {
      neg = *s == '-';
      ++s;
    }
    if (s == end || !is_digit(*s)) return None;
    const i64 saturation = exponent_saturation(text.len);
    while (s < end && is_digit(*s)) {
      if (exp_number < saturation) exp_number = 10 * exp_number + (*s - '0');
      ++s;
    }
    if (neg) exp_number = -exp_number;
    exponent += exp_number;
  }
  if (s != end) return None;

  if (n_digits <= 19) return Number{exponent, mantissa, false, false};

  // More than 19 digits: leading zeros do not count; if there are still too many, keep the
  // first 19 significant ones and note that the rest were dropped.
  n_digits -= 19;
  for (const u8* p = start; p < end && (*p == '0' || *p == '.'); ++p) n_digits -= *p == '0';
  if (n_digits <= 0) return Number{exponent, mantissa, false, false};

  mantissa = 0;
  const u8* p = start;
  while (mantissa < MIN_19DIGIT_INT && p < int_end) mantissa = mantissa * 10 + (*p++ - '0');
  if (mantissa >= MIN_19DIGIT_INT) {
    exponent = (int_end - p) + exp_number;
  } else {
    p = frac_start;
    while (mantissa < MIN_19DIGIT_INT && p < frac_end) mantissa = mantissa * 10 + (*p++ - '0');
    exponent = -(p - frac_start) + exp_number;
  }
  return Number{exponent, mantissa, false, true};
}

}  // namespace keel::num::dec2flt::detail
