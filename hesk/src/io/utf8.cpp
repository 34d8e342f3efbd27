// UTF-8 validation for the text-reading operations (read_to_string, read_line).
#include "hesk/io/read.h"

namespace hesk::io::detail {

namespace {

constexpr u64 HIGH_BITS = 0x8080808080808080ull;

// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence at the end.
bool validate(const u8* p, usize n) {
  usize i = 0;
  while (i < n) {
    // Runs of ASCII go eight bytes at a time.
    while (i + 8 <= n) {
      u64 w;
      __builtin_memcpy(&w, p + i, 8);
      if (w & HIGH_BITS) break;
      i += 8;
    }
    if (i >= n) break;
    u8 b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    usize width;
    u8 lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < width) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (usize k = 2; k < width; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += width;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(Bytes bytes) { return validate(bytes.ptr, bytes.len); }

}  // namespace hesk::io::detail
