// Integer parsing in any radix from 2 to 36, generic over the integer type.
#pragma once

#include <limits>
#include <type_traits>

#include "keel/base.h"
#include "keel/num/error.h"
#include "keel/num/nonzero.h"
#include "keel/result.h"
#include "keel/str/str.h"

namespace keel::num {

namespace detail {

// Panics with "from_str_radix_int: must lie in the range `[2, 36]` - found " and the radix.
[[noreturn]] HESK_EXPORT HESK_COLD void from_str_radix_panic(u32 radix, const panic::Location& loc);

template <class T>
inline constexpr bool is_int_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <>
inline constexpr bool is_int_v<u128> = true;
template <>
inline constexpr bool is_int_v<i128> = true;

template <class T>
inline constexpr bool is_signed_v = std::is_signed_v<T> || std::is_same_v<T, i128>;

// The value of an ASCII digit in radix 36, or 36 and above for anything else.
constexpr u32 digit_value(u8 c) {
  u32 d = u32(c) - '0';
  if (d < 10) return d;
  u32 l = u32(c | 0x20) - 'a';
  return l < 26 ? l + 10 : 0xFF;
}

}  // namespace detail

// Parses [+|-]digits in `radix` (2..=36; '-' only for signed types); the first offending
// character decides the error.
template <class T>
  requires detail::is_int_v<T>
constexpr Result<T, ParseIntError> from_str_radix(Str src, u32 radix, const panic::Location& loc = HESK_CALLER) {
  using E = ParseIntError;
  using K = IntErrorKind;
  constexpr bool SIGNED = detail::is_signed_v<T>;
  if (radix < 2 || radix > 36) detail::from_str_radix_panic(radix, loc);
  if (src.len == 0) return Err(E{K::Empty});

  const char* p = src.ptr;
  usize n = src.len;
  if (n == 1 && (p[0] == '+' || p[0] == '-')) return Err(E{K::InvalidDigit});
  bool positive = true;
  if (p[0] == '+') {
    ++p;
    --n;
  } else if (SIGNED && p[0] == '-') {
    positive = false;
    ++p;
    --n;
  }

  T result = 0;
  const T r = T(radix);
  // Overflow is impossible when the digits cannot reach the type's size.
  if (radix <= 16 && n <= sizeof(T) * 2 - (SIGNED ? 1 : 0)) {
    for (usize i = 0; i < n; ++i) {
      u32 d = detail::digit_value(u8(p[i]));
      if (d >= radix) return Err(E{K::InvalidDigit});
      result = positive ? T(result * r + T(d)) : T(result * r - T(d));
    }
    return Ok(result);
  }
  for (usize i = 0; i < n; ++i) {
    u32 d = detail::digit_value(u8(p[i]));
    if (d >= radix) return Err(E{K::InvalidDigit});
    T m;
    if (__builtin_mul_overflow(result, r, &m)) return Err(E{positive ? K::PosOverflow : K::NegOverflow});
    if (positive ? __builtin_add_overflow(m, T(d), &result) : __builtin_sub_overflow(m, T(d), &result))
      return Err(E{positive ? K::PosOverflow : K::NegOverflow});
  }
  return Ok(result);
}

// The non-zero form: a parsed 0 is the error Zero.
template <class N>
  requires is_nonzero<N>::value
constexpr Result<N, ParseIntError> from_str_radix(Str src, u32 radix, const panic::Location& loc = HESK_CALLER) {
  auto r = from_str_radix<typename N::Int>(src, radix, loc);
  if (r.is_err()) return Err(r.error());
  if (r.value() == 0) return Err(ParseIntError{IntErrorKind::Zero});
  return Ok(N::new_unchecked(r.value()));
}

// Out-of-line instances held by the library: decimal for every non-zero type, and radix 16
// for u64.
HESK_EXPORT Result<NonZero<u8>, ParseIntError> nonzero_u8_from_str(Str s);
HESK_EXPORT Result<NonZero<u16>, ParseIntError> nonzero_u16_from_str(Str s);
HESK_EXPORT Result<NonZero<u32>, ParseIntError> nonzero_u32_from_str(Str s);
HESK_EXPORT Result<NonZero<u64>, ParseIntError> nonzero_u64_from_str(Str s);
HESK_EXPORT Result<NonZero<u128>, ParseIntError> nonzero_u128_from_str(Str s);
HESK_EXPORT Result<NonZero<usize>, ParseIntError> nonzero_usize_from_str(Str s);
HESK_EXPORT Result<NonZero<i8>, ParseIntError> nonzero_i8_from_str(Str s);
HESK_EXPORT Result<NonZero<i16>, ParseIntError> nonzero_i16_from_str(Str s);
HESK_EXPORT Result<NonZero<i32>, ParseIntError> nonzero_i32_from_str(Str s);
HESK_EXPORT Result<NonZero<i64>, ParseIntError> nonzero_i64_from_str(Str s);
HESK_EXPORT Result<NonZero<i128>, ParseIntError> nonzero_i128_from_str(Str s);
HESK_EXPORT Result<NonZero<isize>, ParseIntError> nonzero_isize_from_str(Str s);
HESK_EXPORT Result<u64, ParseIntError> u64_from_str_radix_16(Str s);

// A narrowing conversion that fails when the value does not fit.
template <class To, class From>
  requires detail::is_int_v<To> && detail::is_int_v<From>
constexpr Result<To, TryFromIntError> try_from(From v) {
  To out;
  if (__builtin_add_overflow(v, 0, &out)) return Err(TryFromIntError{});
  return Ok(out);
}

}  // namespace keel::num
