// The scientific form of integers (LowerExp / UpperExp): 1234 -> 1.234e3, with precision
// handled by rounding half to even.
#include "keel/fmt/float.h"
#include "keel/fmt/num.h"
#include "keel/num/fmt.h"

namespace keel::fmt::num {

namespace {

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
  using keel::num::fmt::Part;
  Str sign = !is_nonnegative ? Str("-") : f.plus_sign() ? Str("+") : Str();
  const Part parts[3] = {Part::copy(Str(buf + curr, sizeof buf - curr)), Part::zero(added),
                         Part::copy(Str(exp_buf, exp_len))};
  return pad_formatted_parts(f, keel::num::fmt::Formatted{sign, Slice<const Part>(parts, 3)});
}

}  // namespace

Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f) { return exp_impl(n, is_nonnegative, upper, f); }
Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f) {
  return exp_impl(n, is_nonnegative, upper, f);
}

}  // namespace keel::fmt::num
