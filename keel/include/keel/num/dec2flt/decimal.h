// Decimal: an arbitrary-precision decimal (up to 768 digits) for the conversion fallback.
#pragma once

#include "keel/base.h"
#include "keel/slice.h"

namespace keel::num::dec2flt::decimal {

// The value is 0.d1 d2 ... d(num_digits) x 10^decimal_point; `truncated`: non-zero digits
// beyond the storage were dropped.
struct HESK_EXPORT Decimal {
  static constexpr usize MAX_DIGITS = 768;
  // Digits that can be combined into a u64 without overflow.
  static constexpr usize MAX_DIGITS_WITHOUT_OVERFLOW = 19;
  static constexpr i32 DECIMAL_POINT_RANGE = 2047;

  usize num_digits = 0;
  i32 decimal_point = 0;
  bool negative = false;
  bool truncated = false;
  u8 digits[MAX_DIGITS] = {};

  void try_add_digit(u8 digit) {
    if (num_digits < MAX_DIGITS) digits[num_digits] = digit;
    ++num_digits;
  }
  // Drops trailing zero digits.
  void trim() {
    while (num_digits != 0 && digits[num_digits - 1] == 0) --num_digits;
  }
  // The integral part, rounded half to even (a truncated tail counts as above half);
  // saturates at u64::MAX beyond 18 integral digits.
  u64 round() const;
  // Multiply / divide by 2^shift, shift at most 60.
  void left_shift(usize shift);
  void right_shift(usize shift);
};

// Scans text already accepted by the number scanner.
HESK_EXPORT Decimal parse_decimal(Slice<const u8> s);

// The number of integral digits a left shift adds.
HESK_EXPORT usize number_of_digits_decimal_left_shift(const Decimal& d, usize shift);

}  // namespace keel::num::dec2flt::decimal
