// Dragon digit generation: the value, its interval and the power of ten are held exactly as
// big integers, so every digit and every rounding decision is exact.
#include "keel/num/flt2dec/dragon.h"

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

// The next digit of mant / scale (which is below 10) using the precomputed multiples; mant
// keeps the remainder.
u8 next_digit(Big32x40& mant, const Big32x40& scale, const Big32x40& scale2, const Big32x40& scale4,
              const Big32x40& scale8) {
  u8 d = 0;
  if (mant >= scale8) { mant.sub(scale8); d += 8; }
  if (mant >= scale4) { mant.sub(scale4); d += 4; }
  if (mant >= scale2) { mant.sub(scale2); d += 2; }
  if (mant >= scale) { mant.sub(scale); d += 1; }
  return d;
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

}  // namespace

DigitsExp format_shortest(const Decoded& d, Slice<u8> buf) {
  if (d.mant == 0 || d.minus == 0 || d.plus == 0 || d.mant + d.plus < d.mant || buf.len < MAX_SIG_DIGITS)
    panicking::panic("assertion failed: dragon shortest preconditions");

  // Comparisons against the interval ends include them when the interval is closed.
  auto below = [&](const Big32x40& a, const Big32x40& b) { return d.inclusive ? a <= b : a < b; };

  i16 k = estimate_scaling_factor(d.mant + d.plus, d.exp);
  Big32x40 mant = Big32x40::from_u64(d.mant);
  Big32x40 minus = Big32x40::from_u64(d.minus);
  Big32x40 plus = Big32x40::from_u64(d.plus);
  Big32x40 scale = Big32x40::from_small(1);
  if (d.exp < 0) {
    scale.mul_pow2(usize(-d.exp));
  } else {
    mant.mul_pow2(usize(d.exp));
    minus.mul_pow2(usize(d.exp));
    plus.mul_pow2(usize(d.exp));
  }
  if (k >= 0) {
    mul_pow10(scale, usize(k));
  } else {
    mul_pow10(mant, usize(-k));
    mul_pow10(minus, usize(-k));
    mul_pow10(plus, usize(-k));
  }

  // Fix the estimate so that the upper end lies below 10^k; the loop then reads mant / scale
  // as the next digit.
  Big32x40 high = mant;
  high.add(plus);
  if (below(scale, high)) {
    ++k;
  } else {
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
  }

  Big32x40 scale2 = scale;
  scale2.mul_pow2(1);
  Big32x40 scale4 = scale;
  scale4.mul_pow2(2);
  Big32x40 scale8 = scale;
  scale8.mul_pow2(3);

  usize i = 0;
  bool down, up;
  for (;;) {
    buf[i++] = u8('0' + next_digit(mant, scale, scale2, scale4, scale8));
    // down: the digits so far are inside the interval; up: so is the next larger candidate.
    down = below(mant, minus);
    high = mant;
    high.add(plus);
    up = below(scale, high);
    if (down || up) break;
    if (i >= buf.len) panicking::panic("assertion failed: shortest digits fit the buffer");
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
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

DigitsExp format_exact(const Decoded& d, Slice<u8> buf, i16 limit) {
  if (d.mant == 0 || buf.len == 0) panicking::panic("assertion failed: dragon exact preconditions");

  i16 k = estimate_scaling_factor(d.mant, d.exp);
  Big32x40 mant = Big32x40::from_u64(d.mant);
  Big32x40 scale = Big32x40::from_small(1);
  if (d.exp < 0) scale.mul_pow2(usize(-d.exp));
  else mant.mul_pow2(usize(d.exp));
  if (k >= 0) mul_pow10(scale, usize(k));
  else mul_pow10(mant, usize(-k));

  // Fix the estimate so that the value lies below 10^k.
  if (mant >= scale) ++k;
  else mant.mul_small(10);

  // Below a tenth of a unit at the limit: rounds to nothing.
  if (k < limit) return DigitsExp{0, k};
  usize len = usize(i32(k) - i32(limit));
  if (len > buf.len) len = buf.len;

  if (len > 0) {
    Big32x40 scale2 = scale;
    scale2.mul_pow2(1);
    Big32x40 scale4 = scale;
    scale4.mul_pow2(2);
    Big32x40 scale8 = scale;
    scale8.mul_pow2(3);
    for (usize i = 0; i < len; ++i) {
      if (mant.is_zero()) {
        // Exact: the remaining digits are zeros and nothing is rounded.
        for (usize j = i; j < len; ++j) buf[j] = '0';
        return DigitsExp{len, k};
      }
      buf[i] = u8('0' + next_digit(mant, scale, scale2, scale4, scale8));
      mant.mul_small(10);
    }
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

}  // namespace keel::num::flt2dec::strategy::dragon
