// Float renderers (display, debug, lower and upper exponent forms of f32 and f64) and the
// writing and padding of pre-assembled number pieces.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/num/fmt.h"

namespace keel::fmt {

// Writes the sign and the pieces with the Formatter's width, fill and alignment (default
// Right); with ZeroPad the zeros go between the sign and the digits.
HESK_EXPORT Result pad_formatted_parts(Formatter& f, const ::keel::num::fmt::Formatted& formatted);
// Writes the sign and the pieces unpadded.
HESK_EXPORT Result write_formatted_parts(Sink sink, const ::keel::num::fmt::Formatted& formatted);

// Display: shortest round-trip digits, or exactly `precision` fraction digits.
HESK_EXPORT Result float_display_f64(double v, Formatter& f);
HESK_EXPORT Result float_display_f32(float v, Formatter& f);
// Debug: like display but with at least one fraction digit, and scientific notation for
// magnitudes below 1e-4 or from 1e16 on.
HESK_EXPORT Result float_debug_f64(double v, Formatter& f);
HESK_EXPORT Result float_debug_f32(float v, Formatter& f);
// Scientific notation ('e' / 'E'); a precision gives that many digits after the point.
HESK_EXPORT Result float_lower_exp_f64(double v, Formatter& f);
HESK_EXPORT Result float_lower_exp_f32(float v, Formatter& f);
HESK_EXPORT Result float_upper_exp_f64(double v, Formatter& f);
HESK_EXPORT Result float_upper_exp_f32(float v, Formatter& f);

// Whether the debug form of a value (already rounded to the type) uses scientific notation.
template <class T>
struct GeneralFormat {
  static constexpr bool already_rounded_value_should_use_exponential(T v) {
    T abs = v < 0 ? -v : v;
    // One combined test: for arbitrary data either half alone is unpredictable.
    return (int(abs != 0) & int(abs < T(1e-4))) | int(abs >= T(1e16));
  }
};

}  // namespace keel::fmt
