// Library-internal helpers of the padding operations: character counting and the fill split.
#pragma once

#include "keel/fmt/rt.h"

namespace keel::fmt::detail {

// Characters of a UTF-8 text of 32 bytes or more (bytes that are not continuation bytes).
usize count_chars_long(Str s);

// The number of bytes of the 8-byte word `w` that are continuation bytes (0b10xxxxxx).
inline usize continuation_bytes(u64 w) {
  u64 cont = (w >> 7) & ~(w >> 6) & 0x0101010101010101ull;
  return usize((cont * 0x0101010101010101ull) >> 56);
}

// Characters of a UTF-8 text: counted inline, 8 bytes per step, below 32 bytes.
inline usize count_chars(Str s) {
  if (s.len >= 32) return count_chars_long(s);
  usize n = s.len, i = 0;
  for (; i + 8 <= s.len; i += 8) {
    u64 w;
    __builtin_memcpy(&w, s.ptr + i, 8);
    n -= continuation_bytes(w);
  }
  for (; i < s.len; ++i) n -= static_cast<signed char>(s.ptr[i]) < -0x40;
  return n;
}

// The fill written after the content.
struct PostPadding {
  u32 fill;
  usize count;

  Result write(Formatter& f) const {
    for (usize i = 0; i < count; ++i)
      if (f.write_char(fill).is_err()) return ERR;
    return OK;
  }
};

// Writes the fill that goes before the content for `missing` characters of padding under
// the Formatter's alignment (`dflt` standing in for Unknown) and returns the fill after it.
inline Result padding(Formatter& f, usize missing, Alignment dflt, PostPadding* post) {
  Alignment a = f.align() == Alignment::Unknown ? dflt : f.align();
  usize pre = 0, after = 0;
  switch (a) {
    case Alignment::Left: after = missing; break;
    case Alignment::Right: pre = missing; break;
    default:
      pre = missing / 2;
      after = missing - pre;
      break;
  }
  u32 fill = f.fill();
  for (usize i = 0; i < pre; ++i)
    if (f.write_char(fill).is_err()) return ERR;
  *post = PostPadding{fill, after};
  return OK;
}

}  // namespace keel::fmt::detail
