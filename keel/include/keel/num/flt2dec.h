// Float to decimal: digit generation (Grisu with the Dragon fallback) and the assembly of the
// digits into output pieces for the display, debug and exponent forms.
#pragma once

#include "keel/num/flt2dec/decoder.h"
#include "keel/num/flt2dec/digits.h"
#include "keel/num/fmt.h"
#include "keel/slice.h"

namespace keel::num::flt2dec {

// Which sign texts a value gets: Minus writes "-" for negative values (zero included),
// MinusPlus also "+" for non-negative ones. NaN never has a sign.
enum class Sign : u8 { Minus, MinusPlus };

// Shortest digits closest to the value within its rounding interval (buffer >= MAX_SIG_DIGITS).
HESK_EXPORT DigitsExp format_shortest(const decoder::Decoded& d, Slice<u8> buf);
// Digits correctly rounded (half to even) to the buffer length or to decimal position `limit`.
HESK_EXPORT DigitsExp format_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

// An upper bound of the digits format_exact can produce for a binary exponent.
HESK_EXPORT usize estimate_max_buf_len(i16 exp);

// Decimal notation of 0.buf x 10^exp with at least frac_digits fraction digits (parts >= 4).
HESK_EXPORT Slice<const fmt::Part> digits_to_dec_str(Slice<const u8> buf, i16 exp, usize frac_digits,
                                                     Slice<fmt::Part> parts);
// Scientific notation d.ddd e(exp-1) with at least min_ndigits significant digits (parts >= 6).
HESK_EXPORT Slice<const fmt::Part> digits_to_exp_str(Slice<const u8> buf, i16 exp, usize min_ndigits,
                                                     bool upper, Slice<fmt::Part> parts);

// The renderings of a decoded value; `buf` and `parts` are the caller's stack space.
HESK_EXPORT fmt::Formatted to_shortest_str(const decoder::SignedDecoded& v, Sign sign, usize frac_digits,
                                           Slice<u8> buf, Slice<fmt::Part> parts);
HESK_EXPORT fmt::Formatted to_shortest_exp_str(const decoder::SignedDecoded& v, Sign sign, bool upper,
                                               Slice<u8> buf, Slice<fmt::Part> parts);
HESK_EXPORT fmt::Formatted to_exact_exp_str(const decoder::SignedDecoded& v, Sign sign, usize ndigits,
                                            bool upper, Slice<u8> buf, Slice<fmt::Part> parts);
HESK_EXPORT fmt::Formatted to_exact_fixed_str(const decoder::SignedDecoded& v, Sign sign, usize frac_digits,
                                              Slice<u8> buf, Slice<fmt::Part> parts);

}  // namespace keel::num::flt2dec
