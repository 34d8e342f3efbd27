// Exact digit generation with big integers (after Steele and White's Dragon4); never declines.
#pragma once

#include "keel/num/bignum.h"
#include "keel/num/flt2dec/decoder.h"
#include "keel/num/flt2dec/digits.h"
#include "keel/slice.h"

namespace keel::num::flt2dec::strategy::dragon {

// An estimate k of the decimal exponent of mant x 2^exp: 10^(k-1) <= value < 10^(k+1).
HESK_EXPORT i16 estimate_scaling_factor(u64 mant, i16 exp);
// x *= 10^n.
HESK_EXPORT bignum::Big32x40& mul_pow10(bignum::Big32x40& x, usize n);

HESK_EXPORT DigitsExp format_shortest(const decoder::Decoded& d, Slice<u8> buf);
HESK_EXPORT DigitsExp format_exact(const decoder::Decoded& d, Slice<u8> buf, i16 limit);

}  // namespace keel::num::flt2dec::strategy::dragon
