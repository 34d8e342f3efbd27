// Big32x40: a fixed-capacity unsigned big integer (40 digits of 32 bits, least significant
// first) for the exact float-to-decimal paths. Nothing allocates. The operations the digit
// loops run per digit are inline; the rest is out of line.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/slice.h"

namespace keel::num::bignum {

namespace detail {
[[noreturn]] HESK_EXPORT HESK_COLD void capacity_exceeded();
[[noreturn]] HESK_EXPORT HESK_COLD void borrow_failed();
}  // namespace detail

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

  // The used digits, least significant first; leading zero digits may be included.
  Slice<const Digit> digits() const { return Slice<const Digit>(base_, size_); }
  // Digit i (zero beyond the used digits), i below CAPACITY.
  Digit digit(usize i) const { return base_[i]; }
  usize size() const { return size_; }
  bool get_bit(usize i) const { return (base_[i / DIGIT_BITS] >> (i % DIGIT_BITS)) & 1; }
  bool is_zero() const {
    for (usize i = 0; i < size_; ++i)
      if (base_[i]) return false;
    return true;
  }
  // The number of bits needed to represent the value (0 for zero).
  usize bit_length() const {
    usize i = size_;
    while (i > 0 && base_[i - 1] == 0) --i;
    if (i == 0) return 0;
    return (i - 1) * DIGIT_BITS + (DIGIT_BITS - __builtin_clz(base_[i - 1]));
  }

  Big32x40& add(const Big32x40& other) {
    usize sz = size_ > other.size_ ? size_ : other.size_;
    u64 carry = 0;
    for (usize i = 0; i < sz; ++i) {
      u64 s = u64(base_[i]) + other.base_[i] + carry;
      base_[i] = Digit(s);
      carry = s >> 32;
    }
    if (carry) push(Digit(carry), sz);
    size_ = sz > size_ ? sz : size_;
    return *this;
  }
  Big32x40& add_small(Digit other) {
    u64 carry = other;
    for (usize i = 0; carry; ++i) {
      if (i == CAPACITY) detail::capacity_exceeded();
      u64 s = u64(base_[i]) + carry;
      base_[i] = Digit(s);
      carry = s >> 32;
      if (i >= size_) size_ = i + 1;
    }
    return *this;
  }
  // Subtracts `other`, which must not be larger ("assertion failed: noborrow").
  Big32x40& sub(const Big32x40& other) {
    usize sz = size_ > other.size_ ? size_ : other.size_;
    u64 borrow = 0;
    for (usize i = 0; i < sz; ++i) {
      u64 d = u64(base_[i]) - other.base_[i] - borrow;
      base_[i] = Digit(d);
      borrow = (d >> 32) & 1;
    }
    if (borrow) detail::borrow_failed();
    size_ = sz;
    return *this;
  }
  // Subtracts other x q, which must not be larger.
  Big32x40& sub_mul_small(const Big32x40& other, Digit q) {
    usize sz = size_ > other.size_ ? size_ : other.size_;
    u64 carry = 0;  // of the product
    u64 borrow = 0;
    for (usize i = 0; i < sz; ++i) {
      u64 p = u64(other.base_[i]) * q + carry;
      carry = p >> 32;
      u64 d = u64(base_[i]) - Digit(p) - borrow;
      base_[i] = Digit(d);
      borrow = (d >> 32) & 1;
    }
    if (borrow || carry) detail::borrow_failed();
    size_ = sz;
    return *this;
  }
  Big32x40& mul_small(Digit other) {
    u64 carry = 0;
    for (usize i = 0; i < size_; ++i) {
      u64 p = u64(base_[i]) * other + carry;
      base_[i] = Digit(p);
      carry = p >> 32;
    }
    if (carry) push(Digit(carry), size_);
    return *this;
  }
  Big32x40& mul_pow2(usize bits);
  Big32x40& mul_pow5(usize e);
  // Multiplies by the number whose digits (least significant first) are `other`.
  Big32x40& mul_digits(Slice<const Digit> other);
  // Divides in place by a non-zero small number and returns the remainder.
  Digit div_rem_small(Digit other);
  // q = self / d, r = self % d ("assertion failed: !d.is_zero()" for a zero divisor).
  void div_rem(const Big32x40& d, Big32x40& q, Big32x40& r) const;

  // -1, 0 or 1 as self is below, equal to or above other.
  int cmp(const Big32x40& other) const {
    usize sz = size_ > other.size_ ? size_ : other.size_;
    for (usize i = sz; i-- > 0;)
      if (base_[i] != other.base_[i]) return base_[i] < other.base_[i] ? -1 : 1;
    return 0;
  }
  friend bool operator==(const Big32x40& a, const Big32x40& b) { return a.cmp(b) == 0; }
  friend bool operator<(const Big32x40& a, const Big32x40& b) { return a.cmp(b) < 0; }
  friend bool operator<=(const Big32x40& a, const Big32x40& b) { return a.cmp(b) <= 0; }
  friend bool operator>(const Big32x40& a, const Big32x40& b) { return a.cmp(b) > 0; }
  friend bool operator>=(const Big32x40& a, const Big32x40& b) { return a.cmp(b) >= 0; }

  // "0x" with the top used digit in hex, then '_' and 8 hex digits per lower digit.
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  // Stores a carry out of the top as digit `at` (== the old size).
  void push(Digit d, usize at) {
    if (at == CAPACITY) detail::capacity_exceeded();
    base_[at] = d;
    size_ = at + 1;
  }

  // Number of digits in use (at least 1); base_[size_..] are all zero.
  usize size_;
  Digit base_[CAPACITY];
};

}  // namespace keel::num::bignum
