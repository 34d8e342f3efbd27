// The generic front end of number parsing: keel::num::parse<T>(text) for every integer type,
// every non-zero integer type, f32 and f64.
#pragma once

#include "keel/num/dec2flt.h"
#include "keel/num/int_parse.h"

namespace keel::num {

template <class T>
struct FromStr;

template <class T>
  requires detail::is_int_v<T>
struct FromStr<T> {
  using Err = ParseIntError;
  static constexpr Result<T, Err> from_str(Str s) { return from_str_radix<T>(s, 10); }
};

template <class T>
struct FromStr<NonZero<T>> {
  using Err = ParseIntError;
  static constexpr Result<NonZero<T>, Err> from_str(Str s) { return from_str_radix<NonZero<T>>(s, 10); }
};

template <>
struct FromStr<double> {
  using Err = dec2flt::ParseFloatError;
  static Result<double, Err> from_str(Str s) { return dec2flt::dec2flt_f64(s); }
};

template <>
struct FromStr<float> {
  using Err = dec2flt::ParseFloatError;
  static Result<float, Err> from_str(Str s) { return dec2flt::dec2flt_f32(s); }
};

// Parses the whole text as a T.
template <class T>
constexpr Result<T, typename FromStr<T>::Err> parse(Str s) {
  return FromStr<T>::from_str(s);
}

}  // namespace keel::num
