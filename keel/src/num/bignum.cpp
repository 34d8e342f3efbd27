// Big32x40 arithmetic: schoolbook operations over 32-bit digits with 64-bit intermediates.
#include "keel/num/bignum.h"

#include "keel/panicking.h"

namespace keel::num::bignum {

namespace {

using Digit = Big32x40::Digit;
constexpr usize N = Big32x40::CAPACITY;

// Powers of five that fit in one digit: 5^0 .. 5^13.
constexpr Digit POW5[14] = {1,       5,        25,        125,        625,        3125,      15625,
                            78125,   390625,   1953125,   9765625,    48828125,   244140625, 1220703125};

}  // namespace

namespace detail {
void capacity_exceeded() { panicking::panic("assertion failed: digits < 40"); }
void borrow_failed() { panicking::panic("assertion failed: noborrow"); }
}  // namespace detail
using detail::capacity_exceeded;

// Splits the shift into whole digits and leftover bits. For the value 3 and bits = 33, the digit
// move gives {0, 3} and the one-bit shift {0, 6}, which is 6 * 2^32.
Big32x40& Big32x40::mul_pow2(usize bits) {
  usize digits = bits / DIGIT_BITS;
  usize shift = bits % DIGIT_BITS;
  if (digits >= N) capacity_exceeded();
  // Whole digits first, from the top so that nothing is overwritten before it is moved.
  if (digits) {
    if (size_ + digits > N) {
      // Digits from this index up would land beyond the array. Leading zeros there may be dropped;
      // anything else is an overflow.
      for (usize i = N - digits; i < size_; ++i)
        if (base_[i]) capacity_exceeded();
    }
    usize top = size_ + digits > N ? N : size_ + digits;
    for (usize i = top; i-- > digits;) base_[i] = base_[i - digits];
    for (usize i = 0; i < digits; ++i) base_[i] = 0;
    size_ = top;
  }
  // Skipped for a zero shift, because shifting a digit right by DIGIT_BITS - 0 = 32 would be
  // undefined.
  if (shift) {
    usize sz = size_;
    // Taken before the loop changes the top digit. For 0x80000001 and a shift of 1 it is 1 and
    // becomes a new top digit, giving {2, 1}.
    Digit overflow = base_[sz - 1] >> (DIGIT_BITS - shift);
    if (overflow) {
      if (sz == N) capacity_exceeded();
      base_[sz] = overflow;
    }
    // Runs from the top down so that each digit still sees its lower neighbour unshifted. It stops
    // at digits, since everything below was just zeroed.
    for (usize i = sz - 1; i > digits; --i)
      base_[i] = (base_[i] << shift) | (base_[i - 1] >> (DIGIT_BITS - shift));
    base_[digits] <<= shift;
    if (overflow) size_ = sz + 1;
  }
  return *this;
}

Big32x40& Big32x40::mul_pow5(usize e) {
  constexpr usize LARGEST = 13;
  // 5^13 is the largest power of five below 2^32, so big exponents go in steps of 13: e = 30
  // multiplies by 5^13 twice and then by 5^4.
  while (e >= LARGEST) {
    mul_small(POW5[LARGEST]);
    e -= LARGEST;
  }
  if (e) mul_small(POW5[e]);
  return *this;
}

Big32x40& Big32x40::mul_digits(Slice<const Digit> other) {
  // The product is gathered apart from base_, because digits() is an operand and must stay intact
  // until the last row.
  Digit ret[N] = {};
  usize retsz = 0;
  // Iterate over the shorter operand in the outer loop.
  Slice<const Digit> aa = digits(), bb = other;
  if (aa.len > bb.len) {
    Slice<const Digit> t = aa;
    aa = bb;
    bb = t;
  }
  for (usize i = 0; i < aa.len; ++i) {
    if (aa[i] == 0) continue;
    u64 carry = 0;
    usize j = 0;
    for (; j < bb.len; ++j) {
      if (i + j >= N) {
        // A position past the end is harmless only while it would receive zero, as with leading
        // zeros of the longer operand.
        if (bb[j] != 0 || carry) capacity_exceeded();
        continue;
      }
      // Cannot overflow: (2^32 - 1)^2 plus two further values of at most 2^32 - 1 is exactly 2^64
      // - 1.
      u64 p = u64(aa[i]) * bb[j] + ret[i + j] + carry;
      ret[i + j] = Digit(p);
      carry = p >> 32;
    }
    usize sz = i + bb.len;
    if (carry) {
      if (sz >= N) capacity_exceeded();
      ret[sz++] = Digit(carry);
    }
    if (sz > retsz) retsz = sz;
  }
  // A zero product sets no size in the loop, yet the number keeps at least one digit.
  if (retsz == 0) retsz = 1;
  if (retsz > N) retsz = N;
  for (usize i = 0; i < N; ++i) base_[i] = ret[i];
  size_ = retsz;
  return *this;
}

// Divides in place and returns the remainder. As rem stays below other, each partial quotient fits
// one digit. size_ is left alone, so the top digits may become zero.
Digit Big32x40::div_rem_small(Digit other) {
  if (other == 0) panicking::panic("assertion failed: other > 0");
  u64 rem = 0;
  for (usize i = size_; i-- > 0;) {
    u64 cur = (rem << 32) | base_[i];
    base_[i] = Digit(cur / other);
    rem = cur % other;
  }
  return Digit(rem);
}

void Big32x40::div_rem(const Big32x40& d, Big32x40& q, Big32x40& r) const {
  // With a zero divisor the comparison below would hold at every step.
  if (d.is_zero()) panicking::panic("assertion failed: !d.is_zero()");
  // Restoring binary long division, one bit of the quotient per step.
  q = Big32x40();
  // Both outputs are cleared before the operands are read, so neither q nor r may be the same
  // object as the dividend or d.
  r = Big32x40();
  usize q_size = 1;
  for (usize i = bit_length(); i-- > 0;) {
    // Doubling r and adding the next bit cannot exceed the capacity, because r is at most the part
    // of the dividend read so far. One subtraction is enough, as r was below d before. For 7 / 2,
    // r goes 1, 3 - 2 = 1, 3 - 2 = 1 and q becomes binary 11.
    r.mul_pow2(1);
    r.base_[0] |= Digit(get_bit(i));
    if (r >= d) {
      r.sub(d);
      usize digit = i / DIGIT_BITS;
      q.base_[digit] |= Digit(1) << (i % DIGIT_BITS);
      if (digit + 1 > q_size) q_size = digit + 1;
    }
  }
  q.size_ = q_size;
}

keel::fmt::Result Big32x40::fmt_debug(keel::fmt::Formatter& f) const {
  static constexpr char HEX[] = "0123456789abcdef";
  usize sz = size_;
  while (sz > 1 && base_[sz - 1] == 0) --sz;
  // Room for "0x", eight nibbles of the top digit, and an underscore plus eight nibbles for each
  // of the other 39.
  char buf[2 + 8 + (N - 1) * 9];
  usize n = 0;
  buf[n++] = '0';
  buf[n++] = 'x';
  Digit top = base_[sz - 1];
  int nibbles = 1;
  while (nibbles < 8 && (top >> (4 * nibbles)) != 0) ++nibbles;
  for (int i = nibbles; i-- > 0;) buf[n++] = HEX[(top >> (4 * i)) & 0xF];
  // Lower digits keep their leading zeros, otherwise the place values would be lost: digits {5, 1}
  // print as 0x1_00000005.
  for (usize d = sz - 1; d-- > 0;) {
    buf[n++] = '_';
    for (int i = 8; i-- > 0;) buf[n++] = HEX[(base_[d] >> (4 * i)) & 0xF];
  }
  return f.write_str(Str(buf, n));
}

}  // namespace keel::num::bignum
