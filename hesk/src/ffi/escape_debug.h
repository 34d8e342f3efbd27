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


// `escape_single_quote`: OS strings escape the apostrophe, plain text does not.
inline keel::fmt::Result write_escaped_debug_char(keel::fmt::Formatter& f, u32 c, bool escape_single_quote = true) {
  switch (c) {
    case '\0': return f.write_str("\\0");
    case '\t': return f.write_str("\\t");
    case '\r': return f.write_str("\\r");
    case '\n': return f.write_str("\\n");
    case '\\': return f.write_str("\\\\");
    case '"': return f.write_str("\\\"");
    case '\'':
      if (escape_single_quote) return f.write_str("\\'");
      return f.write_char(c);
    default: break;
  }
  if (is_grapheme_extended(c) || !is_printable(c)) return write_unicode_escape(f, c);
  return f.write_char(c);
}

// Plain text in double quotes, every character escaped as above.
inline keel::fmt::Result write_quoted_text(keel::fmt::Formatter& f, keel::Str s, bool escape_single_quote) {
  if (f.write_char('"').is_err()) return keel::fmt::ERR;
  const auto* p = reinterpret_cast<const keel::u8*>(s.ptr);
  for (usize i = 0; i < s.len;) {
    keel::u8 b = p[i];
    usize n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    u32 ch;
    if (n == 1) ch = b;
    else if (n == 2) ch = u32(b & 0x1F) << 6 | (p[i + 1] & 0x3F);
    else if (n == 3) ch = u32(b & 0x0F) << 12 | u32(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
    else ch = u32(b & 0x07) << 18 | u32(p[i + 1] & 0x3F) << 12 | u32(p[i + 2] & 0x3F) << 6 | (p[i + 3] & 0x3F);
    if (write_escaped_debug_char(f, ch, escape_single_quote).is_err()) return keel::fmt::ERR;
    i += n;
  }
  return f.write_char('"');
}

}  // namespace hesk::ffi::detail
