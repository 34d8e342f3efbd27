// Duration: the carrying constructor, conversion from float seconds and the Debug form.
#include "keel/time.h"

#include "keel/fmt/format.h"
#include "keel/panicking.h"

namespace keel::time {

// Whole seconds in `n` are carried into `s`, and the remainder keeps the stored nanoseconds below
// NANOS_PER_SEC: s = 1 with n = 2,500,000,000 gives 3 s and 500,000,000 ns. A sum that does not
// fit in u64 panics.
Duration Duration::new_carry(u64 s, u32 n) {
  u64 total;
  if (__builtin_add_overflow(s, u64(n / NANOS_PER_SEC), &total)) panicking::panic("overflow in Duration::new");
  return Duration(total, n % NANOS_PER_SEC);
}

void Duration::overflow_panic(Str msg, const panic::Location& loc) { panicking::panic(msg, loc); }

Result<Duration, TryFromFloatSecsError> Duration::try_from_secs_f64(double secs) {
  using E = TryFromFloatSecsError;
  u64 bits;
  __builtin_memcpy(&bits, &secs, 8);
  bool negative = bits >> 63;
  u32 biased_exp = u32(bits >> 52) & 0x7FF;
  u64 fraction = bits & ((u64(1) << 52) - 1);
  // An all-ones exponent means infinity or NaN. Only negative infinity has the sign set and a zero
  // fraction, so NaN of either sign reports OverflowOrNan.
  if (biased_exp == 0x7FF) return Err(E{fraction != 0 || !negative ? E::Kind::OverflowOrNan : E::Kind::Negative});
  // Tested before the sign so that -0.0 gives a zero Duration instead of the Negative error.
  if (secs == 0.0) return Ok(Duration());
  if (negative) return Err(E{E::Kind::Negative});
  // secs = mant * 2^exp exactly.
  u64 mant = biased_exp == 0 ? fraction : fraction | (u64(1) << 52);
  // 1075 is the exponent bias 1023 plus the 52 fraction bits. For 1.0, mant is 2^52 and exp is
  // -52. Subnormals share the scale of biased exponent 1.
  int exp = (biased_exp == 0 ? 1 : int(biased_exp)) - 1075;
  // From exponent 12 on, a normal value is at least 2^64 seconds.
  if (exp > 11) return Err(E{E::Kind::OverflowOrNan});
  // Nanoseconds = mant * 10^9 * 2^exp, rounded to nearest with ties to even. mant * 10^9 is
  // below 2^83; with exp >= 0 the seconds bound keeps the product below 2^94.
  u128 scaled = u128(mant) * NANOS_PER_SEC;
  u128 total;
  if (exp >= 0) {
    total = scaled << exp;
  } else {
    unsigned shift = unsigned(-exp);
    // With `scaled` below 2^83, a shift this large leaves far less than half a nanosecond. The
    // cut-off also keeps the shifts below the 128-bit width.
    if (shift >= 100) {
      total = 0;
    } else {
      total = scaled >> shift;
      u128 rem = scaled & ((u128(1) << shift) - 1);
      u128 half = u128(1) << (shift - 1);
      // 2^-10 s is 976562.5 ns, a tie that stays at the even 976562; 3 * 2^-10 s is 2929687.5 ns
      // and goes up to 2929688.
      if (rem > half || (rem == half && (total & 1))) ++total;
    }
  }
  u128 whole = total / NANOS_PER_SEC;
  if (whole > ~u64(0)) return Err(E{E::Kind::OverflowOrNan});
  return Ok(Duration(u64(whole), u32(total % NANOS_PER_SEC)));
}

Duration Duration::from_secs_f64(double secs, const panic::Location& loc) {
  Result<Duration, TryFromFloatSecsError> r = try_from_secs_f64(secs);
  if (r.is_err()) panicking::panic_fmt(fmt::format_args<"{}">(r.error()), loc);
  return r.value();
}

fmt::Result TryFromFloatSecsError::fmt_display(fmt::Formatter& f) const {
  return f.pad(kind == Kind::Negative ? Str("cannot convert float seconds to Duration: value is negative")
                                      : Str("cannot convert float seconds to Duration: value is either too big or NaN"));
}

fmt::Result TryFromFloatSecsError::fmt_debug(fmt::Formatter& f) const {
  struct KindName {
    Str name;
    fmt::Result fmt_debug(fmt::Formatter& g) const { return g.write_str(name); }
  } k{kind == Kind::Negative ? Str("Negative") : Str("OverflowOrNan")};
  return f.debug_struct("TryFromFloatSecsError").field("kind", k).finish();
}

namespace {

// The integer part of a value whose rounding carried past u64::MAX.
constexpr Str OVERFLOWED_INTEGER = "18446744073709551616";

usize decimal_digits(u64 n) {
  usize d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// Saturation stops a huge precision from wrapping to a small printed length, which would add
// padding that is not wanted.
usize add_saturating(usize a, usize b) {
  usize r;
  return __builtin_add_overflow(a, b, &r) ? ~usize(0) : r;
}

// `integer_part`.`fractional_part` (scaled so that its first digit is fractional_part /
// divisor), then the suffix; the precision rounds half up, the width pads (default left).
fmt::Result fmt_decimal(fmt::Formatter& f, u64 integer_part, u32 fractional_part, u32 divisor, Str prefix,
                        Str suffix, usize suffix_chars) {
  char buf[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
  usize pos = 0;
  usize limit = f.has_precision() ? f.precision_value() : 9;
  // Stops once the rest is zero, so trailing zeros are not produced. That test also guards the
  // division, since `divisor` reaches 0 after the ones digit.
  while (fractional_part > 0 && pos < limit && pos < sizeof buf) {
    buf[pos] = char('0' + fractional_part / divisor);
    fractional_part %= divisor;
    divisor /= 10;
    ++pos;
  }
  bool overflowed = false;
  // `divisor` is now the weight of the first dropped digit, so five of them are half a unit of the
  // last kept one. At precision 2, 1.996 s leaves 99 in `buf` and 6,000,000 over; the carry turns
  // both digits to 0 and gives 2.00. With no digits kept, the carry goes straight to the integer.
  if (fractional_part > 0 && u64(fractional_part) >= u64(divisor) * 5) {
    bool carry = true;
    for (usize i = pos; carry && i > 0; --i) {
      if (buf[i - 1] < '9') {
        ++buf[i - 1];
        carry = false;
      } else {
        buf[i - 1] = '0';
      }
    }
    if (carry) {
      if (integer_part == ~u64(0)) overflowed = true;
      else ++integer_part;
    }
  }
  // `buf` supplies at most nine digits; `frac_width` has the formatter add zeros for any precision
  // beyond that.
  usize end = f.has_precision() ? (f.precision_value() < 9 ? f.precision_value() : 9) : pos;
  usize frac_width = f.has_precision() ? f.precision_value() : pos;

  auto emit = [&](fmt::Formatter& g) -> fmt::Result {
    if (g.write_str(prefix).is_err()) return fmt::ERR;
    fmt::Result r = overflowed ? g.write_str(OVERFLOWED_INTEGER) : fmt::write_to<"{}">(g, integer_part);
    if (r.is_err()) return fmt::ERR;
    if (end > 0 && fmt::write_to<".{:0<1$}">(g, Str(buf, end), frac_width).is_err()) return fmt::ERR;
    return g.write_str(suffix);
  };

  if (!f.has_width()) return emit(f);
  // Width counts characters, not bytes: the suffix "µs" is two characters but three bytes in
  // UTF-8, hence the separate `suffix_chars`.
  usize printed = prefix.len + suffix_chars + (overflowed ? OVERFLOWED_INTEGER.len : decimal_digits(integer_part));
  if (end > 0) printed = add_saturating(printed, add_saturating(1, frac_width));
  if (f.width_value() <= printed) return emit(f);
  usize missing = f.width_value() - printed;
  usize before = 0, after = 0;
  switch (f.align()) {
    case fmt::Alignment::Right: before = missing; break;
    case fmt::Alignment::Center:
      before = missing / 2;
      after = missing - before;
      break;
    default: after = missing; break;
  }
  u32 fill = f.fill();
  for (usize i = 0; i < before; ++i)
    if (f.write_char(fill).is_err()) return fmt::ERR;
  if (emit(f).is_err()) return fmt::ERR;
  for (usize i = 0; i < after; ++i)
    if (f.write_char(fill).is_err()) return fmt::ERR;
  return fmt::OK;
}

}  // namespace

// Picks the largest unit with a nonzero integer part, so 1,500,000 ns prints as 1.5ms and zero as
// 0ns. The unit is fixed before rounding: 999,999,999 ns at precision 0 prints 1000ms.
fmt::Result Duration::fmt_debug(fmt::Formatter& f) const {
  Str prefix = f.plus_sign() ? Str("+") : Str();
  if (secs > 0) return fmt_decimal(f, secs, nanos, NANOS_PER_SEC / 10, prefix, "s", 1);
  if (nanos >= NANOS_PER_MILLI)
    return fmt_decimal(f, nanos / NANOS_PER_MILLI, nanos % NANOS_PER_MILLI, NANOS_PER_MILLI / 10, prefix, "ms", 2);
  if (nanos >= NANOS_PER_MICRO)
    return fmt_decimal(f, nanos / NANOS_PER_MICRO, nanos % NANOS_PER_MICRO, NANOS_PER_MICRO / 10, prefix, "µs", 2);
  return fmt_decimal(f, nanos, 0, 1, prefix, "ns", 2);
}

}  // namespace keel::time
