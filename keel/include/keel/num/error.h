// The error types of integer parsing and of narrowing integer conversions.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/str/str.h"

namespace keel::num::error {

enum class IntErrorKind : u8 { Empty = 0, InvalidDigit = 1, PosOverflow = 2, NegOverflow = 3, Zero = 4 };

// One byte: the kind.
struct ParseIntError {
  IntErrorKind kind;

  constexpr bool operator==(const ParseIntError&) const = default;
  // "cannot parse integer from empty string", "invalid digit found in string", ...
  HESK_EXPORT Str description() const;
  // The description through the Formatter's pad.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // ParseIntError { kind: InvalidDigit }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};
static_assert(sizeof(ParseIntError) == 1);

// The debug name of a kind: "Empty", "InvalidDigit", "PosOverflow", "NegOverflow", "Zero".
HESK_EXPORT Str int_error_kind_name(IntErrorKind k);

// A narrowing conversion whose value does not fit.
struct TryFromIntError {
  constexpr bool operator==(const TryFromIntError&) const = default;
  // "out of range integral type conversion attempted"
  HESK_EXPORT Str description() const;
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  // TryFromIntError(())
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

}  // namespace keel::num::error

namespace keel::num {
using error::IntErrorKind;
using error::ParseIntError;
using error::TryFromIntError;
}  // namespace keel::num
