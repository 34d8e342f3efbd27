// Checked conversion of bytes into text.
#pragma once

#include "keel/result.h"
#include "keel/slice.h"
#include "keel/str/str.h"
#include "keel/str/validations.h"

namespace keel::str::converts {

// The same bytes as a string view, or where and why they are not UTF-8.
inline Result<Str, Utf8Error> from_utf8(Bytes v) {
  Result<Unit, Utf8Error> r = validations::run_utf8_validation(v);
  if (r.is_err()) return Err(r.error());
  return Ok(Str::from_utf8_unchecked(v));
}

// As from_utf8 for a mutable byte span; the view aliases the caller's bytes.
inline Result<Str, Utf8Error> from_utf8_mut(BytesMut v) { return from_utf8(Bytes(v)); }

}  // namespace keel::str::converts

namespace keel::str {
using converts::from_utf8;
using converts::from_utf8_mut;
}  // namespace keel::str
