// Library-internal Eisel-Lemire, inline into the conversion entry points.
#pragma once

#include "keel/num/dec2flt/common.h"
#include "keel/num/dec2flt/table.h"

namespace keel::num::dec2flt::detail::lemire {

struct U128 {
  u64 lo;
  u64 hi;
};

inline U128 full_multiplication(u64 a, u64 b) {
  u128 r = u128(a) * u128(b);
  return U128{u64(r), u64(r >> 64)};
}

// floor(q x log2(10)) + 63, with 217706 / 2^16 approximating log2(10).
inline i32 power(i32 q) { return ((q * (152170 + 65536)) >> 16) + 63; }

// The high 128 bits of w x 5^q, computing the low half only when the `precision` top bits
// still depend on it.
inline U128 compute_product_approx(i64 q, u64 w, usize precision) {
  u64 mask = precision < 64 ? ~u64(0) >> precision : ~u64(0);
  usize index = usize(q - SMALLEST_POWER_OF_FIVE);
  u64 hi5 = POWER_OF_FIVE_128[index][0];
  u64 lo5 = POWER_OF_FIVE_128[index][1];
  U128 first = full_multiplication(w, hi5);
  if ((first.hi & mask) == mask) {
    U128 second = full_multiplication(w, lo5);
    first.lo += second.hi;
    if (second.hi > first.lo) ++first.hi;
  }
  return first;
}

template <class F>
HESK_ALWAYS_INLINE BiasedFp compute_float(i64 q, u64 w) {
  using R = RawFloat<F>;
  constexpr BiasedFp ZERO{0, 0};
  constexpr BiasedFp INF{0, R::INFINITE_POWER};
  constexpr BiasedFp ERROR{0, -1};
  constexpr i32 MBITS = R::MANTISSA_EXPLICIT_BITS;

  if (w == 0 || q < R::SMALLEST_POWER_OF_TEN) return ZERO;
  if (q > R::LARGEST_POWER_OF_TEN) return INF;

  i32 lz = __builtin_clzll(w);
  w <<= lz;
  U128 p = compute_product_approx(q, w, usize(MBITS + 3));
  // The low word all ones: the product may be short by one in the bits that matter, except
  // where 5^q is exact in 128 bits.
  if (p.lo == ~u64(0) && !(q >= -27 && q <= 55)) return ERROR;

  i32 upperbit = i32(p.hi >> 63);
  i32 shift = upperbit + 64 - MBITS - 3;
  u64 mantissa = p.hi >> shift;
  i32 power2 = power(i32(q)) + upperbit - lz - R::MINIMUM_EXPONENT;

  if (power2 <= 0) {
    // Subnormal (or rounding up into the smallest normal).
    if (-power2 + 1 >= 64) return ZERO;
    mantissa >>= -power2 + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    power2 = mantissa >= (u64(1) << MBITS) ? 1 : 0;
    return BiasedFp{mantissa, power2};
  }

  // An exact half-way product can only arise for small q: round it to even.
  if (p.lo <= 1 && q >= R::MIN_EXPONENT_ROUND_TO_EVEN && q <= R::MAX_EXPONENT_ROUND_TO_EVEN &&
      (mantissa & 3) == 1 && (mantissa << shift) == p.hi)
    mantissa &= ~u64(1);

  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (u64(2) << MBITS)) {
    mantissa = u64(1) << MBITS;
    ++power2;
  }
  mantissa &= ~(u64(1) << MBITS);
  if (power2 >= R::INFINITE_POWER) return INF;
  return BiasedFp{mantissa, power2};
}

}  // namespace keel::num::dec2flt::detail::lemire
