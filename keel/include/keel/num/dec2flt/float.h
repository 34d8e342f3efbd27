// The properties of the binary float formats that decimal-to-float conversion depends on.
#pragma once

#include <bit>

#include "keel/base.h"

namespace keel::num::dec2flt {

template <class F>
struct RawFloat;

template <>
struct RawFloat<double> {
  using Bits = u64;
  static constexpr i32 MANTISSA_EXPLICIT_BITS = 52;
  static constexpr i32 MINIMUM_EXPONENT = -1023;
  static constexpr i32 INFINITE_POWER = 0x7FF;
  // Decimal exponents outside these give zero or infinity outright.
  static constexpr i64 SMALLEST_POWER_OF_TEN = -342;
  static constexpr i64 LARGEST_POWER_OF_TEN = 308;
  // Decimal exponents for which a product of exactly one half-way case can arise.
  static constexpr i64 MIN_EXPONENT_ROUND_TO_EVEN = -4;
  static constexpr i64 MAX_EXPONENT_ROUND_TO_EVEN = 23;
  // The exact fast path: mantissa and power of ten both exact in the format.
  static constexpr i64 MIN_EXPONENT_FAST_PATH = -22;
  static constexpr i64 MAX_EXPONENT_FAST_PATH = 22;
  static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 37;
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << 52;
  static constexpr Bits NAN_BITS = 0x7FF8000000000000;
  static constexpr Bits INFINITY_BITS = 0x7FF0000000000000;

  static double from_bits(Bits b) { return std::bit_cast<double>(b); }
  static double pow10_fast_path(usize i) {
    constexpr double T[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                              1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                              1e22, 0,    0,    0,    0,    0,    0,    0,    0,    0};
    return T[i & 31];
  }
};

template <>
struct RawFloat<float> {
  using Bits = u32;
  static constexpr i32 MANTISSA_EXPLICIT_BITS = 23;
  static constexpr i32 MINIMUM_EXPONENT = -127;
  static constexpr i32 INFINITE_POWER = 0xFF;
  static constexpr i64 SMALLEST_POWER_OF_TEN = -65;
  static constexpr i64 LARGEST_POWER_OF_TEN = 38;
  static constexpr i64 MIN_EXPONENT_ROUND_TO_EVEN = -17;
  static constexpr i64 MAX_EXPONENT_ROUND_TO_EVEN = 10;
  static constexpr i64 MIN_EXPONENT_FAST_PATH = -10;
  static constexpr i64 MAX_EXPONENT_FAST_PATH = 10;
  static constexpr i64 MAX_EXPONENT_DISGUISED_FAST_PATH = 17;
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << 23;
  static constexpr Bits NAN_BITS = 0x7FC00000;
  static constexpr Bits INFINITY_BITS = 0x7F800000;

  static float from_bits(Bits b) { return std::bit_cast<float>(b); }
  static float pow10_fast_path(usize i) {
    constexpr float T[16] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f, 0, 0, 0, 0, 0};
    return T[i & 15];
  }
};

}  // namespace keel::num::dec2flt
