// Eisel-Lemire: the binary float nearest w x 10^q from a 128-bit product with 5^q.
#pragma once

#include "keel/num/dec2flt/common.h"

namespace keel::num::dec2flt::lemire {

// The correctly rounded result, or a negative exponent when the product cannot decide it.
template <class F>
HESK_EXPORT BiasedFp compute_float(i64 q, u64 w);

extern template BiasedFp compute_float<float>(i64, u64);
extern template BiasedFp compute_float<double>(i64, u64);

}  // namespace keel::num::dec2flt::lemire
