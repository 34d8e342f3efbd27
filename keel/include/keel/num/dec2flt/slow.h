// The conversion fallback over the big decimal: exact for any number of digits.
#pragma once

#include "keel/num/dec2flt/common.h"
#include "keel/slice.h"

namespace keel::num::dec2flt::slow {

template <class F>
HESK_EXPORT BiasedFp parse_long_mantissa(Slice<const u8> s);

extern template BiasedFp parse_long_mantissa<float>(Slice<const u8>);
extern template BiasedFp parse_long_mantissa<double>(Slice<const u8>);

}  // namespace keel::num::dec2flt::slow
