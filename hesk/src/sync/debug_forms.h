// The two debug shapes the synchronisation types print: a record with no shown fields
// ("Name { .. }") and a record with one boolean field, compact or pretty.
#pragma once

#include "keel/fmt/rt.h"

namespace hesk::sync::detail {

inline keel::fmt::Result debug_non_exhaustive(keel::fmt::Formatter& f, keel::Str name) {
  if (f.write_str(name).is_err()) return keel::fmt::ERR;
  return f.write_str(" { .. }");
}

inline keel::fmt::Result debug_bool_field(keel::fmt::Formatter& f, keel::Str name, keel::Str field, bool value) {
  keel::Str text = value ? keel::Str("true") : keel::Str("false");
  if (f.write_str(name).is_err()) return keel::fmt::ERR;
  if (f.alternate()) {
    // The pretty form indents the field line by four spaces; a boolean has no line break of
    // its own to indent.
    if (f.write_str(" {\n    ").is_err() || f.write_str(field).is_err() || f.write_str(": ").is_err() ||
        f.pad(text).is_err())
      return keel::fmt::ERR;
    return f.write_str(",\n}");
  }
  if (f.write_str(" { ").is_err() || f.write_str(field).is_err() || f.write_str(": ").is_err() ||
      f.pad(text).is_err())
    return keel::fmt::ERR;
  return f.write_str(" }");
}

}  // namespace hesk::sync::detail
