// Property lookups and per-character case conversion over the generated Unicode tables.
// Every lookup takes a raw code point and is total: values above U+10FFFF are in no set and map
// to themselves.
#pragma once

#include "keel/base.h"
#include "keel/unicode/tables.h"

namespace keel::unicode::unicode_data {

namespace alphabetic {
HESK_EXPORT bool lookup(u32 c);
}
namespace case_ignorable {
HESK_EXPORT bool lookup(u32 c);
// The same answer, from the bitmap below U+0800.
inline bool lookup_fast(u32 c) { return c < BITMAP_END ? (BITMAP[c >> 6] >> (c & 63)) & 1 : lookup(c); }
}  // namespace case_ignorable
namespace cased {
HESK_EXPORT bool lookup(u32 c);
inline bool lookup_fast(u32 c) { return c < BITMAP_END ? (BITMAP[c >> 6] >> (c & 63)) & 1 : lookup(c); }
}  // namespace cased
namespace grapheme_extend {
// Callers answer false below U+0300 themselves (no code point there extends a grapheme).
HESK_EXPORT bool lookup_slow(u32 c);
inline bool lookup(u32 c) { return c >= 0x300 && lookup_slow(c); }
}  // namespace grapheme_extend
namespace n {
HESK_EXPORT bool lookup(u32 c);
}
namespace lowercase {
HESK_EXPORT bool lookup(u32 c);
}
namespace uppercase {
HESK_EXPORT bool lookup(u32 c);
}
namespace cc {
inline constexpr bool lookup(u32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
}  // namespace cc

namespace conversions {
// The up to three characters of a case mapping; the slots after the result are 0.
struct CaseMapping {
  u32 chars[3];
  constexpr bool operator==(const CaseMapping&) const = default;
};
HESK_EXPORT CaseMapping to_lower_slow(u32 c);
HESK_EXPORT CaseMapping to_upper_slow(u32 c);
// ASCII is answered inline; everything else from the tables.
inline CaseMapping to_lower(u32 c) {
  if (c < 0x80) return CaseMapping{{c | (u32(c - 'A' < 26) << 5), 0, 0}};
  return to_lower_slow(c);
}
inline CaseMapping to_upper(u32 c) {
  if (c < 0x80) return CaseMapping{{c & ~(u32(c - 'a' < 26) << 5), 0, 0}};
  return to_upper_slow(c);
}
}  // namespace conversions

}  // namespace keel::unicode::unicode_data

namespace keel::unicode::printable {
// Whether a character shows on a terminal: false for controls, format characters, surrogates,
// private use, unassigned code points and separators other than U+0020.
HESK_EXPORT bool is_printable_slow(u32 c);
inline bool is_printable(u32 c) {
  if (c < 0x7F) return c >= 0x20;
  return is_printable_slow(c);
}
}  // namespace keel::unicode::printable
