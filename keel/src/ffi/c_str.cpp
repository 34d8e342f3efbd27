// The borrowed C string's text conversions and the texts of its constructors' errors.
#include "keel/ffi/c_str.h"

#include "keel/char/escape_ascii.h"
#include "keel/fmt/builders.h"
#include "keel/str/converts.h"
#include "../str/text_fmt.h"

namespace keel::ffi::c_str {

// Gives the C string errors their message and Debug texts, and converts a CStr to a Str or to
// quoted, escaped text. The position of an error is used only for an interior nul, since the other
// kind returns before reading it.
fmt::Result FromBytesWithNulError::fmt_display(fmt::Formatter& f) const {
  if (kind == Kind::NotNulTerminated) return f.write_str("data provided is not nul terminated");
  const Str pieces[2] = {"data provided contains an interior nul byte at byte pos ", ""};
  const u64 values[1] = {position};
  return str::detail::write_with_numbers(f, pieces, values);
}

fmt::Result FromBytesWithNulError::fmt_debug(fmt::Formatter& f) const {
  if (kind == Kind::NotNulTerminated) return f.write_str("NotNulTerminated");
  fmt::DebugStruct d = f.debug_struct("InteriorNul");
  return d.field("position", position).finish();
}

fmt::Result FromBytesUntilNulError::fmt_display(fmt::Formatter& f) const {
  return f.write_str("data provided does not contain a nul");
}
fmt::Result FromBytesUntilNulError::fmt_debug(fmt::Formatter& f) const {
  // The pretty form is spelled out by hand and matches what a one-field debug_tuple would print,
  // with the unit value indented on its own line.
  return f.write_str(f.alternate() ? Str("FromBytesUntilNulError(\n    (),\n)") : Str("FromBytesUntilNulError(())"));
}

Result<Str, str::Utf8Error> CStr::to_str() const { return str::from_utf8(to_bytes()); }

// Works on raw bytes, so contents that are not valid UTF-8 can still be printed, unlike with
// to_str.
fmt::Result CStr::fmt_debug(fmt::Formatter& f) const {
  if (f.write_str("\"").is_err()) return fmt::ERR;
  if (slice::ascii::escape_ascii(to_bytes()).fmt_display(f).is_err()) return fmt::ERR;
  return f.write_str("\"");
}

}  // namespace keel::ffi::c_str
