// Texts and debug forms of the integer parse and conversion errors.
#include "keel/num/error.h"


namespace keel::num::error {

Str int_error_kind_name(IntErrorKind k) {
  switch (k) {
    case IntErrorKind::Empty: return "Empty";
    case IntErrorKind::InvalidDigit: return "InvalidDigit";
    case IntErrorKind::PosOverflow: return "PosOverflow";
    case IntErrorKind::NegOverflow: return "NegOverflow";
    default: return "Zero";
  }
}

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

keel::fmt::Result ParseIntError::fmt_debug(keel::fmt::Formatter& f) const {
  Str name = int_error_kind_name(kind);
  if (f.alternate()) {
    if (f.write_str("ParseIntError {\n    kind: ").is_err() || f.write_str(name).is_err()) return keel::fmt::ERR;
    return f.write_str(",\n}");
  }
  if (f.write_str("ParseIntError { kind: ").is_err() || f.write_str(name).is_err()) return keel::fmt::ERR;
  return f.write_str(" }");
}

Str TryFromIntError::description() const { return "out of range integral type conversion attempted"; }

keel::fmt::Result TryFromIntError::fmt_display(keel::fmt::Formatter& f) const { return f.pad(description()); }

keel::fmt::Result TryFromIntError::fmt_debug(keel::fmt::Formatter& f) const {
  return f.write_str(f.alternate() ? Str("TryFromIntError(\n    (),\n)") : Str("TryFromIntError(())"));
}

}  // namespace keel::num::error
