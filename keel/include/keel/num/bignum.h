// Big32x40: a fixed-capacity unsigned big integer (40 digits of 32 bits, least significant
// first) for the exact float-to-decimal paths. Nothing allocates.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/slice.h"

namespace keel::num::bignum {

class HESK_EXPORT Big32x40 {
 public:
  using Digit = u32;
  static constexpr usize DIGIT_BITS = 32;
  static constexpr usize CAPACITY = 40;

  constexpr Big32x40() : size_(1), base_{} {}
  static constexpr Big32x40 from_small(u32 v) {
    Big32x40 b;
    b.base_[0] = v;
    return b;
  }
  static constexpr Big32x40 from_u64(u64 v) {
    Big32x40 b;
    b.base_[0] = u32(v);
    b.base_[1] = u32(v >> 32);
    b.size_ = b.base_[1] ? 2 : 1;
    return b;
  }

  // The used digits, least significant first; the top one may be zero only for the value 0.
  Slice<const Digit> digits() const { return Slice<const Digit>(base_, size_); }
  bool get_bit(usize i) const { return (base_[i / DIGIT_BITS] >> (i % DIGIT_BITS)) & 1; }
  bool is_zero() const;
  // The number of bits needed to represent the value (0 for zero).
  usize bit_length() const;

  Big32x40& add(const Big32x40& other);
  Big32x40& add_small(Digit other);
  // Subtracts `other`, which must not be larger ("assertion failed: noborrow").
  Big32x40& sub(const Big32x40& other);
  Big32x40& mul_small(Digit other);
  Big32x40& mul_pow2(usize bits);
  Big32x40& mul_pow5(usize e);
  // Multiplies by the number whose digits (least significant first) are `other`.
  Big32x40& mul_digits(Slice<const Digit> other);
  // Divides in place by a non-zero small number and returns the remainder.
  Digit div_rem_small(Digit other);
  // q = self / d, r = self % d ("assertion failed: !d.is_zero()" for a zero divisor).
  void div_rem(const Big32x40& d, Big32x40& q, Big32x40& r) const;

  // -1, 0 or 1 as self is below, equal to or above other.
  int cmp(const Big32x40& other) const;
  friend bool operator==(const Big32x40& a, const Big32x40& b) { return a.cmp(b) == 0; }
  friend bool operator<(const Big32x40& a, const Big32x40& b) { return a.cmp(b) < 0; }
  friend bool operator<=(const Big32x40& a, const Big32x40& b) { return a.cmp(b) <= 0; }
  friend bool operator>(const Big32x40& a, const Big32x40& b) { return a.cmp(b) > 0; }
  friend bool operator>=(const Big32x40& a, const Big32x40& b) { return a.cmp(b) >= 0; }

  // "0x" with the top used digit in hex, then '_' and 8 hex digits per lower digit.
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // Number of digits in use (at least 1); base_[size_..] are all zero.
  usize size_;
  Digit base_[CAPACITY];
};

}  // namespace keel::num::bignum
