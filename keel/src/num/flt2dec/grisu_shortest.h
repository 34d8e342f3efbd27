// Grisu shortest digit generation, inline so that the renderers compile it together with the
// decoding and the assembly of the text; grisu.cpp holds the exported and the exact forms.
#pragma once

#include "keel/num/flt2dec/decoder.h"
#include "keel/num/flt2dec/digits.h"
#include "keel/num/flt2dec/grisu.h"
#include "keel/panicking.h"
#include "keel/slice.h"

namespace keel::num::flt2dec::detail {
HESK_HIDDEN bool grisu_shortest(const decoder::Decoded& d, Slice<u8> buf, DigitsExp& out);
}  // namespace keel::num::flt2dec::detail

namespace keel::num::flt2dec::strategy::grisu::detail {

using decoder::Decoded;
using diy_float::Fp;

inline constexpr u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
inline constexpr u64 POW10_64[20] = {1ull,
                              10ull,
                              100ull,
                              1000ull,
                              10000ull,
                              100000ull,
                              1000000ull,
                              10000000ull,
                              100000000ull,
                              1000000000ull,
                              10000000000ull,
                              100000000000ull,
                              1000000000000ull,
                              10000000000000ull,
                              100000000000000ull,
                              1000000000000000ull,
                              10000000000000000ull,
                              100000000000000000ull,
                              1000000000000000000ull,
                              10000000000000000000ull};

inline constexpr char DIGITS2[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes x below 10^8 as exactly eight digits (leading zeros included). y is x / 10^6 in
// fixed point with 48 fraction bits, rounded up; the rounding error stays below the distance
// of every x / 10^j to the next integer, so each pair is read off the integral part after
// multiplying the fraction by 100 (checked for every x).
HESK_ALWAYS_INLINE void write_digits8(u8* out, u32 x) {
  constexpr u64 INV_1E6 = 281474977;  // ceil(2^48 / 10^6)
  constexpr u64 FRAC = (u64(1) << 48) - 1;
  u64 y = u64(x) * INV_1E6;
  __builtin_memcpy(out, DIGITS2 + 2 * (y >> 48), 2);
  y = (y & FRAC) * 100;
  __builtin_memcpy(out + 2, DIGITS2 + 2 * (y >> 48), 2);
  y = (y & FRAC) * 100;
  __builtin_memcpy(out + 4, DIGITS2 + 2 * (y >> 48), 2);
  y = (y & FRAC) * 100;
  __builtin_memcpy(out + 6, DIGITS2 + 2 * (y >> 48), 2);
}

// Writes the n decimal digits of x (n its exact digit count) to out[0..n), two at a time.
HESK_ALWAYS_INLINE void write_digits(u8* out, usize n, u32 x) {
  u8* p = out + n;
  while (x >= 100) {
    u32 q = x / 100;
    u32 r = x - q * 100;
    p -= 2;
    __builtin_memcpy(p, DIGITS2 + 2 * r, 2);
    x = q;
  }
  if (x >= 10) {
    p -= 2;
    __builtin_memcpy(p, DIGITS2 + 2 * x, 2);
  } else {
    *--p = u8('0' + x);
  }
}

// x / 10^kappa and x % 10^kappa with constant divisors (a division by a variable costs
// several times more than the multiplications the compiler substitutes).
HESK_ALWAYS_INLINE u32 div_pow10(u32 x, u32 kappa, u32& rem) {
  switch (kappa) {
#define HESK_CASE(k, p) \
  case k: rem = x % p; return x / p;
    HESK_CASE(9, 1000000000u)
    HESK_CASE(8, 100000000u)
    HESK_CASE(7, 10000000u)
    HESK_CASE(6, 1000000u)
    HESK_CASE(5, 100000u)
    HESK_CASE(4, 10000u)
    HESK_CASE(3, 1000u)
    HESK_CASE(2, 100u)
    HESK_CASE(1, 10u)
#undef HESK_CASE
    default: rem = 0; return x;
  }
}

// Chooses among the candidates that share the generated prefix the one nearest the value and
// proves it lies inside the true interval. All quantities are distances below `plus1`, the
// upper end of the widened ("unsafe") interval: the candidate is at `remainder`, the value's
// approximation at `plus1v` (uncertain by `ulp`), the lower end at `threshold`; decrementing
// the last digit moves the candidate down by `ten_kappa`. On success `down` is the number of
// decrements of the last digit.
HESK_ALWAYS_INLINE bool weed(u64 remainder, u64 threshold, u64 plus1v, u64 ten_kappa, u64 ulp, u32& down) {
  u64 plus1v_down = plus1v + ulp;  // the value as low as it may be
  u64 plus1v_up = plus1v - ulp;    // the value as high as it may be
  u32 n = 0;
  while (remainder < plus1v_up && threshold - remainder >= ten_kappa &&
         (remainder + ten_kappa < plus1v_up || plus1v_up - remainder >= remainder + ten_kappa - plus1v_up)) {
    ++n;
    remainder += ten_kappa;
  }
  down = n;
  // If the next lower candidate could be nearer the lowest possible value, the choice is open.
  if (remainder < plus1v_down && threshold - remainder >= ten_kappa &&
      (remainder + ten_kappa < plus1v_down || plus1v_down - remainder > remainder + ten_kappa - plus1v_down))
    return false;
  // The candidate must lie inside the true interval: each scaled end is within one unit of
  // the truth and the widened ends are one unit further out, so two units from either
  // widened end is safe.
  return 2 * ulp <= remainder && remainder <= threshold - 2 * ulp;
}

HESK_ALWAYS_INLINE bool round_and_weed(Slice<u8> buf, usize len, i16 exp, u64 remainder, u64 threshold, u64 plus1v,
                                       u64 ten_kappa, u64 ulp, DigitsExp& out) {
  u32 down;
  if (!weed(remainder, threshold, plus1v, ten_kappa, ulp, down)) return false;
  buf[len - 1] = u8(buf[len - 1] - down);
  out = DigitsExp{len, exp};
  return true;
}

// The value and its widened interval scaled into the fixed-point window.
struct Scaled {
  u64 delta1;     // the width of the interval widened by one unit at each end
  u64 plus1v;     // the distance from the value to the widened upper end plus1
  u32 e;          // the window's binary point: one = 2^e
  u32 plus1int;   // the integral part of plus1
  u64 plus1frac;  // its fractional part
  Pow10Below top;
  i16 exp;  // the decimal exponent of the first integral digit
};

HESK_ALWAYS_INLINE Scaled scale(const Decoded& d, Slice<u8> buf) {
  if (d.mant == 0 || d.minus == 0 || d.plus == 0 || d.mant + d.plus >= (u64(1) << 61) ||
      buf.len < MAX_SIG_DIGITS)
    panicking::panic("assertion failed: grisu shortest preconditions");

  Fp plus = Fp{d.mant + d.plus, d.exp}.normalize();
  Fp minus = Fp{d.mant - d.minus, d.exp}.normalize_to(plus.e);
  Fp v = Fp{d.mant, d.exp}.normalize_to(plus.e);
  CachedPower c = cached_power(i16(ALPHA - plus.e - 64), i16(GAMMA - plus.e - 64));
  plus = plus.mul(c.fp);
  minus = minus.mul(c.fp);
  v = v.mul(c.fp);

  // Each scaled quantity is within one unit of the truth; widen the interval by that much.
  Scaled s;
  u64 plus1 = plus.f + 1;
  s.delta1 = plus1 - (minus.f - 1);
  s.plus1v = plus1 - v.f;
  s.e = u32(-plus.e);
  s.plus1int = u32(plus1 >> s.e);
  s.plus1frac = plus1 & ((u64(1) << s.e) - 1);
  s.top = max_pow10_no_more_than(s.plus1int);
  s.exp = i16(i32(s.top.kappa) + 1 - c.k);
  return s;
}

// The fractional digits after the first_frac integral ones: everything scales by 10 per
// digit, the error bound included (its power of ten is taken from the table at the end).
HESK_ALWAYS_INLINE bool shortest_fraction(Slice<u8> buf, usize first_frac, const Scaled& s, DigitsExp& out) {
  const u32 e = s.e;
  const u64 one = u64(1) << e;
  u64 frac = s.plus1frac;
  u64 threshold = s.delta1;
  usize i = first_frac;
  // Eight digits at once while the interval is far narrower than the digits' weight: a stop
  // at any of them would leave the fraction after all eight below the threshold (scaled
  // without wrapping), so a fraction at or above it proves that none of them stops.
  constexpr u64 TEN8 = 100000000;
  if (threshold < (one >> 27) && i + 8 <= buf.len) {
    u128 p = u128(frac) * TEN8;
    u64 f8 = u64(p) & (one - 1);
    u64 t8 = threshold * TEN8;
    if (f8 >= t8) {
      write_digits8(buf.ptr + i, u32(p >> e));
      i += 8;
      frac = f8;
      threshold = t8;
    }
  }
  for (;;) {
    if (i >= buf.len) return false;
    frac *= 10;
    threshold *= 10;
    buf[i++] = u8('0' + (frac >> e));
    frac &= one - 1;
    if (frac < threshold) {
      u64 ulp = POW10_64[i - first_frac];
      return round_and_weed(buf, i, s.exp, frac, threshold, s.plus1v * ulp, one, ulp, out);
    }
  }
}

HESK_ALWAYS_INLINE bool shortest(const Decoded& d, Slice<u8> buf, DigitsExp& out) {
  const Scaled s = scale(d, buf);
  const u64 delta1 = s.delta1, plus1frac = s.plus1frac;
  const u32 e = s.e, plus1int = s.plus1int;
  const u64 one = u64(1) << e;
  const Pow10Below top = s.top;

  usize i;
  if (delta1 <= one) {
    // The interval is narrower than a unit of the integral part: no proper prefix of the
    // integral digits can lie in it unless only zeros follow and the fraction fits. So all
    // integral digits are written at once.
    i = usize(top.kappa) + 1;
    write_digits(buf.ptr, i, plus1int);
    if (plus1frac < delta1) {
      u32 zeros = 0;
      for (u32 x = plus1int; zeros < top.kappa && x % 10 == 0; x /= 10) ++zeros;
      return round_and_weed(buf, i - zeros, s.exp, plus1frac, delta1, s.plus1v, u64(POW10[zeros]) << e, 1, out);
    }
  } else {
    i = 0;
    u32 remainder = plus1int;
    for (u32 kappa = top.kappa;; --kappa) {
      u32 r;
      u32 q = div_pow10(remainder, kappa, r);
      buf[i++] = u8('0' + q);
      u64 plus1rem = (u64(r) << e) + plus1frac;
      if (plus1rem < delta1)
        return round_and_weed(buf, i, s.exp, plus1rem, delta1, s.plus1v, u64(POW10[kappa]) << e, 1, out);
      if (kappa == 0) break;
      remainder = r;
    }
  }
  return shortest_fraction(buf, i, s, out);
}

// Only the common path of `shortest` (an interval narrower than the integral unit and no stop
// among the integral digits) compiled into the caller; the rare others are left to the
// out-of-line full form.
HESK_ALWAYS_INLINE bool shortest_common(const Decoded& d, Slice<u8> buf, DigitsExp& out) {
  const Scaled s = scale(d, buf);
  if (HESK_UNLIKELY(s.delta1 > (u64(1) << s.e) || s.plus1frac < s.delta1))
    return flt2dec::detail::grisu_shortest(d, buf, out);
  const usize i = usize(s.top.kappa) + 1;
  write_digits(buf.ptr, i, s.plus1int);
  return shortest_fraction(buf, i, s, out);
}

}  // namespace keel::num::flt2dec::strategy::grisu::detail
