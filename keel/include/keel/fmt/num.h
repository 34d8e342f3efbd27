// The out-of-line integer and pointer renderers that the inline trait front end calls.
#pragma once

#include "keel/fmt/rt.h"

namespace keel::fmt {

// The address in lower-case hexadecimal with "0x"; the alternate form zero-pads to 18
// characters when no width is given. The Formatter's width and flags are restored.
HESK_EXPORT Result pointer_fmt_inner(usize addr, Formatter& f);

}  // namespace keel::fmt

namespace keel::fmt::num {

// "00", "01", ..., "99" back to back: the two digits of v are at 2v and 2v + 1.
HESK_EXPORT extern const char DEC_DIGITS_LUT[200];

// Decimal of a magnitude of up to 64 / 128 bits with its sign, through pad_integral.
HESK_EXPORT Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f);
HESK_EXPORT Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f);

// Writes the decimal digits of `n` so that they end at buf[*curr] (exclusive) and moves
// *curr back past them. Needs *curr > 19.
HESK_EXPORT void parse_u64_into(u64 n, char* buf, usize* curr);

enum class Radix : u8 { Binary = 0, Octal = 1, LowerHex = 2, UpperHex = 3 };

// Base 2, 8 or 16 of the bit pattern `n` (zero-extended from the type's width), with the
// "0b" / "0o" / "0x" prefix under the alternate flag.
HESK_EXPORT Result fmt_radix_u64(u64 n, Radix radix, Formatter& f);
HESK_EXPORT Result fmt_radix_u128(u128 n, Radix radix, Formatter& f);

// Decimal scientific form (1.234e3) of a magnitude with its sign.
HESK_EXPORT Result exp_u64(u64 n, bool is_nonnegative, bool upper, Formatter& f);
HESK_EXPORT Result exp_u128(u128 n, bool is_nonnegative, bool upper, Formatter& f);

// Display as formatting functions over a pointed-to integer of each width: what a FormatArg
// holds for an integer argument, and usable when building Arguments by hand.
HESK_EXPORT Result display_u8(const void* value, Formatter* f);
HESK_EXPORT Result display_u16(const void* value, Formatter* f);
HESK_EXPORT Result display_u32(const void* value, Formatter* f);
HESK_EXPORT Result display_u64(const void* value, Formatter* f);
HESK_EXPORT Result display_u128(const void* value, Formatter* f);
HESK_EXPORT Result display_i8(const void* value, Formatter* f);
HESK_EXPORT Result display_i16(const void* value, Formatter* f);
HESK_EXPORT Result display_i32(const void* value, Formatter* f);
HESK_EXPORT Result display_i64(const void* value, Formatter* f);
HESK_EXPORT Result display_i128(const void* value, Formatter* f);
HESK_EXPORT Result display_usize(const void* value, Formatter* f);
HESK_EXPORT Result display_isize(const void* value, Formatter* f);

}  // namespace keel::fmt::num
