// Debug escaping of one character as OS strings and paths render it: backslash escapes for
// NUL, tab, CR, LF, backslash and both quotes; \u{...} for grapheme-extending and
// non-printable characters.
#pragma once

#include "keel/fmt/rt.h"

namespace hesk::ffi::detail {

using keel::u32;
using keel::usize;

// Approximations of the Unicode properties, for the characters that appear in file names
// in practice: combining marks extend graphemes; C0/C1 controls, format characters, line and
// paragraph separators and non-characters are not printable.
inline bool is_grapheme_extended(u32 c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200C ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}
inline bool is_printable(u32 c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F))
    return false;
  if (c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE) return false;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
  return true;
}

inline keel::fmt::Result write_unicode_escape(keel::fmt::Formatter& f, u32 c) {
  char buf[12];
  usize n = 0;
  buf[n++] = '\\';
  buf[n++] = 'u';
  buf[n++] = '{';
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) buf[n++] = "0123456789abcdef"[(c >> shift) & 0xF];
  buf[n++] = '}';
  return f.write_str(keel::Str(buf, n));
}


inline keel::fmt::Result write_escaped_debug_char(keel::fmt::Formatter& f, u32 c) {
  switch (c) {
    case '\0': return f.write_str("\\0");
    case '\t': return f.write_str("\\t");
    case '\r': return f.write_str("\\r");
    case '\n': return f.write_str("\\n");
    case '\\': return f.write_str("\\\\");
    case '"': return f.write_str("\\\"");
    case '\'': return f.write_str("\\'");
    default: break;
  }
  if (is_grapheme_extended(c) || !is_printable(c)) return write_unicode_escape(f, c);
  return f.write_char(c);
}

}  // namespace hesk::ffi::detail
