// Display, debug and exponent forms of f32 and f64 on top of the flt2dec digit generators.
#include "keel/fmt/float.h"

#include "keel/src/fmt/float_parts.h"
#include "keel/src/num/flt2dec/assembly.h"

namespace keel::fmt {

using num::flt2dec::Sign;
using ::keel::num::fmt::Formatted;
using ::keel::num::fmt::Part;
namespace flt2dec = num::flt2dec;

namespace {

// Room for the exact digits of any f64 at any precision.
constexpr usize EXACT_BUF = 1024;
// Unpadded texts up to this length are written straight from the digits, in one write.
constexpr usize DIRECT_TEXT = 64;

using flt2dec::decoder::Category;
using flt2dec::decoder::SignedDecoded;

Sign sign_of(const Formatter& f) { return f.plus_sign() ? Sign::MinusPlus : Sign::Minus; }

// Writes the digits of a finite value as pieces, or, without a width (so without padding),
// directly as text in one write when it is short: the same bytes either way.
template <class Direct, class Pieces>
Result emit(Formatter& f, Direct direct, Pieces pieces) {
  if (!f.has_width()) {
    char text[DIRECT_TEXT];
    if (usize n = direct(text)) return f.write_str(Str(text, n));
  }
  Part parts[6];
  return detail::pad_parts(f, pieces(Slice<Part>(parts, 6)));
}

template <class T>
Result float_to_decimal_common_exact(Formatter& f, T v, Sign sign, usize precision) {
  u8 buf[EXACT_BUF];
  SignedDecoded sd = flt2dec::decoder::decode(v);
  if (sd.full.category != Category::Finite) {
    Part parts[4];
    return detail::pad_parts(f, flt2dec::detail::to_exact_fixed_str(sd, sign, precision, buf, parts));
  }
  const auto& d = sd.full.finite;
  Str s = flt2dec::detail::determine_sign(sign, sd);
  usize maxlen = flt2dec::detail::max_buf_len(d.exp);
  i16 limit = precision < 0x8000 ? i16(-i32(precision)) : INT16_MIN;
  flt2dec::DigitsExp r = flt2dec::detail::exact(d, Slice<u8>(buf, maxlen), limit);
  Slice<const u8> digits(buf, r.len);
  if (r.exp <= limit) {
    Part parts[4];
    return detail::pad_parts(f, flt2dec::detail::zero_decimal(s, precision, parts));
  }
  return emit(
      f, [&](char* text) { return flt2dec::detail::dec_text(s, digits, r.exp, precision, text, DIRECT_TEXT); },
      [&](Slice<Part> parts) {
        return Formatted{s, flt2dec::detail::digits_to_dec_str(digits, r.exp, precision, parts)};
      });
}

template <class T>
Result float_to_decimal_common_shortest(Formatter& f, T v, Sign sign, usize min_precision) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  SignedDecoded sd = flt2dec::decoder::decode(v);
  if (sd.full.category != Category::Finite) {
    Part parts[4];
    return detail::pad_parts(f, flt2dec::detail::to_shortest_str(sd, sign, min_precision, buf, parts));
  }
  Str s = flt2dec::detail::determine_sign(sign, sd);
  flt2dec::DigitsExp r = flt2dec::detail::shortest(sd.full.finite, buf);
  Slice<const u8> digits(buf, r.len);
  return emit(
      f, [&](char* text) { return flt2dec::detail::dec_text(s, digits, r.exp, min_precision, text, DIRECT_TEXT); },
      [&](Slice<Part> parts) {
        return Formatted{s, flt2dec::detail::digits_to_dec_str(digits, r.exp, min_precision, parts)};
      });
}

template <class T>
Result float_to_exponential_common_exact(Formatter& f, T v, Sign sign, usize precision, bool upper) {
  u8 buf[EXACT_BUF];
  Part parts[6];
  usize ndigits = precision + 1 == 0 ? precision : precision + 1;
  Formatted r = flt2dec::detail::to_exact_exp_str(flt2dec::decoder::decode(v), sign, ndigits, upper, buf, parts);
  return detail::pad_parts(f, r);
}

template <class T>
Result float_to_exponential_common_shortest(Formatter& f, T v, Sign sign, bool upper) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  SignedDecoded sd = flt2dec::decoder::decode(v);
  if (sd.full.category != Category::Finite) {
    Part parts[6];
    return detail::pad_parts(f, flt2dec::detail::to_shortest_exp_str(sd, sign, upper, buf, parts));
  }
  Str s = flt2dec::detail::determine_sign(sign, sd);
  flt2dec::DigitsExp r = flt2dec::detail::shortest(sd.full.finite, buf);
  Slice<const u8> digits(buf, r.len);
  return emit(
      f, [&](char* text) { return flt2dec::detail::exp_text(s, digits, r.exp, 0, upper, text, DIRECT_TEXT); },
      [&](Slice<Part> parts) {
        return Formatted{s, flt2dec::detail::digits_to_exp_str(digits, r.exp, 0, upper, parts)};
      });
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
