// Dragon digit generation: the value, its interval and the power of ten are held exactly as
// big integers, so every digit and every rounding decision is exact.
#include "keel/num/flt2dec/dragon.h"

#include "keel/src/num/flt2dec/strategy.h"
#include "keel/panicking.h"

namespace keel::num::flt2dec::strategy::dragon {

using bignum::Big32x40;
using decoder::Decoded;

i16 estimate_scaling_factor(u64 mant, i16 exp) {
  // 1292913986 / 2^32 is log10(2) rounded down.
  i64 nbits = mant - 1 == 0 ? 0 : 64 - __builtin_clzll(mant - 1);
  return i16(((nbits + i64(exp)) * 1292913986) >> 32);
}

Big32x40& mul_pow10(Big32x40& x, usize n) { return x.mul_pow5(n).mul_pow2(n); }

namespace {

// The exact quantities of the digit loop: mant / scale is the value over 10^k, and the
// interval ends are (mant - minus) / scale and (mant + plus) / scale.
struct Scaled {
  Big32x40 mant, minus, plus, scale;
};

// Scales mant (and, when `with_bounds`, minus and plus) against 10^k. The value over 10^k is
// m x 2^(exp - k) / 5^k: the powers of five go to whichever side k's sign puts them on, the
// power of two likewise, so that no common factor of two inflates the numbers.
void scale_to(Scaled& s, const Decoded& d, i16 k, bool with_bounds) {
  s.scale = Big32x40::from_small(1);
  s.mant = Big32x40::from_u64(d.mant);
  if (with_bounds) {
    s.minus = Big32x40::from_u64(d.minus);
    s.plus = Big32x40::from_u64(d.plus);
  }
  if (k >= 0) {
    s.scale.mul_pow5(usize(k));
  } else {
    // The power of five is shared by mant and the bounds.
    Big32x40 p = Big32x40::from_small(1);
    p.mul_pow5(usize(-k));
    Slice<const u32> pd = p.digits();
    s.mant.mul_digits(pd);
    if (with_bounds) {
      s.minus.mul_digits(pd);
      s.plus.mul_digits(pd);
    }
  }
  i32 shift = i32(d.exp) - i32(k);
  if (shift >= 0) {
    s.mant.mul_pow2(usize(shift));
    if (with_bounds) {
      s.minus.mul_pow2(usize(shift));
      s.plus.mul_pow2(usize(shift));
    }
  } else {
    s.scale.mul_pow2(usize(-shift));
  }
}

// Shifts everything so that the top digit of scale has its top bit set, which makes the
// two-digit quotient estimate of next_digit at most two below the true digit. Returns the
// index of scale's top digit.
usize normalize(Scaled& s, bool with_bounds) {
  usize bits = s.scale.bit_length();
  usize shift = (Big32x40::DIGIT_BITS - bits % Big32x40::DIGIT_BITS) % Big32x40::DIGIT_BITS;
  if (shift) {
    s.scale.mul_pow2(shift);
    s.mant.mul_pow2(shift);
    if (with_bounds) {
      s.minus.mul_pow2(shift);
      s.plus.mul_pow2(shift);
    }
  }
  return (bits + shift) / Big32x40::DIGIT_BITS - 1;
}

// The next digit of mant / scale (below 10); mant keeps the remainder.
u8 next_digit(Big32x40& mant, const Big32x40& scale, usize top) {
  u64 m = (u64(mant.digit(top + 1)) << 32) | mant.digit(top);
  u32 q = u32(m / (u64(scale.digit(top)) + 1));
  if (q) mant.sub_mul_small(scale, q);
  while (mant >= scale) {
    mant.sub(scale);
    ++q;
  }
  return u8(q);
}

// Whether scale < mant + plus (<= when inclusive), with mant below scale. The top two digits
// at scale's top settle it unless their difference is within one unit of the lower digits,
// so the sum is formed only in those rare cases.
bool upper_end_reached(const Big32x40& mant, const Big32x40& plus, const Big32x40& scale, usize top, bool inclusive) {
  if (plus.digit(top + 1) != 0) return true;  // plus alone exceeds scale
  if (top >= 1) {
    auto word = [&](const Big32x40& x) { return (u64(x.digit(top)) << 32) | x.digit(top - 1); };
    u64 rest = word(scale) - word(mant);  // mant < scale, so no wrap
    u64 p = word(plus);
    if (rest > p && rest - p >= 2) return false;  // scale - mant - plus > 0
    if (rest < p) return true;                    // scale - mant - plus < 0
  }
  Big32x40 high = mant;
  high.add(plus);
  return inclusive ? scale <= high : scale < high;
}

// Rounds buf[..len] up by one unit of its last digit; returns the digit to append when all
// digits were 9 ('0', or '1' for an empty prefix), else 0.
u8 round_up(Slice<u8> buf, usize len) {
  for (usize i = len; i-- > 0;) {
    if (buf[i] != '9') {
      ++buf[i];
      for (usize j = i + 1; j < len; ++j) buf[j] = '0';
      return 0;
    }
  }
  if (len == 0) return '1';
  buf[0] = '1';
  for (usize j = 1; j < len; ++j) buf[j] = '0';
  return '0';
}

DigitsExp shortest_impl(const Decoded& d, Slice<u8> buf) {
  if (d.mant == 0 || d.minus == 0 || d.plus == 0 || d.mant + d.plus < d.mant || buf.len < MAX_SIG_DIGITS)
    panicking::panic("assertion failed: dragon shortest preconditions");

  // Comparisons against the interval ends include them when the interval is closed.
  auto below = [&](const Big32x40& a, const Big32x40& b) { return d.inclusive ? a <= b : a < b; };

  i16 k = estimate_scaling_factor(d.mant + d.plus, d.exp);
  Scaled s;
  scale_to(s, d, k, true);
  // Nearly always both neighbours are equally far: one bound serves for both.
  const bool symmetric = d.minus == d.plus;
  Big32x40& mant = s.mant;
  Big32x40& minus = s.minus;
  const Big32x40& plus = symmetric ? s.minus : s.plus;
  auto times10 = [&] {
    mant.mul_small(10);
    minus.mul_small(10);
    if (!symmetric) s.plus.mul_small(10);
  };

  // Fix the estimate so that the upper end lies below 10^k; the loop then reads mant / scale
  // as the next digit.
  Big32x40 high = mant;
  high.add(plus);
  if (below(s.scale, high)) ++k;
  else times10();
  usize top = normalize(s, true);
  const Big32x40& scale = s.scale;

  usize i = 0;
  bool down, up;
  for (;;) {
    buf[i++] = u8('0' + next_digit(mant, scale, top));
    // down: the digits so far are inside the interval; up: so is the next larger candidate.
    down = below(mant, minus);
    up = upper_end_reached(mant, plus, scale, top, d.inclusive);
    if (down || up) break;
    if (i >= buf.len) panicking::panic("assertion failed: shortest digits fit the buffer");
    times10();
  }

  // Both candidates valid: take the nearer; when the value lies exactly halfway (possible
  // when its binary fraction ends in 5 at this digit), the even last digit.
  if (up) {
    bool round = !down;
    if (!round) {
      Big32x40 twice = mant;
      twice.mul_pow2(1);
      int order = twice.cmp(scale);
      round = order > 0 || (order == 0 && (buf[i - 1] & 1));
    }
    if (round && round_up(buf, i)) {
      // Every digit was 9: the candidate is a power of ten.
      i = 1;
      ++k;
    }
  }
  return DigitsExp{i, k};
}

DigitsExp exact_impl(const Decoded& d, Slice<u8> buf, i16 limit) {
  if (d.mant == 0 || buf.len == 0) panicking::panic("assertion failed: dragon exact preconditions");

  i16 k = estimate_scaling_factor(d.mant, d.exp);
  Scaled s;
  scale_to(s, d, k, false);
  Big32x40& mant = s.mant;

  // Fix the estimate so that the value lies below 10^k.
  if (mant >= s.scale) ++k;
  else mant.mul_small(10);

  // Below a tenth of a unit at the limit: rounds to nothing.
  if (k < limit) return DigitsExp{0, k};
  usize len = usize(i32(k) - i32(limit));
  if (len > buf.len) len = buf.len;

  usize top = normalize(s, false);
  const Big32x40& scale = s.scale;
  for (usize i = 0; i < len; ++i) {
    if (mant.is_zero()) {
      // Exact: the remaining digits are zeros and nothing is rounded.
      for (usize j = i; j < len; ++j) buf[j] = '0';
      return DigitsExp{len, k};
    }
    buf[i] = u8('0' + next_digit(mant, scale, top));
    mant.mul_small(10);
  }

  // mant is ten times the remainder: compare the remainder with one half, ties to even; a
  // tie with no digit kept stays down.
  Big32x40 half = scale;
  half.mul_small(5);
  int order = mant.cmp(half);
  if (order > 0 || (order == 0 && len > 0 && (buf[len - 1] & 1))) {
    if (u8 c = round_up(buf, len)) {
      ++k;
      if (k > limit && len < buf.len) buf[len++] = c;
    }
  }
  return DigitsExp{len, k};
}

}  // namespace

DigitsExp format_shortest(const Decoded& d, Slice<u8> buf) { return flt2dec::detail::dragon_shortest(d, buf); }
DigitsExp format_exact(const Decoded& d, Slice<u8> buf, i16 limit) {
  return flt2dec::detail::dragon_exact(d, buf, limit);
}

}  // namespace keel::num::flt2dec::strategy::dragon

namespace keel::num::flt2dec::detail {
DigitsExp dragon_shortest(const decoder::Decoded& d, Slice<u8> buf) { return strategy::dragon::shortest_impl(d, buf); }
DigitsExp dragon_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit) {
  return strategy::dragon::exact_impl(d, buf, limit);
}
}  // namespace keel::num::flt2dec::detail
