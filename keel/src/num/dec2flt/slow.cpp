// The conversion fallback: scales the big decimal by powers of two into [1/2, 1), then takes
// the mantissa bits with round-half-to-even.
#include "keel/num/dec2flt/slow.h"

#include "keel/num/dec2flt/decimal.h"

namespace keel::num::dec2flt::slow {

using decimal::Decimal;

template <class F>
BiasedFp parse_long_mantissa(Slice<const u8> s) {
  using R = RawFloat<F>;
  constexpr usize MAX_SHIFT = 60;
  // Binary shifts that move the decimal point by about n digits.
  constexpr u8 POWERS[19] = {0, 3, 6, 9, 13, 16, 19, 23, 26, 29, 33, 36, 39, 43, 46, 49, 53, 56, 59};
  auto get_shift = [&](usize n) { return n < 19 ? usize(POWERS[n]) : MAX_SHIFT; };
  constexpr BiasedFp ZERO{0, 0};
  constexpr BiasedFp INF{0, R::INFINITE_POWER};

  Decimal d = decimal::parse_decimal(s);
  if (d.num_digits == 0 || d.decimal_point < -324) return ZERO;
  if (d.decimal_point >= 310) return INF;

  i32 exp2 = 0;
  while (d.decimal_point > 0) {
    usize shift = get_shift(usize(d.decimal_point));
    d.right_shift(shift);
    if (d.decimal_point < -Decimal::DECIMAL_POINT_RANGE) return ZERO;
    exp2 += i32(shift);
  }
  while (d.decimal_point <= 0) {
    usize shift;
    if (d.decimal_point == 0) {
      u8 first = d.digits[0];
      if (first >= 5) break;
      shift = first < 2 ? 2 : 1;
    } else {
      shift = get_shift(usize(-d.decimal_point));
    }
    d.left_shift(shift);
    if (d.decimal_point > Decimal::DECIMAL_POINT_RANGE) return INF;
    exp2 -= i32(shift);
  }
  // The value is now in [1/2, 1) x 2^exp2; bring the exponent into the normal range.
  --exp2;
  while (R::MINIMUM_EXPONENT + 1 > exp2) {
    usize n = usize(R::MINIMUM_EXPONENT + 1 - exp2);
    if (n > MAX_SHIFT) n = MAX_SHIFT;
    d.right_shift(n);
    exp2 += i32(n);
  }
  if (exp2 - R::MINIMUM_EXPONENT >= R::INFINITE_POWER) return INF;

  d.left_shift(usize(R::MANTISSA_EXPLICIT_BITS + 1));
  u64 mantissa = d.round();
  if (mantissa >= (u64(1) << (R::MANTISSA_EXPLICIT_BITS + 1))) {
    // Rounding carried into a new bit.
    d.right_shift(1);
    ++exp2;
    mantissa = d.round();
    if (exp2 - R::MINIMUM_EXPONENT >= R::INFINITE_POWER) return INF;
  }
  i32 power2 = exp2 - R::MINIMUM_EXPONENT;
  if (mantissa < (u64(1) << R::MANTISSA_EXPLICIT_BITS)) --power2;
  mantissa &= (u64(1) << R::MANTISSA_EXPLICIT_BITS) - 1;
  return BiasedFp{mantissa, power2};
}

template BiasedFp parse_long_mantissa<float>(Slice<const u8>);
template BiasedFp parse_long_mantissa<double>(Slice<const u8>);

}  // namespace keel::num::dec2flt::slow
