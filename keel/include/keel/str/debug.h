// The Debug renderings of string views and characters: quoted and escaped.
#pragma once

#include "keel/fmt/rt.h"
#include "keel/str/str.h"

namespace keel::fmt {

// A double quote, the text with '"', '\', controls, grapheme extenders and what is not
// printable escaped (the single quote stays), a double quote. Unescaped stretches go out with
// one write_str each.
HESK_EXPORT Result debug_str(Str s, Formatter& f);

// A single quote, the character escaped (the single quote is, the double quote is not), a
// single quote.
HESK_EXPORT Result debug_char(u32 c, Formatter& f);

// The same as formatting functions for argument entries (value: a Str / a u32).
HESK_EXPORT Result debug_str_fn(const void* value, Formatter* f);
HESK_EXPORT Result debug_char_fn(const void* value, Formatter* f);

}  // namespace keel::fmt
