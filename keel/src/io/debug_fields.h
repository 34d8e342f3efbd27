// Library-internal Debug rendering of records with named or positional fields (plain and
// alternate "{:#?}" forms), used by the I/O types' Debug output.
#pragma once

#include "keel/fmt/rt.h"

namespace keel::io::debug_fields {

// One field: its name (empty for positional fields) and its value's formatting function.
struct Field {
  Str name;
  const void* value;
  fmt::FormatFn fmt;
};

// `Name { a: 1, b: 2 }`, or `Name { .. }` when `non_exhaustive` and there are no fields;
// alternate: one field per line, indented by four spaces, each followed by a comma.
fmt::Result write_struct(fmt::Formatter& f, Str name, const Field* fields, usize count, bool non_exhaustive = false);
// `Name(a, b)`; alternate as write_struct.
fmt::Result write_tuple(fmt::Formatter& f, Str name, const Field* fields, usize count);
// `[a, b]`; alternate as write_struct.
fmt::Result write_list(fmt::Formatter& f, const Field* fields, usize count);
// `[1, 2, 3]` for a byte span.
fmt::Result write_byte_list(fmt::Formatter& f, Bytes bytes);

// Formatting functions for plain values pointed to.
fmt::Result fmt_u64(const void* v, fmt::Formatter* f);
fmt::Result fmt_i32(const void* v, fmt::Formatter* f);
fmt::Result fmt_bool(const void* v, fmt::Formatter* f);
fmt::Result fmt_str_verbatim(const void* v, fmt::Formatter* f);

}  // namespace keel::io::debug_fields
