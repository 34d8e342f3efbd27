// Debug of strings and characters: quoted, with escapes.
//
// The escape decision is `escape_for_debug`; it covers the ASCII controls, the C1 controls,
// the backslash and the enabled quote, and lets every other character pass.
#include "keel/fmt/traits.h"

namespace keel::fmt {

namespace {

struct Escape {
  char buf[12];
  u8 len;  // 0: the character passes unescaped
};

constexpr char HEX_DIGITS[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

Escape escape_for_debug(u32 c, bool escape_single_quote, bool escape_double_quote) {
  Escape e{};
  auto two = [&](char x) {
    e.buf[0] = '\\';
    e.buf[1] = x;
    e.len = 2;
  };
  switch (c) {
    case '\0': two('0'); return e;
    case '\t': two('t'); return e;
    case '\n': two('n'); return e;
    case '\r': two('r'); return e;
    case '\\': two('\\'); return e;
    case '"':
      if (escape_double_quote) two('"');
      return e;
    case '\'':
      if (escape_single_quote) two('\'');
      return e;
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    // \u{...}: lower-case hex digits without leading zeros.
    usize digits = 1;
    while (digits < 8 && (c >> (4 * digits)) != 0) ++digits;
    usize i = 0;
    e.buf[i++] = '\\';
    e.buf[i++] = 'u';
    e.buf[i++] = '{';
    for (usize k = digits; k > 0; --k) e.buf[i++] = HEX_DIGITS[(c >> (4 * (k - 1))) & 0xF];
    e.buf[i++] = '}';
    e.len = u8(i);
  }
  return e;
}

// The scalar value at s[i] (valid UTF-8) and its length.
u32 decode(Str s, usize i, usize* n) {
  u8 b = u8(s.ptr[i]);
  if (b < 0x80) {
    *n = 1;
    return b;
  }
  usize len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  u32 c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (usize k = 1; k < len && i + k < s.len; ++k) c = (c << 6) | (u8(s.ptr[i + k]) & 0x3F);
  *n = len;
  return c;
}

}  // namespace

Result debug_str(Str s, Formatter& f) {
  if (f.write_char('"').is_err()) return ERR;
  usize flushed = 0, i = 0;
  while (i < s.len) {
    u8 b = u8(s.ptr[i]);
    if (b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    usize n;
    u32 c = decode(s, i, &n);
    Escape e = escape_for_debug(c, false, true);
    if (e.len != 0) {
      if (f.write_str(s.sub(flushed, i)).is_err() || f.write_str(Str(e.buf, e.len)).is_err()) return ERR;
      flushed = i + n;
    }
    i += n;
  }
  if (f.write_str(s.from(flushed)).is_err()) return ERR;
  return f.write_char('"');
}

Result debug_char(u32 c, Formatter& f) {
  if (f.write_char('\'').is_err()) return ERR;
  Escape e = escape_for_debug(c, true, false);
  Result r = e.len == 0 ? f.write_char(c) : f.write_str(Str(e.buf, e.len));
  if (r.is_err()) return ERR;
  return f.write_char('\'');
}

}  // namespace keel::fmt
