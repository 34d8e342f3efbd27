// Float to decimal: strategy selection and the assembly of digits into output pieces.
#include "keel/num/flt2dec.h"

#include "keel/num/flt2dec/dragon.h"
#include "keel/num/flt2dec/grisu.h"
#include "keel/panicking.h"

namespace keel::num::flt2dec {

using decoder::Category;
using decoder::Decoded;
using decoder::SignedDecoded;
using fmt::Formatted;
using fmt::Part;

DigitsExp format_shortest(const Decoded& d, Slice<u8> buf) {
  Option<DigitsExp> r = strategy::grisu::format_shortest_opt(d, buf);
  if (HESK_LIKELY(r.is_some())) return *r;
  return strategy::dragon::format_shortest(d, buf);
}

DigitsExp format_exact(const Decoded& d, Slice<u8> buf, i16 limit) {
  Option<DigitsExp> r = strategy::grisu::format_exact_opt(d, buf, limit);
  if (HESK_LIKELY(r.is_some())) return *r;
  return strategy::dragon::format_exact(d, buf, limit);
}

usize estimate_max_buf_len(i16 exp) {
  // Fraction digits needed for a negative exponent: about 0.75 x -exp; integral digits for a
  // positive one: about 0.3125 x exp; 21 covers the digits of the mantissa itself.
  i32 c = exp < 0 ? -12 : 5;
  return 21 + (usize(c * i32(exp)) >> 4);
}

namespace {

void check_digits(Slice<const u8> buf) {
  if (buf.is_empty()) panicking::panic("assertion failed: !buf.is_empty()");
  if (buf[0] <= '0') panicking::panic("assertion failed: buf[0] > b'0'");
}

Str determine_sign(Sign sign, const SignedDecoded& v) {
  if (v.full.category == Category::Nan) return "";
  if (v.negative) return "-";
  return sign == Sign::MinusPlus ? Str("+") : Str("");
}

Formatted make(Str sign, Slice<Part> parts, usize n) { return Formatted{sign, Slice<const Part>(parts.ptr, n)}; }

// NaN and the infinities: the same texts in every form.
Formatted special(const SignedDecoded& v, Str sign, Slice<Part> parts) {
  if (v.full.category == Category::Nan) {
    parts[0] = Part::copy("NaN");
    return make("", parts, 1);
  }
  parts[0] = Part::copy("inf");
  return make(sign, parts, 1);
}

Formatted zero_decimal(Str sign, usize frac_digits, Slice<Part> parts) {
  if (frac_digits > 0) {
    parts[0] = Part::copy("0.");
    parts[1] = Part::zero(frac_digits);
    return make(sign, parts, 2);
  }
  parts[0] = Part::copy("0");
  return make(sign, parts, 1);
}

}  // namespace

Slice<const Part> digits_to_dec_str(Slice<const u8> buf, i16 exp, usize frac_digits, Slice<Part> parts) {
  check_digits(buf);
  if (parts.len < 4) panicking::panic("assertion failed: parts.len() >= 4");
  usize n = buf.len;
  if (exp <= 0) {
    // 0.00ddd: -exp zeros after the point.
    usize minus_exp = usize(-i32(exp));
    parts[0] = Part::copy("0.");
    parts[1] = Part::zero(minus_exp);
    parts[2] = Part::copy(buf.ptr, n);
    if (frac_digits > n + minus_exp) {
      parts[3] = Part::zero(frac_digits - (n + minus_exp));
      return parts.to(4);
    }
    return parts.to(3);
  }
  usize e = usize(exp);
  if (e < n) {
    // dd.ddd
    parts[0] = Part::copy(buf.ptr, e);
    parts[1] = Part::copy(".");
    parts[2] = Part::copy(buf.ptr + e, n - e);
    if (frac_digits > n - e) {
      parts[3] = Part::zero(frac_digits - (n - e));
      return parts.to(4);
    }
    return parts.to(3);
  }
  // ddd00 and, when fraction digits are wanted, ".000".
  parts[0] = Part::copy(buf.ptr, n);
  parts[1] = Part::zero(e - n);
  if (frac_digits > 0) {
    parts[2] = Part::copy(".");
    parts[3] = Part::zero(frac_digits);
    return parts.to(4);
  }
  return parts.to(2);
}

Slice<const Part> digits_to_exp_str(Slice<const u8> buf, i16 exp, usize min_ndigits, bool upper,
                                    Slice<Part> parts) {
  check_digits(buf);
  if (parts.len < 6) panicking::panic("assertion failed: parts.len() >= 6");
  usize n = 0;
  parts[n++] = Part::copy(buf.ptr, 1);
  if (buf.len > 1 || min_ndigits > 1) {
    parts[n++] = Part::copy(".");
    parts[n++] = Part::copy(buf.ptr + 1, buf.len - 1);
    if (min_ndigits > buf.len) parts[n++] = Part::zero(min_ndigits - buf.len);
  }
  i32 e = i32(exp) - 1;
  if (e < 0) {
    parts[n++] = Part::copy(upper ? Str("E-") : Str("e-"));
    parts[n++] = Part::number(u16(-e));
  } else {
    parts[n++] = Part::copy(upper ? Str("E") : Str("e"));
    parts[n++] = Part::number(u16(e));
  }
  return parts.to(n);
}

Formatted to_shortest_str(const SignedDecoded& v, Sign sign, usize frac_digits, Slice<u8> buf,
                          Slice<Part> parts) {
  if (parts.len < 4) panicking::panic("assertion failed: parts.len() >= 4");
  if (buf.len < MAX_SIG_DIGITS) panicking::panic("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  Str s = determine_sign(sign, v);
  switch (v.full.category) {
    case Category::Nan:
    case Category::Infinite: return special(v, s, parts);
    case Category::Zero: return zero_decimal(s, frac_digits, parts);
    case Category::Finite: break;
  }
  DigitsExp r = format_shortest(v.full.finite, buf);
  Slice<const Part> p = digits_to_dec_str(Slice<const u8>(buf.ptr, r.len), r.exp, frac_digits, parts);
  return Formatted{s, p};
}

Formatted to_shortest_exp_str(const SignedDecoded& v, Sign sign, bool upper, Slice<u8> buf, Slice<Part> parts) {
  if (parts.len < 6) panicking::panic("assertion failed: parts.len() >= 6");
  if (buf.len < MAX_SIG_DIGITS) panicking::panic("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  Str s = determine_sign(sign, v);
  switch (v.full.category) {
    case Category::Nan:
    case Category::Infinite: return special(v, s, parts);
    case Category::Zero:
      parts[0] = Part::copy(upper ? Str("0E0") : Str("0e0"));
      return make(s, parts, 1);
    case Category::Finite: break;
  }
  DigitsExp r = format_shortest(v.full.finite, buf);
  Slice<const Part> p = digits_to_exp_str(Slice<const u8>(buf.ptr, r.len), r.exp, 0, upper, parts);
  return Formatted{s, p};
}

Formatted to_exact_exp_str(const SignedDecoded& v, Sign sign, usize ndigits, bool upper, Slice<u8> buf,
                           Slice<Part> parts) {
  if (parts.len < 6) panicking::panic("assertion failed: parts.len() >= 6");
  if (ndigits == 0) panicking::panic("assertion failed: ndigits > 0");
  Str s = determine_sign(sign, v);
  switch (v.full.category) {
    case Category::Nan:
    case Category::Infinite: return special(v, s, parts);
    case Category::Zero:
      if (ndigits > 1) {
        parts[0] = Part::copy("0.");
        parts[1] = Part::zero(ndigits - 1);
        parts[2] = Part::copy(upper ? Str("E0") : Str("e0"));
        return make(s, parts, 3);
      }
      parts[0] = Part::copy(upper ? Str("0E0") : Str("0e0"));
      return make(s, parts, 1);
    case Category::Finite: break;
  }
  usize maxlen = estimate_max_buf_len(v.full.finite.exp);
  if (buf.len < ndigits && buf.len < maxlen)
    panicking::panic("assertion failed: buf.len() >= ndigits || buf.len() >= maxlen");
  usize trunc = ndigits < maxlen ? ndigits : maxlen;
  DigitsExp r = format_exact(v.full.finite, buf.to(trunc), INT16_MIN);
  Slice<const Part> p = digits_to_exp_str(Slice<const u8>(buf.ptr, r.len), r.exp, ndigits, upper, parts);
  return Formatted{s, p};
}

Formatted to_exact_fixed_str(const SignedDecoded& v, Sign sign, usize frac_digits, Slice<u8> buf,
                             Slice<Part> parts) {
  if (parts.len < 4) panicking::panic("assertion failed: parts.len() >= 4");
  Str s = determine_sign(sign, v);
  switch (v.full.category) {
    case Category::Nan:
    case Category::Infinite: return special(v, s, parts);
    case Category::Zero: return zero_decimal(s, frac_digits, parts);
    case Category::Finite: break;
  }
  usize maxlen = estimate_max_buf_len(v.full.finite.exp);
  if (buf.len < maxlen) panicking::panic("assertion failed: buf.len() >= maxlen");
  // Positions below 10^-32768 cannot matter: no float has digits that far down.
  i16 limit = frac_digits < 0x8000 ? i16(-i32(frac_digits)) : INT16_MIN;
  DigitsExp r = format_exact(v.full.finite, buf.to(maxlen), limit);
  if (r.exp <= limit) return zero_decimal(s, frac_digits, parts);
  Slice<const Part> p = digits_to_dec_str(Slice<const u8>(buf.ptr, r.len), r.exp, frac_digits, parts);
  return Formatted{s, p};
}

}  // namespace keel::num::flt2dec
