// Parsing of the boolean words.
#pragma once

#include "keel/result.h"
#include "keel/str/error.h"
#include "keel/str/str.h"

namespace keel::str {
// Exactly "true" or "false".
constexpr Result<bool, ParseBoolError> parse_bool(Str s) {
  if (s == Str("true")) return Ok(true);
  if (s == Str("false")) return Ok(false);
  return Err(ParseBoolError{});
}
}  // namespace keel::str
