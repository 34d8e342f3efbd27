// Display, debug and exponent forms of f32 and f64 on top of the flt2dec digit generators.
#include "keel/fmt/float.h"

#include "keel/num/flt2dec.h"

namespace keel::fmt {

using num::flt2dec::Sign;
using ::keel::num::fmt::Formatted;
using ::keel::num::fmt::Part;
namespace flt2dec = num::flt2dec;

namespace {

// Room for the exact digits of any f64 at any precision.
constexpr usize EXACT_BUF = 1024;

Sign sign_of(const Formatter& f) { return f.plus_sign() ? Sign::MinusPlus : Sign::Minus; }

template <class T>
Result float_to_decimal_common_exact(Formatter& f, T v, Sign sign, usize precision) {
  u8 buf[EXACT_BUF];
  Part parts[4];
  Formatted r = flt2dec::to_exact_fixed_str(flt2dec::decoder::decode(v), sign, precision, buf, parts);
  return pad_formatted_parts(f, r);
}

template <class T>
Result float_to_decimal_common_shortest(Formatter& f, T v, Sign sign, usize min_precision) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[4];
  Formatted r = flt2dec::to_shortest_str(flt2dec::decoder::decode(v), sign, min_precision, buf, parts);
  return pad_formatted_parts(f, r);
}

template <class T>
Result float_to_exponential_common_exact(Formatter& f, T v, Sign sign, usize precision, bool upper) {
  u8 buf[EXACT_BUF];
  Part parts[6];
  usize ndigits = precision + 1 == 0 ? precision : precision + 1;
  Formatted r = flt2dec::to_exact_exp_str(flt2dec::decoder::decode(v), sign, ndigits, upper, buf, parts);
  return pad_formatted_parts(f, r);
}

template <class T>
Result float_to_exponential_common_shortest(Formatter& f, T v, Sign sign, bool upper) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  Part parts[6];
  Formatted r = flt2dec::to_shortest_exp_str(flt2dec::decoder::decode(v), sign, upper, buf, parts);
  return pad_formatted_parts(f, r);
}

template <class T>
Result display(T v, Formatter& f) {
  Sign sign = sign_of(f);
  if (f.has_precision()) return float_to_decimal_common_exact(f, v, sign, f.precision_value());
  return float_to_decimal_common_shortest(f, v, sign, 0);
}

template <class T>
Result debug(T v, Formatter& f) {
  Sign sign = sign_of(f);
  if (f.has_precision()) return float_to_decimal_common_exact(f, v, sign, f.precision_value());
  if (GeneralFormat<T>::already_rounded_value_should_use_exponential(v))
    return float_to_exponential_common_shortest(f, v, sign, false);
  return float_to_decimal_common_shortest(f, v, sign, 1);
}

template <class T>
Result exponent(T v, Formatter& f, bool upper) {
  Sign sign = sign_of(f);
  if (f.has_precision()) return float_to_exponential_common_exact(f, v, sign, f.precision_value(), upper);
  return float_to_exponential_common_shortest(f, v, sign, upper);
}

}  // namespace

Result float_display_f64(double v, Formatter& f) { return display(v, f); }
Result float_display_f32(float v, Formatter& f) { return display(v, f); }
Result float_debug_f64(double v, Formatter& f) { return debug(v, f); }
Result float_debug_f32(float v, Formatter& f) { return debug(v, f); }
Result float_lower_exp_f64(double v, Formatter& f) { return exponent(v, f, false); }
Result float_lower_exp_f32(float v, Formatter& f) { return exponent(v, f, false); }
Result float_upper_exp_f64(double v, Formatter& f) { return exponent(v, f, true); }
Result float_upper_exp_f32(float v, Formatter& f) { return exponent(v, f, true); }

}  // namespace keel::fmt
