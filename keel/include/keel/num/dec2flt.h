// Decimal text to f32 / f64, correctly rounded, and its error type.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/result.h"
#include "keel/str/str.h"

namespace keel::num::dec2flt {

// One byte: 0 empty input, 1 invalid input.
struct ParseFloatError {
  enum class Kind : u8 { Empty = 0, Invalid = 1 };
  Kind kind;

  constexpr bool operator==(const ParseFloatError&) const = default;
  // "cannot parse float from empty string" / "invalid float literal".
  HESK_EXPORT Str description() const;
  // The description through the Formatter's pad.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // ParseFloatError { kind: Empty } / ParseFloatError { kind: Invalid }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};
static_assert(sizeof(ParseFloatError) == 1);

// [+|-] then a decimal number, or 'inf' / 'infinity' / 'nan' in any case.
HESK_EXPORT keel::Result<double, ParseFloatError> dec2flt_f64(Str s);
HESK_EXPORT keel::Result<float, ParseFloatError> dec2flt_f32(Str s);

}  // namespace keel::num::dec2flt
