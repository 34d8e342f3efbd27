// Splitting a binary float into its sign, category and the scaled mantissa with the distances
// to its neighbours that the digit generators work on.
#pragma once

#include <bit>

#include "keel/base.h"

namespace keel::num::flt2dec::decoder {

// A finite non-zero value: mant x 2^exp, with the rounding interval
// ((mant - minus) x 2^exp, (mant + plus) x 2^exp), ends included when `inclusive`.
struct Decoded {
  u64 mant;
  u64 minus;
  u64 plus;
  i16 exp;
  bool inclusive;
  constexpr bool operator==(const Decoded&) const = default;
};

enum class Category : u8 { Nan, Infinite, Zero, Finite };

struct FullDecoded {
  Category category;
  Decoded finite;  // meaningful for Category::Finite only
};

// The layout of a binary float format, for decoding and for the exact buffer bound.
template <class T>
struct FloatBits;
template <>
struct FloatBits<double> {
  using Bits = u64;
  static constexpr int FRACTION_BITS = 52;
  static constexpr int EXPONENT_BITS = 11;
  static constexpr int BIAS = 1075;  // of the exponent of the integral significand
};
template <>
struct FloatBits<float> {
  using Bits = u32;
  static constexpr int FRACTION_BITS = 23;
  static constexpr int EXPONENT_BITS = 8;
  static constexpr int BIAS = 150;
};

struct SignedDecoded {
  bool negative;
  FullDecoded full;
};

template <class T>
constexpr SignedDecoded decode(T v) {
  using B = FloatBits<T>;
  using Bits = typename B::Bits;
  Bits bits = std::bit_cast<Bits>(v);
  constexpr Bits FRACTION_MASK = (Bits(1) << B::FRACTION_BITS) - 1;
  constexpr u32 EXP_MASK = (1u << B::EXPONENT_BITS) - 1;
  bool negative = bits >> (B::FRACTION_BITS + B::EXPONENT_BITS);
  u64 fraction = bits & FRACTION_MASK;
  u32 biased = u32(bits >> B::FRACTION_BITS) & EXP_MASK;
  constexpr u64 MIN_NORMAL = u64(1) << B::FRACTION_BITS;
  SignedDecoded r{negative, FullDecoded{Category::Finite, Decoded{0, 1, 1, 0, false}}};
  if (biased == EXP_MASK) {
    r.full.category = fraction == 0 ? Category::Infinite : Category::Nan;
    return r;
  }
  if (biased == 0) {
    if (fraction == 0) {
      r.full.category = Category::Zero;
      return r;
    }
    // Subnormal: neighbours are equally far on both sides.
    r.full.finite = Decoded{fraction << 1, 1, 1, i16(-B::BIAS), (fraction & 1) == 0};
    return r;
  }
  u64 significand = fraction | MIN_NORMAL;
  if (significand == MIN_NORMAL) {
    // The smallest significand of a binade: the lower neighbour is twice as close.
    r.full.finite = Decoded{significand << 2, 1, 2, i16(int(biased) - B::BIAS - 2), true};
  } else {
    r.full.finite = Decoded{significand << 1, 1, 1, i16(int(biased) - B::BIAS - 1), (significand & 1) == 0};
  }
  return r;
}

}  // namespace keel::num::flt2dec::decoder
