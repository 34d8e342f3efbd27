// Texts and debug forms of the integer parse and conversion errors.
#include "keel/num/error.h"

#include "keel/fmt/traits.h"


namespace keel::num::error {

// Supplies the variant names for the debug form, whereas description gives the sentences for
// display. The default branch takes Zero together with any value outside the listed kinds, so a
// newly added kind would print as Zero until it gets its own case.
Str int_error_kind_name(IntErrorKind k) {
  switch (k) {
    case IntErrorKind::Empty: return "Empty";
    case IntErrorKind::InvalidDigit: return "InvalidDigit";
    case IntErrorKind::PosOverflow: return "PosOverflow";
    case IntErrorKind::NegOverflow: return "NegOverflow";
    default: return "Zero";
  }
}

// As in int_error_kind_name, default stands for Zero; both switches must be extended together.
Str ParseIntError::description() const {
  switch (kind) {
    case IntErrorKind::Empty: return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit: return "invalid digit found in string";
    case IntErrorKind::PosOverflow: return "number too large to fit in target type";
    case IntErrorKind::NegOverflow: return "number too small to fit in target type";
    default: return "number would be zero for non-zero type";
  }
}

keel::fmt::Result ParseIntError::fmt_display(keel::fmt::Formatter& f) const { return f.pad(description()); }

namespace {
// Casts back from an untyped pointer, so it may only be paired with the address of an
// IntErrorKind, as fmt_debug does.
keel::fmt::Result kind_debug(const void* kind, keel::fmt::Formatter* f) {
  return f->write_str(int_error_kind_name(*static_cast<const IntErrorKind*>(kind)));
}
}  // namespace

keel::fmt::Result ParseIntError::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("ParseIntError", "kind", keel::fmt::DebugValue{&kind, kind_debug});
}

Str TryFromIntError::description() const { return "out of range integral type conversion attempted"; }

keel::fmt::Result TryFromIntError::fmt_display(keel::fmt::Formatter& f) const { return f.pad(description()); }

keel::fmt::Result TryFromIntError::fmt_debug(keel::fmt::Formatter& f) const {
  // No detail of the failed conversion is printed: the single tuple field is this constant.
  static constexpr Unit UNIT{};
  return f.debug_tuple_field1_finish("TryFromIntError", keel::fmt::debug_value(UNIT));
}

}  // namespace keel::num::error
