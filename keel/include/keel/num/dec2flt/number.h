// The scanned decimal number and the exact fast path for small ones.
#pragma once

#include "keel/base.h"
#include "keel/num/dec2flt/float.h"
#include "keel/option.h"

namespace keel::num::dec2flt {

// mantissa x 10^exponent; `many_digits`: more than 19 significant digits were present and
// the mantissa holds only the first 19 (truncated).
struct Number {
  i64 exponent;
  u64 mantissa;
  bool negative;
  bool many_digits;

  constexpr bool operator==(const Number&) const = default;

  // The correctly rounded value when mantissa and power of ten are exact in F, so that one
  // rounded multiplication or division gives the answer.
  template <class F>
  Option<F> try_fast_path() const {
    using R = RawFloat<F>;
    if (!(R::MIN_EXPONENT_FAST_PATH <= exponent && exponent <= R::MAX_EXPONENT_DISGUISED_FAST_PATH &&
          mantissa <= R::MAX_MANTISSA_FAST_PATH && !many_digits))
      return None;
    F value;
    if (exponent <= R::MAX_EXPONENT_FAST_PATH) {
      value = F(mantissa);
      if (exponent < 0) value = value / R::pow10_fast_path(usize(-exponent));
      else value = value * R::pow10_fast_path(usize(exponent));
    } else {
      // Disguised: move the excess powers of ten into the mantissa while it stays exact.
      constexpr u64 INT_POW10[16] = {1,          10,          100,          1000,          10000,
                                     100000,     1000000,     10000000,     100000000,     1000000000,
                                     10000000000, 100000000000, 1000000000000, 10000000000000,
                                     100000000000000, 1000000000000000};
      u64 m;
      if (__builtin_mul_overflow(mantissa, INT_POW10[exponent - R::MAX_EXPONENT_FAST_PATH], &m)) return None;
      if (m > R::MAX_MANTISSA_FAST_PATH) return None;
      value = F(m) * R::pow10_fast_path(usize(R::MAX_EXPONENT_FAST_PATH));
    }
    return negative ? -value : value;
  }
};

}  // namespace keel::num::dec2flt
