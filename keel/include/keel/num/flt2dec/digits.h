// The result shape shared by the decimal digit generators.
#pragma once

#include "keel/base.h"

namespace keel::num::flt2dec {

// The most significant digits a shortest round-trip representation of an f64 needs.
inline constexpr usize MAX_SIG_DIGITS = 17;

// `len` ASCII digits d1..dn at the start of the caller's buffer; the value is 0.d1..dn x 10^exp.
struct DigitsExp {
  usize len;
  i16 exp;
  constexpr bool operator==(const DigitsExp&) const = default;
};

}  // namespace keel::num::flt2dec
