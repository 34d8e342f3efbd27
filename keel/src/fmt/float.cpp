// Display, debug and exponent forms of f32 and f64 on top of the flt2dec digit generators.

// The texts are a few bytes long: keep the short copy and fill loops as loops rather than calls
// of the C library's routines, whose wide loads would also wait for the digits' narrow stores.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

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

using flt2dec::detail::TEXT_OFFSET;

// Writes the digits (generated at text + TEXT_OFFSET) as pieces, or, without a width (so
// without padding), directly as text in one write when it is short: the same bytes either way.
template <class Direct, class Pieces>
Result emit(Formatter& f, Direct direct, Pieces pieces) {
  if (!f.has_width()) {
    char* start;
    if (usize n = direct(start)) return f.write_str(Str(start, n));
  }
  Part parts[6];
  return detail::pad_parts(f, pieces(Slice<Part>(parts, 6)));
}

template <class T>
Result float_to_decimal_common_exact(Formatter& f, T v, Sign sign, usize precision) {
  char text[TEXT_OFFSET + EXACT_BUF];
  u8* buf = reinterpret_cast<u8*>(text + TEXT_OFFSET);
  SignedDecoded sd = flt2dec::decoder::decode(v);
  if (sd.full.category != Category::Finite) {
    Part parts[4];
    return detail::pad_parts(f, flt2dec::detail::to_exact_fixed_str(sd, sign, precision, Slice<u8>(buf, EXACT_BUF),
                                                                     parts));
  }
  const auto& d = sd.full.finite;
  Str s = flt2dec::detail::determine_sign(sign, sd);
  usize maxlen = flt2dec::detail::max_buf_len(d.exp);
  i16 limit = precision < 0x8000 ? i16(-i32(precision)) : INT16_MIN;
  flt2dec::DigitsExp r = flt2dec::detail::exact(d, Slice<u8>(buf, maxlen), limit);
  if (r.exp <= limit) {
    Part parts[4];
    return detail::pad_parts(f, flt2dec::detail::zero_decimal(s, precision, parts));
  }
  return emit(
      f,
      [&](char*& start) {
        return flt2dec::detail::dec_text_in_place(text, r.len, r.exp, precision, s, DIRECT_TEXT, start);
      },
      [&](Slice<Part> parts) {
        return Formatted{s, flt2dec::detail::digits_to_dec_str(Slice<const u8>(buf, r.len), r.exp, precision, parts)};
      });
}

template <class T>
Result float_to_decimal_common_shortest(Formatter& f, T v, Sign sign, usize min_precision) {
  char text[TEXT_OFFSET + DIRECT_TEXT];
  u8* buf = reinterpret_cast<u8*>(text + TEXT_OFFSET);
  SignedDecoded sd = flt2dec::decoder::decode(v);
  if (sd.full.category != Category::Finite) {
    Part parts[4];
    return detail::pad_parts(
        f, flt2dec::detail::to_shortest_str(sd, sign, min_precision, Slice<u8>(buf, flt2dec::MAX_SIG_DIGITS), parts));
  }
  Str s = flt2dec::detail::determine_sign(sign, sd);
  flt2dec::DigitsExp r = flt2dec::detail::shortest_inline(sd.full.finite, Slice<u8>(buf, flt2dec::MAX_SIG_DIGITS));
  return emit(
      f,
      [&](char*& start) {
        return flt2dec::detail::dec_text_in_place(text, r.len, r.exp, min_precision, s, DIRECT_TEXT, start);
      },
      [&](Slice<Part> parts) {
        return Formatted{s,
                         flt2dec::detail::digits_to_dec_str(Slice<const u8>(buf, r.len), r.exp, min_precision, parts)};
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
  char text[TEXT_OFFSET + DIRECT_TEXT];
  u8* buf = reinterpret_cast<u8*>(text + TEXT_OFFSET);
  SignedDecoded sd = flt2dec::decoder::decode(v);
  if (sd.full.category != Category::Finite) {
    Part parts[6];
    return detail::pad_parts(
        f, flt2dec::detail::to_shortest_exp_str(sd, sign, upper, Slice<u8>(buf, flt2dec::MAX_SIG_DIGITS), parts));
  }
  Str s = flt2dec::detail::determine_sign(sign, sd);
  flt2dec::DigitsExp r = flt2dec::detail::shortest_inline(sd.full.finite, Slice<u8>(buf, flt2dec::MAX_SIG_DIGITS));
  return emit(
      f,
      [&](char*& start) {
        return flt2dec::detail::exp_text_in_place(text, r.len, r.exp, 0, upper, s, DIRECT_TEXT, start);
      },
      [&](Slice<Part> parts) {
        return Formatted{s, flt2dec::detail::digits_to_exp_str(Slice<const u8>(buf, r.len), r.exp, 0, upper, parts)};
      });
}

// GeneralFormat's predicate on the bits: the magnitudes of non-negative floats order like
// their bit patterns, so each half is one unsigned range test ([1, 1e-4) and [1e16, inf];
// NaN lies above inf and so takes neither, as it compares false in the float form).
template <class T>
constexpr bool uses_exponential(T v) {
  using Bits = typename flt2dec::decoder::FloatBits<T>::Bits;
  constexpr Bits MAGNITUDE = Bits(~Bits(0)) >> 1;
  constexpr Bits SMALL = std::bit_cast<Bits>(T(1e-4));
  constexpr Bits LARGE = std::bit_cast<Bits>(T(1e16));
  constexpr Bits INF = std::bit_cast<Bits>(T(__builtin_huge_val()));
  Bits a = std::bit_cast<Bits>(v) & MAGNITUDE;
  return (Bits(a - 1) < Bits(SMALL - 1)) | (Bits(a - LARGE) <= Bits(INF - LARGE));
}

template <class T>
constexpr bool same_as_general_format(T v) {
  return uses_exponential(v) == GeneralFormat<T>::already_rounded_value_should_use_exponential(v);
}
static_assert(same_as_general_format(0.0) && same_as_general_format(-0.0) && same_as_general_format(5e-324) &&
              same_as_general_format(0x1.a36e2eb1c432cp-14) && same_as_general_format(1e-4) &&
              same_as_general_format(-1e-5) && same_as_general_format(9999999999999998.0) &&
              same_as_general_format(1e16) && same_as_general_format(-__builtin_huge_val()) &&
              same_as_general_format(__builtin_nan("")) && same_as_general_format(-__builtin_nan("")));
static_assert(same_as_general_format(0.0f) && same_as_general_format(1e-45f) && same_as_general_format(9.999999e-5f) &&
              same_as_general_format(1e-4f) && same_as_general_format(9.999999e15f) && same_as_general_format(1e16f) &&
              same_as_general_format(__builtin_huge_valf()) && same_as_general_format(__builtin_nanf("")));

// The debug form without a precision: scientific for very large and very small magnitudes,
// else decimal with at least one fraction digit.
template <class T>
Result float_to_general_debug(Formatter& f, T v, Sign sign) {
  if (uses_exponential(v)) return float_to_exponential_common_shortest(f, v, sign, false);
  return float_to_decimal_common_shortest(f, v, sign, 1);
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
  return float_to_general_debug(f, v, sign);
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
