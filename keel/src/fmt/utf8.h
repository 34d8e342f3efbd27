// Library-internal: UTF-8 encoding of one scalar value.
#pragma once

#include "keel/base.h"

namespace keel::fmt::detail {

// Encodes `c` into buf (1 byte below U+0080, 2 below U+0800, 3 below U+10000, else 4) and
// returns the length. A value that is no scalar value (a surrogate, or above U+10FFFF) is
// written as U+FFFD, so what the library writes stays valid UTF-8.
inline usize encode_utf8(u32 c, char* buf) {
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    buf[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    buf[0] = char(0xC0 | (c >> 6));
    buf[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    buf[0] = char(0xE0 | (c >> 12));
    buf[1] = char(0x80 | ((c >> 6) & 0x3F));
    buf[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  buf[0] = char(0xF0 | (c >> 18));
  buf[1] = char(0x80 | ((c >> 12) & 0x3F));
  buf[2] = char(0x80 | ((c >> 6) & 0x3F));
  buf[3] = char(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace keel::fmt::detail
