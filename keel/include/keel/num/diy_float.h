// Fp: an unbounded-exponent binary float with a 64-bit significand, for Grisu.
#pragma once

#include "keel/base.h"

namespace keel::num::diy_float {

struct Fp {
  u64 f;
  i16 e;

  // The product rounded to the nearest 64-bit significand (error at most half a unit).
  constexpr Fp mul(Fp other) const {
    u128 p = u128(f) * u128(other.f);
    u64 hi = u64(p >> 64) + (u64(p) >> 63);
    return Fp{hi, i16(e + other.e + 64)};
  }
  // Shifts the significand left until its top bit is set (f must not be zero).
  constexpr Fp normalize() const {
    int lz = __builtin_clzll(f);
    return Fp{f << lz, i16(e - lz)};
  }
  // Re-expresses the value at the smaller exponent `e2` (no bit may be shifted out).
  constexpr Fp normalize_to(i16 e2) const { return Fp{f << (e - e2), e2}; }
};

}  // namespace keel::num::diy_float
