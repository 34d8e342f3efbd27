// Shared shapes of decimal-to-float conversion: the biased binary result and byte scanning.
#pragma once

#include "keel/base.h"
#include "keel/num/dec2flt/float.h"

namespace keel::num::dec2flt {

// A binary result before assembly: `f` the explicit mantissa bits, `e` the biased exponent.
// A negative `e` means the fast algorithm could not decide and the fallback must run.
struct BiasedFp {
  u64 f;
  i32 e;
  constexpr bool operator==(const BiasedFp&) const = default;
};

template <class F>
F biased_fp_to_float(BiasedFp fp) {
  using Bits = typename RawFloat<F>::Bits;
  return RawFloat<F>::from_bits(Bits(fp.f | (u64(fp.e) << RawFloat<F>::MANTISSA_EXPLICIT_BITS)));
}

namespace detail {

constexpr bool is_digit(u8 c) { return u8(c - '0') < 10; }

inline u64 read_u64(const u8* p) {
  u64 v;
  __builtin_memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void write_u64(u8* p, u64 v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  __builtin_memcpy(p, &v, 8);
}

// Whether all 8 bytes of a little-endian word are ASCII digits.
constexpr bool is_8digits(u64 v) {
  u64 a = v + 0x4646464646464646;
  u64 b = v - 0x3030303030303030;
  return ((a | b) & 0x8080808080808080) == 0;
}

// The value of 8 ASCII digits (first digit in the lowest byte), by pairwise combination.
constexpr u64 parse_8digits(u64 v) {
  constexpr u64 MASK = 0x000000FF000000FF;
  constexpr u64 MUL1 = 0x000F424000000064;  // 100 + (1000000 << 32)
  constexpr u64 MUL2 = 0x0000271000000001;  // 1 + (10000 << 32)
  v -= 0x3030303030303030;
  v = v * 10 + (v >> 8);  // adjacent pairs
  u64 v1 = (v & MASK) * MUL1;
  u64 v2 = ((v >> 16) & MASK) * MUL2;
  return u64(u32((v1 + v2) >> 32));
}

}  // namespace detail

}  // namespace keel::num::dec2flt
