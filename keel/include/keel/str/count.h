// Counting the characters of a text: the bytes that are not continuation bytes.
#pragma once

#include "keel/base.h"
#include "keel/str/str.h"

namespace keel::str::count {

// Any length; the word-at-a-time body for texts of 32 bytes or more.
HESK_EXPORT usize do_count_chars(Str s);

// The simple per-byte count (the compiler vectorises it).
inline usize char_count_general_case(const u8* p, usize n) {
  usize count = 0;
  for (usize i = 0; i < n; ++i) count += static_cast<i8>(p[i]) >= -0x40;
  return count;
}

// Short texts inline, 8 bytes at a time and then byte by byte; long ones out of line.
inline usize count_chars(Str s) {
  if (s.len >= 32) return do_count_chars(s);
  const u8* p = reinterpret_cast<const u8*>(s.ptr);
  usize count = 0, i = 0;
  for (; i + 8 <= s.len; i += 8) count += char_count_general_case(p + i, 8);
  return count + char_count_general_case(p + i, s.len - i);
}

}  // namespace keel::str::count
