// The scientific form of integers (LowerExp / UpperExp): 1234 -> 1.234e3, with precision
// handled by rounding half to even.
#include "keel/fmt/num.h"
#include "keel/src/fmt/padding.h"

namespace keel::fmt::num {

namespace {

constexpr char ZEROES[64] = {
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
};

// The rendered number: sign, then mantissa digits, `zeros` added zeros, then the exponent.
// Padded like formatted float parts: width, fill and alignment around all of it, or with
// ZeroPad the sign first and zeros after it.
struct ExpParts {
  Str sign;
  Str mantissa;
  usize zeros;
  Str exponent;

  Result write_unpadded(Formatter& f) const {
    if (!sign.is_empty() && f.write_str(sign).is_err()) return ERR;
    return write_body(f);
  }
  Result write_body(Formatter& f) const {
    if (f.write_str(mantissa).is_err()) return ERR;
    for (usize left = zeros; left > 0;) {
      usize n = left < sizeof ZEROES ? left : sizeof ZEROES;
      if (f.write_str(Str(ZEROES, n)).is_err()) return ERR;
      left -= n;
    }
    return f.write_str(exponent);
  }
};

Result pad_exp_parts(Formatter& f, ExpParts parts) {
  if (!f.has_width()) return parts.write_unpadded(f);
  usize width = f.width_value();
  u32 old_fill = f.fill();
  Alignment old_align = f.align();
  if (f.zero_pad()) {
    if (!parts.sign.is_empty() && f.write_str(parts.sign).is_err()) return ERR;
    width = width > parts.sign.len ? width - parts.sign.len : 0;
    parts.sign = Str();
    f.set_fill('0');
    f.set_align(Alignment::Right);
  }
  usize len = parts.sign.len + parts.mantissa.len + parts.zeros + parts.exponent.len;
  if (width <= len) {
    if (parts.write_unpadded(f).is_err()) return ERR;
  } else {
    detail::PostPadding post;
    if (detail::padding(f, width - len, Alignment::Right, &post).is_err() || parts.write_unpadded(f).is_err() ||
        post.write(f).is_err())
      return ERR;
  }
  f.set_fill(old_fill);
  f.set_align(old_align);
  return OK;
}

template <class U>
usize decimal_digits(U n) {
  usize d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

template <class U>
Result exp_impl(U n, bool is_nonnegative, bool upper, Formatter& f) {
  usize exponent = 0;
  while (n >= 10 && n % 10 == 0) {
    n /= 10;
    ++exponent;
  }
  usize added = 0, removed = 0;
  if (f.has_precision()) {
    usize p = f.precision_value();
    usize k = decimal_digits(n) - 1;
    added = p > k ? p - k : 0;
    removed = k > p ? k - p : 0;
  }
  if (removed > 0) {
    for (usize i = 1; i < removed; ++i) n /= 10;
    U d = n % 10;
    n /= 10;
    exponent += removed;
    // Half to even; with more than one digit removed, a non-zero digit lies below the 5
    // (trailing zeros are gone), so an exact half can only come from one removed digit.
    if (d > 5 || (d == 5 && (removed > 1 || n % 2 != 0))) {
      usize before = decimal_digits(n);
      n += 1;
      if (decimal_digits(n) > before) {
        n /= 10;
        ++exponent;
      }
    }
  }
  usize dropped = exponent;

  char buf[40];
  usize curr = sizeof buf;
  while (n >= 100) {
    curr -= 2;
    __builtin_memcpy(buf + curr, DEC_DIGITS_LUT + 2 * usize(n % 100), 2);
    n /= 100;
    exponent += 2;
  }
  if (n >= 10) {
    buf[--curr] = char('0' + usize(n % 10));
    n /= 10;
    ++exponent;
  }
  if (added > 0 || exponent != dropped) buf[--curr] = '.';
  buf[--curr] = char('0' + usize(n));

  char exp_buf[3];
  exp_buf[0] = upper ? 'E' : 'e';
  usize exp_len;
  if (exponent < 10) {
    exp_buf[1] = char('0' + exponent);
    exp_len = 2;
  } else {
    __builtin_memcpy(exp_buf + 1, DEC_DIGITS_LUT + 2 * exponent, 2);
    exp_len = 3;
  }
  Str sign = !is_nonnegative ? Str("-") : f.plus_sign() ? Str("+") : Str();
  return pad_exp_parts(f, ExpParts{sign, Str(buf + curr, sizeof buf - curr), added, Str(exp_buf, exp_len)});
}

}  // namespace

Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f) { return exp_impl(n, is_nonnegative, upper, f); }
Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f) {
  return exp_impl(n, is_nonnegative, upper, f);
}

}  // namespace keel::fmt::num
