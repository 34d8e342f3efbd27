// UTF-8 structure: the lead-byte width table, the accepted continuation ranges, validation,
// and decoding of one character from text already known to be valid.
#pragma once

#include "keel/base.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/str/error.h"

namespace keel::str::validations {

// The length of the sequence each byte starts: 0 for continuation bytes, the overlong leads
// C0 and C1, and F5..FF, which start no valid sequence.
inline constexpr u8 UTF8_CHAR_WIDTH[256] = {
    // 0x00..0x7F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80..0xBF
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0..0xDF
    0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0..0xEF, 0xF0..0xFF
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

constexpr usize utf8_char_width(u8 b) { return UTF8_CHAR_WIDTH[b]; }
constexpr bool is_continuation(u8 b) { return (b & 0xC0) == 0x80; }

// The accepted range of the second byte after a lead byte of width 3 or 4 (E0 and F0 exclude
// overlong forms, ED the surrogates, F4 everything above U+10FFFF).
constexpr bool second_byte_ok(u8 lead, u8 b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_continuation(b);
  }
}

// The verdict on the sequence at the start of `p[0..avail)` (avail >= 1, p[0] >= 0x80):
// `width` > 0 when a complete valid sequence of that length is there; otherwise `accepted`
// bytes (1 to 3) form the invalid part and `truncated` tells whether the input ran out before
// a byte that was still needed.
struct SeqCheck {
  u8 width;
  u8 accepted;
  bool truncated;
};

constexpr SeqCheck check_sequence(const u8* p, usize avail) {
  const u8 lead = p[0];
  const usize w = UTF8_CHAR_WIDTH[lead];
  if (w == 0) return SeqCheck{0, 1, false};
  for (usize k = 1; k < w; ++k) {
    if (k >= avail) return SeqCheck{0, u8(k), true};
    const bool ok = k == 1 ? second_byte_ok(lead, p[1]) : is_continuation(p[k]);
    if (!ok) return SeqCheck{0, u8(k), false};
  }
  return SeqCheck{u8(w), 0, false};
}

// Validates `v`: Ok, or the error of the first invalid or incomplete sequence.
HESK_EXPORT Result<Unit, Utf8Error> run_utf8_validation(Bytes v);

// Decodes the character at `*it` and advances past it; absent at `end`. The bytes must be
// valid UTF-8 (nothing is checked).
constexpr Option<u32> next_code_point(const u8** it, const u8* end) {
  const u8* p = *it;
  if (p == end) return None;
  const u32 x = p[0];
  if (x < 0x80) {
    *it = p + 1;
    return x;
  }
  const u32 y = p[1] & 0x3F;
  if (x < 0xE0) {
    *it = p + 2;
    return ((x & 0x1F) << 6) | y;
  }
  const u32 z = p[2] & 0x3F;
  if (x < 0xF0) {
    *it = p + 3;
    return ((x & 0x0F) << 12) | (y << 6) | z;
  }
  const u32 w = p[3] & 0x3F;
  *it = p + 4;
  return ((x & 0x07) << 18) | (y << 12) | (z << 6) | w;
}

// Decodes the character that ends at `*it` and moves before it; absent at `begin`.
constexpr Option<u32> next_code_point_reverse(const u8** it, const u8* begin) {
  const u8* p = *it;
  if (p == begin) return None;
  --p;
  while (p != begin && is_continuation(*p)) --p;
  const u8* q = p;
  Option<u32> c = next_code_point(&q, *it);
  *it = p;
  return c;
}

}  // namespace keel::str::validations
