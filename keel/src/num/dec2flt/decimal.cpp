// The big decimal of the conversion fallback: scanning, binary shifts and rounding, after the
// simple decimal conversion algorithm.
#include "keel/num/dec2flt/decimal.h"

#include "keel/num/dec2flt/common.h"
#include "keel/num/dec2flt/table.h"

namespace keel::num::dec2flt::decimal {

using detail::is_8digits;
using detail::is_digit;
using detail::read_u64;
using detail::write_u64;

namespace {
// Keeps the decimal point arithmetic far from i32 overflow for inputs of billions of digits;
// anything beyond this is zero or infinity anyway.
constexpr i64 DECIMAL_POINT_CLAMP = i64(1) << 30;
i32 clamp_point(i64 v) {
  return i32(v < -DECIMAL_POINT_CLAMP ? -DECIMAL_POINT_CLAMP : v > DECIMAL_POINT_CLAMP ? DECIMAL_POINT_CLAMP : v);
}
}  // namespace

// The stored value is 0.d1d2d3... times 10^decimal_point, so the first decimal_point digits form
// the integer part and the next one decides the rounding. Halves go to even: digits 2,5 with
// decimal_point 1 mean 2.5 and give 2, while 3,5 gives 4.
u64 Decimal::round() const {
  if (num_digits == 0 || decimal_point < 0) return 0;
  // Eighteen digits always fit in u64; anything longer saturates to all ones instead of wrapping.
  if (decimal_point > 18) return ~u64(0);
  usize dp = usize(decimal_point);
  u64 n = 0;
  for (usize i = 0; i < dp; ++i) {
    n *= 10;
    // Positions past the stored digits count as zeros, yet n must still be scaled for them.
    if (i < num_digits) n += digits[i];
  }
  bool round_up = false;
  if (dp < num_digits) {
    round_up = digits[dp] >= 5;
    // A lone final 5 is an exact half only if nothing was dropped; truncated means nonzero digits
    // followed, so the value lies above the half and rounds up.
    if (digits[dp] == 5 && dp + 1 == num_digits) round_up = truncated || (dp != 0 && (digits[dp - 1] & 1));
  }
  return n + round_up;
}

// Predicts how many digits multiplying by 2^shift adds. Each table entry packs the larger
// candidate count in its top 5 bits and an offset into the digits of 5^shift in the low 11; the
// next entry's offset ends that run. For shift 3 the run is 125: 13 compares above it and gains a
// digit (104), 12 does not (96).
usize number_of_digits_decimal_left_shift(const Decimal& d, usize shift) {
  u16 a = LEFT_SHIFT_TABLE[shift];
  u16 b = LEFT_SHIFT_TABLE[shift + 1];
  usize num_new_digits = a >> 11;
  usize pow5_a = a & 0x7FF;
  usize pow5_b = b & 0x7FF;
  // Fewer new digits when the digits compare below those of 5^shift.
  for (usize i = 0; i < pow5_b - pow5_a; ++i) {
    u8 p5 = LEFT_SHIFT_POW5[pow5_a + i];
    // Running out of digits makes the number a proper prefix of 5^shift, hence smaller.
    if (i >= d.num_digits) return num_new_digits - 1;
    if (d.digits[i] == p5) continue;
    return d.digits[i] < p5 ? num_new_digits - 1 : num_new_digits;
  }
  return num_new_digits;
}

// Multiplies by 2^shift in place from the last digit to the first, so the final length must be
// known beforehand for the leading digit to land at index 0. The carry stays below 2^shift and n
// below 10 * 2^shift, which fits u64 up to a shift of 60.
void Decimal::left_shift(usize shift) {
  if (num_digits == 0) return;
  usize num_new_digits = number_of_digits_decimal_left_shift(*this, shift);
  usize read_index = num_digits;
  usize write_index = num_digits + num_new_digits;
  u64 n = 0;
  while (read_index != 0) {
    --read_index;
    --write_index;
    n += u64(digits[read_index]) << shift;
    u64 quotient = n / 10;
    u64 remainder = n - 10 * quotient;
    if (write_index < MAX_DIGITS) digits[write_index] = u8(remainder);
    else if (remainder > 0) truncated = true;
    n = quotient;
  }
  // The remaining carry holds the new leading digits: 13 shifted by 3 leaves 1 here, completing
  // 104.
  while (n > 0) {
    --write_index;
    u64 quotient = n / 10;
    u64 remainder = n - 10 * quotient;
    if (write_index < MAX_DIGITS) digits[write_index] = u8(remainder);
    else if (remainder > 0) truncated = true;
    n = quotient;
  }
  num_digits += num_new_digits;
  if (num_digits > MAX_DIGITS) num_digits = MAX_DIGITS;
  decimal_point += i32(num_new_digits);
  trim();
}

// Long division by 2^shift from the first digit on, in place: writing never overtakes reading
// because at least one digit is consumed before the first is written.
void Decimal::right_shift(usize shift) {
  usize read_index = 0;
  usize write_index = 0;
  u64 n = 0;
  while ((n >> shift) == 0) {
    if (read_index < num_digits) {
      n = 10 * n + digits[read_index++];
    } else if (n == 0) {
      return;
    } else {
      // The digits ran out before the first quotient digit appeared, so zeros are appended and
      // counted in read_index to keep the point right.
      while ((n >> shift) == 0) {
        n *= 10;
        ++read_index;
      }
      break;
    }
  }
  // The read_index digits consumed so far yield one quotient digit. Halving 1 (decimal_point 1)
  // consumes 1 and an appended 0, so the point becomes 0 and the digit 5: 0.5.
  decimal_point -= i32(read_index) - 1;
  if (decimal_point < -DECIMAL_POINT_RANGE) {
    num_digits = 0;
    decimal_point = 0;
    truncated = false;
    return;
  }
  u64 mask = (u64(1) << shift) - 1;
  while (read_index < num_digits) {
    u8 new_digit = u8(n >> shift);
    n = 10 * (n & mask) + digits[read_index++];
    digits[write_index++] = new_digit;
  }
  while (n > 0) {
    u8 new_digit = u8(n >> shift);
    n = 10 * (n & mask);
    if (write_index < MAX_DIGITS) digits[write_index++] = new_digit;
    else if (new_digit > 0) truncated = true;
  }
  num_digits = write_index;
  trim();
}

Decimal parse_decimal(Slice<const u8> text) {
  Decimal d;
  const u8* start = text.ptr;
  const u8* end = text.ptr + text.len;
  const u8* s = start;
  while (s < end && *s == '0') ++s;
  while (s < end && is_digit(*s)) d.try_add_digit(u8(*s++ - '0'));
  i64 point = 0;
  if (s < end && *s == '.') {
    ++s;
    const u8* first = s;
    // Zeros after the point are skipped only while no significant digit exists; they still count
    // in point. For 0.0012, point is -4 here and ends at -2, meaning 0.12 * 10^-2.
    if (d.num_digits == 0)
      while (s < end && *s == '0') ++s;
    while (end - s >= 8 && d.num_digits + 8 < Decimal::MAX_DIGITS) {
      u64 v = read_u64(s);
      if (!is_8digits(v)) break;
      write_u64(d.digits + d.num_digits, v - 0x3030303030303030);
      d.num_digits += 8;
      s += 8;
    }
    while (s < end && is_digit(*s)) d.try_add_digit(u8(*s++ - '0'));
    point = -(s - first);
  }
  if (d.num_digits != 0) {
    // Trailing zeros carry no digits, only scale.
    usize n_trailing_zeros = 0;
    for (const u8* p = s; p-- > start;) {
      if (*p == '0') ++n_trailing_zeros;
      else if (*p != '.') break;
    }
    point += i64(n_trailing_zeros);
    d.num_digits -= n_trailing_zeros;
    point += i64(d.num_digits);
    // The point was computed from the full digit count above, so cutting the count down to the
    // storage must come after it.
    if (d.num_digits > Decimal::MAX_DIGITS) {
      d.truncated = true;
      d.num_digits = Decimal::MAX_DIGITS;
    }
  }
  if (s < end && (*s | 0x20) == 'e') {
    ++s;
    bool neg = false;
    if (s < end && (*s == '-' || *s == '+')) {
      neg = *s == '-';
      ++s;
    }
    // As in the scanner: saturate only where the digits can no longer bring the value back.
    const i64 saturation = 0x10000 + (text.len < (usize(1) << 48) ? i64(text.len) : i64(1) << 48);
    i64 exp_num = 0;
    while (s < end && is_digit(*s)) {
      if (exp_num < saturation) exp_num = 10 * exp_num + (*s - '0');
      ++s;
    }
    point += neg ? -exp_num : exp_num;
  }
  d.decimal_point = clamp_point(point);
  for (usize i = d.num_digits; i < Decimal::MAX_DIGITS_WITHOUT_OVERFLOW; ++i) d.digits[i] = 0;
  return d;
}

}  // namespace keel::num::dec2flt::decimal
