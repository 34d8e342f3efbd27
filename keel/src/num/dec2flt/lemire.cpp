// Eisel-Lemire: multiplies the normalised decimal mantissa by a 128-bit approximation of
// 5^q, takes the binary exponent from q, and rounds; reports failure (a negative exponent)
// when the truncated product could fall on either side of a rounding boundary.
#include "keel/num/dec2flt/lemire.h"

#include "keel/src/num/dec2flt/lemire_impl.h"

namespace keel::num::dec2flt::lemire {

template <class F>
BiasedFp compute_float(i64 q, u64 w) {
  return detail::lemire::compute_float<F>(q, w);
}

template BiasedFp compute_float<float>(i64, u64);
template BiasedFp compute_float<double>(i64, u64);

}  // namespace keel::num::dec2flt::lemire
