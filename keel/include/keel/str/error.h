// The errors of text validation and parsing: Utf8Error and ParseBoolError.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"

namespace keel::str::error {

// Why bytes are not UTF-8: the length of the longest valid prefix, and the length of the
// invalid sequence after it (1 to 3), absent when the input ended inside a sequence that more
// bytes could still have completed.
struct Utf8Error {
  usize valid_up_to_;
  Option<u8> error_len_;

  constexpr usize valid_up_to() const { return valid_up_to_; }
  constexpr Option<u8> error_len() const { return error_len_; }
  constexpr bool operator==(const Utf8Error&) const = default;

  // "invalid utf-8 sequence of N bytes from index I" / "incomplete utf-8 byte sequence from
  // index I", written unpadded.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  // Utf8Error { valid_up_to: I, error_len: Some(N) } (or None).
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// A text that is neither "true" nor "false".
struct ParseBoolError {
  constexpr bool operator==(const ParseBoolError&) const = default;
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

}  // namespace keel::str::error

namespace keel::str {
using error::ParseBoolError;
using error::Utf8Error;
}  // namespace keel::str
