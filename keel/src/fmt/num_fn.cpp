// Decimal display of machine words through pad_integral.
#include "keel/fmt/num_fn.h"

namespace keel::fmt::num {

namespace {
Result display_u64(u64 n, bool nonneg, Formatter* f) {
  // The largest u64, 18446744073709551615, has exactly 20 digits; the do-while lets 0 still
  // produce one.
  char buf[20];
  usize pos = sizeof buf;
  do {
    buf[--pos] = char('0' + n % 10);
    n /= 10;
  } while (n);
  return f->pad_integral(nonneg, "", Str(buf + pos, sizeof buf - pos));
}
}  // namespace

Result display_usize(const void* value, Formatter* f) { return display_u64(*static_cast<const u64*>(value), true, f); }

Result display_isize(const void* value, Formatter* f) {
  i64 v = *static_cast<const i64*>(value);
  // Negating in unsigned arithmetic keeps the minimum i64 defined: its magnitude 2^63 fits u64 but
  // not i64.
  return display_u64(v < 0 ? u64(0) - u64(v) : u64(v), v >= 0, f);
}

}  // namespace keel::fmt::num
