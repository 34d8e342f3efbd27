// The small errors of character conversions and UTF-16 decoding.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"

namespace keel::char_ {

// An integer that is not a Unicode scalar value: "converted integer out of range for `char`".
struct CharTryFromError {
  constexpr bool operator==(const CharTryFromError&) const = default;
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// A character that does not fit the narrower integer: "unicode code point out of range".
struct TryFromCharError {
  constexpr bool operator==(const TryFromCharError&) const = default;
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// Parsing one character from a text that holds none or more than one.
struct ParseCharError {
  enum class Kind : u8 { EmptyString, TooManyChars };
  Kind kind;
  constexpr bool operator==(const ParseCharError&) const = default;
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// A surrogate code unit without its partner: "unpaired surrogate found: " and the unit in
// lower-case hexadecimal.
struct DecodeUtf16Error {
  u16 code;
  constexpr u16 unpaired_surrogate() const { return code; }
  constexpr bool operator==(const DecodeUtf16Error&) const = default;
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

}  // namespace keel::char_
