// Grisu digit generation: the value and its interval ends are scaled by a cached power of ten
// into a 64-bit fixed-point window, digits are cut from the integral and fractional parts, and
// a result is returned only when the accumulated error provably cannot change it.
#include "keel/num/flt2dec/grisu.h"

#include "keel/src/num/flt2dec/grisu_shortest.h"
#include "keel/src/num/flt2dec/strategy.h"
#include "keel/panicking.h"

namespace keel::num::flt2dec::strategy::grisu {

using decoder::Decoded;
using diy_float::Fp;

using namespace detail;

namespace {

// Rounds buf[..len] up by one unit of its last digit. Returns the digit to append when every
// digit was 9 (the digits become 1 followed by zeros): '0', or '1' for an empty prefix.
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

// Decides the rounding of buf[..len] given what lies below its last digit: `remainder` out of
// `ten_kappa`, known only within `ulp`.
bool possibly_round(Slice<u8> buf, usize len, i16 exp, i16 limit, u64 remainder, u64 ten_kappa, u64 ulp,
                    DigitsExp& out) {
  if (ulp >= ten_kappa || ten_kappa - ulp <= ulp) return false;
  // Safely below one half: keep the digits.
  if (ten_kappa - remainder > remainder && ten_kappa - 2 * remainder > 2 * ulp) {
    out = DigitsExp{len, exp};
    return true;
  }
  // Safely above one half: round up.
  if (remainder > ulp && ten_kappa - (remainder - ulp) < remainder - ulp) {
    if (u8 c = round_up(buf, len)) {
      ++exp;
      if (exp > limit && len < buf.len) buf[len++] = c;
    }
    out = DigitsExp{len, exp};
    return true;
  }
  return false;
}

bool exact_impl(const Decoded& d, Slice<u8> buf, i16 limit, DigitsExp& out) {
  if (d.mant == 0 || d.mant >= (u64(1) << 61) || buf.len == 0)
    panicking::panic("assertion failed: grisu exact preconditions");

  Fp v = Fp{d.mant, d.exp}.normalize();
  CachedPower c = cached_power(i16(ALPHA - v.e - 64), i16(GAMMA - v.e - 64));
  v = v.mul(c.fp);
  u32 e = u32(-v.e);
  u64 one = u64(1) << e;
  u32 vint = u32(v.f >> e);
  u64 vfrac = v.f & (one - 1);
  Pow10Below top = max_pow10_no_more_than(vint);
  i16 exp = i16(i32(top.kappa) + 1 - c.k);
  u64 err = 1;

  // The value is below a tenth of a unit at the limit: it rounds to nothing.
  if (exp < limit) {
    out = DigitsExp{0, exp};
    return true;
  }
  // No digit is kept; only whether it rounds up to one unit at the limit. Compared in tenths
  // so that a unit at the limit need not fit in 64 bits.
  if (exp == limit) return possibly_round(buf, 0, exp, limit, v.f / 10, u64(top.ten_kappa) << e, err, out);

  usize len = usize(i32(exp) - i32(limit));
  if (len > buf.len) len = buf.len;

  // The integral digits are written at once: up to the last one kept when the digits end
  // among them (one split there), else all of them.
  const usize int_digits = usize(top.kappa) + 1;
  if (len <= int_digits) {
    u32 rest_digits = u32(int_digits - len);
    u32 r;
    u32 q = div_pow10(vint, rest_digits, r);
    write_digits(buf.ptr, len, q);
    return possibly_round(buf, len, exp, limit, (u64(r) << e) + vfrac, u64(POW10[rest_digits]) << e, err, out);
  }
  write_digits(buf.ptr, int_digits, vint);
  usize i = int_digits;

  u64 frac = vfrac;
  for (;;) {
    frac *= 10;
    err *= 10;
    // Once the error reaches half a unit of the next digit nothing more can be decided.
    if (err >= (one >> 1)) return false;
    buf[i++] = u8('0' + (frac >> e));
    frac &= one - 1;
    if (i == len) return possibly_round(buf, len, exp, limit, frac, one, err, out);
  }
}

}  // namespace

Option<DigitsExp> format_shortest_opt(const Decoded& d, Slice<u8> buf) {
  DigitsExp r;
  if (flt2dec::detail::grisu_shortest(d, buf, r)) return r;
  return None;
}

Option<DigitsExp> format_exact_opt(const Decoded& d, Slice<u8> buf, i16 limit) {
  DigitsExp r;
  if (flt2dec::detail::grisu_exact(d, buf, limit, r)) return r;
  return None;
}

}  // namespace keel::num::flt2dec::strategy::grisu

namespace keel::num::flt2dec::detail {
bool grisu_shortest(const decoder::Decoded& d, Slice<u8> buf, DigitsExp& out) {
  return strategy::grisu::detail::shortest(d, buf, out);
}
bool grisu_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit, DigitsExp& out) {
  return strategy::grisu::exact_impl(d, buf, limit, out);
}
}  // namespace keel::num::flt2dec::detail
