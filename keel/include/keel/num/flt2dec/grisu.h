// Grisu digit generation with 64-bit arithmetic; declines (returns nothing) whenever the error
// bounds of the cached power cannot prove the result.
#pragma once

#include "keel/num/diy_float.h"
#include "keel/num/flt2dec/decoder.h"
#include "keel/num/flt2dec/digits.h"
#include "keel/option.h"
#include "keel/slice.h"

namespace keel::num::flt2dec::strategy::grisu {

struct CachedPow10 {
  u64 f;
  i16 e;
  i16 k;
};

inline constexpr usize CACHED_POW10_LEN = 81;
inline constexpr i16 CACHED_POW10_FIRST_E = -1087;
inline constexpr i16 CACHED_POW10_LAST_E = 1039;

// (f, e, k) with f x 2^e approximating 10^k, k = -308, -300, ..., 332; f has its top bit set.
HESK_EXPORT extern const CachedPow10 CACHED_POW10[CACHED_POW10_LEN];

// The window of binary exponents the scaled value is brought into.
inline constexpr i16 ALPHA = -60;
inline constexpr i16 GAMMA = -32;

struct CachedPower {
  i16 k;  // the cached value approximates 10^k
  diy_float::Fp fp;
};

// A cached power whose binary exponent lies in [alpha, gamma] (gamma - alpha must be at least 28):
// the table is nearly evenly spaced in e, so the entry is found by interpolation.
inline CachedPower cached_power(i16 alpha, i16 gamma) {
  (void)alpha;
  constexpr i32 RANGE = i32(CACHED_POW10_LEN) - 1;
  constexpr i32 DOMAIN = i32(CACHED_POW10_LAST_E) - i32(CACHED_POW10_FIRST_E);
  i32 idx = (i32(gamma) - i32(CACHED_POW10_FIRST_E)) * RANGE / DOMAIN;
  const CachedPow10& c = CACHED_POW10[idx];
  return CachedPower{c.k, diy_float::Fp{c.f, c.e}};
}

// 10^kappa <= x < 10^(kappa + 1) for x > 0: returns kappa and 10^kappa.
struct Pow10Below {
  u8 kappa;
  u32 ten_kappa;
};
inline Pow10Below max_pow10_no_more_than(u32 x) {
  static constexpr u32 P[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // floor(log10(x)) from the bit length, corrected by one comparison.
  u32 bits = 32 - __builtin_clz(x);
  u32 k = (bits * 1233) >> 12;
  if (k > 9 || x < P[k]) --k;
  return Pow10Below{u8(k), P[k]};
}

// Shortest digits (buffer of at least MAX_SIG_DIGITS), or nothing when unprovable.
HESK_EXPORT Option<DigitsExp> format_shortest_opt(const decoder::Decoded& d, Slice<u8> buf);
// Exactly rounded digits up to the buffer length or the decimal position `limit`, or nothing.
HESK_EXPORT Option<DigitsExp> format_exact_opt(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

}  // namespace keel::num::flt2dec::strategy::grisu
