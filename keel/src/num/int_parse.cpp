// The integer parsing instances held by the library and the radix check failure.
#include "keel/num/int_parse.h"

#include "keel/fmt/num_fn.h"
#include "keel/panicking.h"

namespace keel::num {

namespace detail {
// Holds the panic for a radix outside 2 to 36 and one out-of-line decimal parser for each non-zero
// integer type, plus a hexadecimal one for u64. The parsers only pick a type and a radix for
// from_str_radix, which does the work.
void from_str_radix_panic(u32 radix, const panic::Location& loc) {
  static constexpr Str PIECES[1] = {"from_str_radix_int: must lie in the range `[2, 36]` - found "};
  // display_usize works on the address of a usize, so the narrower radix is widened into a local
  // that outlives the call.
  usize value = radix;
  keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&value, keel::fmt::num::display_usize)};
  keel::fmt::Arguments a{PIECES, 1, args, 1, nullptr, 0};
  panicking::panic_fmt(a, loc);
}
}  // namespace detail

// Radix 10 is fixed here and lies within the accepted range.
#define HESK_NONZERO_FROM_STR(name, T) \
  Result<NonZero<T>, ParseIntError> name(Str s) { return from_str_radix<NonZero<T>>(s, 10); }
HESK_NONZERO_FROM_STR(nonzero_u8_from_str, u8)
HESK_NONZERO_FROM_STR(nonzero_u16_from_str, u16)
HESK_NONZERO_FROM_STR(nonzero_u32_from_str, u32)
HESK_NONZERO_FROM_STR(nonzero_u64_from_str, u64)
HESK_NONZERO_FROM_STR(nonzero_u128_from_str, u128)
HESK_NONZERO_FROM_STR(nonzero_usize_from_str, usize)
HESK_NONZERO_FROM_STR(nonzero_i8_from_str, i8)
HESK_NONZERO_FROM_STR(nonzero_i16_from_str, i16)
HESK_NONZERO_FROM_STR(nonzero_i32_from_str, i32)
HESK_NONZERO_FROM_STR(nonzero_i64_from_str, i64)
HESK_NONZERO_FROM_STR(nonzero_i128_from_str, i128)
HESK_NONZERO_FROM_STR(nonzero_isize_from_str, isize)
#undef HESK_NONZERO_FROM_STR

Result<u64, ParseIntError> u64_from_str_radix_16(Str s) { return from_str_radix<u64>(s, 16); }

}  // namespace keel::num
