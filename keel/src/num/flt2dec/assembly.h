// Library-internal assembly of digits into output pieces, inline so that the renderers
// compile it together with the digit generation.
#pragma once

#include "keel/num/flt2dec.h"
#include "keel/src/num/flt2dec/strategy.h"
#include "keel/panicking.h"

namespace keel::num::flt2dec::detail {

using decoder::Category;
using decoder::Decoded;
using decoder::SignedDecoded;
using fmt::Formatted;
using fmt::Part;

// An upper bound of the digits exact generation can produce for a binary exponent: about
// 0.75 x -exp fraction digits for a negative exponent, 0.3125 x exp integral digits for a
// positive one, and 21 for the digits of the mantissa itself.
inline usize max_buf_len(i16 exp) {
  i32 c = exp < 0 ? -12 : 5;
  return 21 + (usize(c * i32(exp)) >> 4);
}


inline void check_digits(Slice<const u8> buf) {
  if (buf.is_empty()) panicking::panic("assertion failed: !buf.is_empty()");
  if (buf[0] <= '0') panicking::panic("assertion failed: buf[0] > b'0'");
}

inline Str determine_sign(Sign sign, const SignedDecoded& v) {
  // Selected without branches: the sign of arbitrary data is unpredictable.
  static constexpr char SIGNS[] = "-+";
  usize len = v.full.category != Category::Nan && (v.negative || sign == Sign::MinusPlus);
  return Str(SIGNS + !v.negative, len);
}

inline Formatted make(Str sign, Slice<Part> parts, usize n) { return Formatted{sign, Slice<const Part>(parts.ptr, n)}; }

// NaN and the infinities: the same texts in every form.
inline Formatted special(const SignedDecoded& v, Str sign, Slice<Part> parts) {
  if (v.full.category == Category::Nan) {
    parts[0] = Part::copy("NaN");
    return make("", parts, 1);
  }
  parts[0] = Part::copy("inf");
  return make(sign, parts, 1);
}

inline Formatted zero_decimal(Str sign, usize frac_digits, Slice<Part> parts) {
  if (frac_digits > 0) {
    parts[0] = Part::copy("0.");
    parts[1] = Part::zero(frac_digits);
    return make(sign, parts, 2);
  }
  parts[0] = Part::copy("0");
  return make(sign, parts, 1);
}


inline Slice<const Part> digits_to_dec_str(Slice<const u8> buf, i16 exp, usize frac_digits, Slice<Part> parts) {
  check_digits(buf);
  if (parts.len < 4) panicking::panic("assertion failed: parts.len() >= 4");
  usize n = buf.len;
  if (exp <= 0) {
    // 0.00ddd: -exp zeros after the point.
    usize minus_exp = usize(-i32(exp));
    parts[0] = Part::copy("0.");
    parts[1] = Part::zero(minus_exp);
    parts[2] = Part::copy(buf.ptr, n);
    if (frac_digits > n + minus_exp) {
      parts[3] = Part::zero(frac_digits - (n + minus_exp));
      return parts.to(4);
    }
    return parts.to(3);
  }
  usize e = usize(exp);
  if (e < n) {
    // dd.ddd
    parts[0] = Part::copy(buf.ptr, e);
    parts[1] = Part::copy(".");
    parts[2] = Part::copy(buf.ptr + e, n - e);
    if (frac_digits > n - e) {
      parts[3] = Part::zero(frac_digits - (n - e));
      return parts.to(4);
    }
    return parts.to(3);
  }
  // ddd00 and, when fraction digits are wanted, ".000".
  parts[0] = Part::copy(buf.ptr, n);
  parts[1] = Part::zero(e - n);
  if (frac_digits > 0) {
    parts[2] = Part::copy(".");
    parts[3] = Part::zero(frac_digits);
    return parts.to(4);
  }
  return parts.to(2);
}

inline Slice<const Part> digits_to_exp_str(Slice<const u8> buf, i16 exp, usize min_ndigits, bool upper,
                                    Slice<Part> parts) {
  check_digits(buf);
  if (parts.len < 6) panicking::panic("assertion failed: parts.len() >= 6");
  usize n = 0;
  parts[n++] = Part::copy(buf.ptr, 1);
  if (buf.len > 1 || min_ndigits > 1) {
    parts[n++] = Part::copy(".");
    parts[n++] = Part::copy(buf.ptr + 1, buf.len - 1);
    if (min_ndigits > buf.len) parts[n++] = Part::zero(min_ndigits - buf.len);
  }
  i32 e = i32(exp) - 1;
  if (e < 0) {
    parts[n++] = Part::copy(upper ? Str("E-") : Str("e-"));
    parts[n++] = Part::number(u16(-e));
  } else {
    parts[n++] = Part::copy(upper ? Str("E") : Str("e"));
    parts[n++] = Part::number(u16(e));
  }
  return parts.to(n);
}

inline Formatted to_shortest_str(const SignedDecoded& v, Sign sign, usize frac_digits, Slice<u8> buf,
                          Slice<Part> parts) {
  if (parts.len < 4) panicking::panic("assertion failed: parts.len() >= 4");
  if (buf.len < MAX_SIG_DIGITS) panicking::panic("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  Str s = determine_sign(sign, v);
  switch (v.full.category) {
    case Category::Nan:
    case Category::Infinite: return special(v, s, parts);
    case Category::Zero: return zero_decimal(s, frac_digits, parts);
    case Category::Finite: break;
  }
  DigitsExp r = shortest(v.full.finite, buf);
  Slice<const Part> p = digits_to_dec_str(Slice<const u8>(buf.ptr, r.len), r.exp, frac_digits, parts);
  return Formatted{s, p};
}

inline Formatted to_shortest_exp_str(const SignedDecoded& v, Sign sign, bool upper, Slice<u8> buf, Slice<Part> parts) {
  if (parts.len < 6) panicking::panic("assertion failed: parts.len() >= 6");
  if (buf.len < MAX_SIG_DIGITS) panicking::panic("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  Str s = determine_sign(sign, v);
  switch (v.full.category) {
    case Category::Nan:
    case Category::Infinite: return special(v, s, parts);
    case Category::Zero:
      parts[0] = Part::copy(upper ? Str("0E0") : Str("0e0"));
      return make(s, parts, 1);
    case Category::Finite: break;
  }
  DigitsExp r = shortest(v.full.finite, buf);
  Slice<const Part> p = digits_to_exp_str(Slice<const u8>(buf.ptr, r.len), r.exp, 0, upper, parts);
  return Formatted{s, p};
}

inline Formatted to_exact_exp_str(const SignedDecoded& v, Sign sign, usize ndigits, bool upper, Slice<u8> buf,
                           Slice<Part> parts) {
  if (parts.len < 6) panicking::panic("assertion failed: parts.len() >= 6");
  if (ndigits == 0) panicking::panic("assertion failed: ndigits > 0");
  Str s = determine_sign(sign, v);
  switch (v.full.category) {
    case Category::Nan:
    case Category::Infinite: return special(v, s, parts);
    case Category::Zero:
      if (ndigits > 1) {
        parts[0] = Part::copy("0.");
        parts[1] = Part::zero(ndigits - 1);
        parts[2] = Part::copy(upper ? Str("E0") : Str("e0"));
        return make(s, parts, 3);
      }
      parts[0] = Part::copy(upper ? Str("0E0") : Str("0e0"));
      return make(s, parts, 1);
    case Category::Finite: break;
  }
  usize maxlen = max_buf_len(v.full.finite.exp);
  if (buf.len < ndigits && buf.len < maxlen)
    panicking::panic("assertion failed: buf.len() >= ndigits || buf.len() >= maxlen");
  usize trunc = ndigits < maxlen ? ndigits : maxlen;
  DigitsExp r = exact(v.full.finite, buf.to(trunc), INT16_MIN);
  Slice<const Part> p = digits_to_exp_str(Slice<const u8>(buf.ptr, r.len), r.exp, ndigits, upper, parts);
  return Formatted{s, p};
}

inline Formatted to_exact_fixed_str(const SignedDecoded& v, Sign sign, usize frac_digits, Slice<u8> buf,
                             Slice<Part> parts) {
  if (parts.len < 4) panicking::panic("assertion failed: parts.len() >= 4");
  Str s = determine_sign(sign, v);
  switch (v.full.category) {
    case Category::Nan:
    case Category::Infinite: return special(v, s, parts);
    case Category::Zero: return zero_decimal(s, frac_digits, parts);
    case Category::Finite: break;
  }
  usize maxlen = max_buf_len(v.full.finite.exp);
  if (buf.len < maxlen) panicking::panic("assertion failed: buf.len() >= maxlen");
  // Positions below 10^-32768 cannot matter: no float has digits that far down.
  i16 limit = frac_digits < 0x8000 ? i16(-i32(frac_digits)) : INT16_MIN;
  DigitsExp r = exact(v.full.finite, buf.to(maxlen), limit);
  if (r.exp <= limit) return zero_decimal(s, frac_digits, parts);
  Slice<const Part> p = digits_to_dec_str(Slice<const u8>(buf.ptr, r.len), r.exp, frac_digits, parts);
  return Formatted{s, p};
}

// Copies n bytes with at most two overlapping fixed-size moves (the texts are a few bytes, so
// this beats a call of the C library's copy routine).
HESK_ALWAYS_INLINE void copy_small(char* dst, const char* src, usize n) {
  if (n >= 16) {
    if (n > 32) {
      __builtin_memcpy(dst, src, n);
      return;
    }
    __builtin_memcpy(dst, src, 16);
    __builtin_memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    __builtin_memcpy(dst, src, 8);
    __builtin_memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    __builtin_memcpy(dst, src, 4);
    __builtin_memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v (below 10^len, len its digit count) as len digits.
HESK_ALWAYS_INLINE void write_small(char* p, u32 v, usize len) {
  if (len <= 3) {
    if (len == 3) {
      *p++ = char('0' + v / 100);
      v %= 100;
      len = 2;
    }
    if (len == 2) __builtin_memcpy(p, DIGIT_PAIRS + 2 * v, 2);
    else *p = char('0' + v);
    return;
  }
  for (usize i = len; i-- > 0;) {
    p[i] = char('0' + v % 10);
    v /= 10;
  }
}

// Byte-wise copy of freshly generated digits: wide loads spanning several recent narrow
// stores cannot be forwarded from the store buffer and stall.
HESK_ALWAYS_INLINE void copy_bytes(char* dst, const char* src, usize n) {
  for (usize i = 0; i < n; ++i) dst[i] = src[i];
}

HESK_ALWAYS_INLINE void fill_zeros(char* dst, usize n) {
  for (usize i = 0; i < n; ++i) dst[i] = '0';
}

// Direct text: the digits d1..dn are at text[TEXT_OFFSET..TEXT_OFFSET + n) where they were
// generated; the text the pieces would make is built around them in place (moving bytes one
// at a time: wide loads of freshly stored digits would wait for the stores to drain). The
// result is [start, start + length) inside text[0..TEXT_OFFSET + cap); a length of 0 means it
// would exceed cap, and then the digits are untouched.
inline constexpr usize TEXT_OFFSET = 3;

HESK_ALWAYS_INLINE usize dec_text_in_place(char* text, usize n, i16 exp, usize frac_digits, Str sign, usize cap,
                                           char*& start) {
  usize size;
  if (exp <= 0) {
    usize lead = usize(-i32(exp));
    size = 2 + lead + n + (frac_digits > lead + n ? frac_digits - (lead + n) : 0);
  } else if (usize(exp) < n) {
    size = n + 1 + (frac_digits > n - usize(exp) ? frac_digits - (n - usize(exp)) : 0);
  } else {
    size = usize(exp) + (frac_digits > 0 ? 1 + frac_digits : 0);
  }
  size += sign.len;
  if (size > cap) return 0;
  char* d = text + TEXT_OFFSET;
  char* base;
  if (exp <= 0) {
    // 0.00ddd: the digits move right past the zeros.
    usize lead = usize(-i32(exp));
    for (usize i = n; i-- > 0;) d[lead + i] = d[i];
    fill_zeros(d, lead);
    d[-2] = '0';
    d[-1] = '.';
    base = d - 2;
  } else if (usize(exp) < n) {
    // dd.ddd: the integral digits move left over the point's place.
    usize k = usize(exp);
    char* to = d - 1;
    for (usize i = 0; i < k; ++i) to[i] = d[i];
    d[k - 1] = '.';
    base = d - 1;
  } else {
    // ddd00[.000]
    fill_zeros(d + n, usize(exp) - n);
    if (frac_digits > 0) d[exp] = '.';
    base = d;
  }
  // Everything after what is written so far is zeros up to the size.
  usize body = size - sign.len;
  usize written = exp <= 0 ? 2 + usize(-i32(exp)) + n : usize(exp) < n ? n + 1 : usize(exp) + (frac_digits > 0);
  fill_zeros(base + written, body - written);
  base[-1] = sign.len ? sign.ptr[0] : '+';
  start = base - sign.len;
  return size;
}

HESK_ALWAYS_INLINE usize exp_text_in_place(char* text, usize n, i16 exp, usize min_ndigits, bool upper, Str sign,
                                           usize cap, char*& start) {
  bool point = n > 1 || min_ndigits > 1;
  usize pad = min_ndigits > n ? min_ndigits - n : 0;
  i32 e = i32(exp) - 1;
  bool neg = e < 0;
  u32 ue = u32(neg ? -e : e);
  // Every float's exponent has at most three digits.
  usize edigits = HESK_LIKELY(ue < 1000) ? 1 + (ue >= 10) + (ue >= 100) : 4 + (ue >= 10000);
  usize size = sign.len + n + (point ? 1 + pad : 0) + 1 + neg + edigits;
  if (size > cap) return 0;
  char* d = text + TEXT_OFFSET;
  // d1 moves left; the point takes its place; the other digits stay.
  d[-1] = d[0];
  char* p = d;
  if (point) {
    d[0] = '.';
    p = d + n;
    fill_zeros(p, pad);
    p += pad;
  }
  *p++ = upper ? 'E' : 'e';
  // The signs are written unconditionally and kept by advancing or not (unpredictable data).
  *p = '-';
  p += neg;
  write_small(p, ue, edigits);
  d[-2] = sign.len ? sign.ptr[0] : '+';
  start = d - 1 - sign.len;
  return size;
}

}  // namespace keel::num::flt2dec::detail
