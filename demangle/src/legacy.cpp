// The legacy scheme: "_ZN" and length-prefixed elements up to "E", the last usually a hash
// ("h" and hexadecimal digits); "$"-escapes and ".." inside elements.
#include "demangle/src/schemes.h"
#include "keel/char/methods.h"

namespace demangle {

using keel::Str;
using keel::fmt::ERR;
using keel::fmt::Formatter;
using keel::fmt::OK;
using keel::fmt::Result;

namespace detail {

keel::Option<Parsed<legacy::Demangle>> parse_legacy(Str s) {
  Str inner;
  if (s.starts_with("_ZN")) {
    inner = s.from(3);
  } else if (s.starts_with("ZN")) {
    inner = s.from(2);
  } else if (s.starts_with("__ZN")) {
    inner = s.from(4);
  } else {
    return keel::None;
  }
  if (!is_ascii(inner)) return keel::None;
  usize elements = 0;
  usize i = 0;
  for (;;) {
    if (i >= inner.len) return keel::None;
    if (inner[i] == 'E') break;
    if (!is_digit(inner[i])) return keel::None;
    usize len = 0;
    while (i < inner.len && is_digit(inner[i])) {
      usize d = usize(inner[i] - '0');
      if (__builtin_mul_overflow(len, usize(10), &len) || __builtin_add_overflow(len, d, &len)) return keel::None;
      ++i;
    }
    if (inner.len - i < len) return keel::None;
    i += len;
    ++elements;
  }
  return Parsed<legacy::Demangle>{legacy::Demangle{inner.to(i), elements}, inner.from(i + 1)};
}

}  // namespace detail

namespace {

// "h" followed by one or more hexadecimal digits of either case.
bool is_hash(Str e) {
  if (e.len < 2 || e[0] != 'h') return false;
  for (char c : e.from(1))
    if (!detail::is_digit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) return false;
  return true;
}

// The character an escape code (the text between two "$") stands for.
keel::Option<keel::u32> unescape(Str code) {
  struct Entry {
    Str code;
    char c;
  };
  static constexpr Entry TABLE[] = {{"SP", '@'}, {"BP", '*'}, {"RF", '&'}, {"LT", '<'}, {"GT", '>'},
                                    {"LP", '('}, {"RP", ')'}, {"C", ','}};
  for (const Entry& e : TABLE)
    if (code == e.code) return keel::u32(e.c);
  if (code.len < 2 || code[0] != 'u' || code.len > 9) return keel::None;  // at most 8 digits fit
  keel::u32 v = 0;
  for (char c : code.from(1)) {
    if (!detail::is_lower_hex(c)) return keel::None;
    v = v * 16 + keel::u32(detail::is_digit(c) ? c - '0' : c - 'a' + 10);
  }
  keel::Option<keel::u32> ch = keel::char_::from_u32(v);
  if (!ch || keel::char_::is_control(*ch)) return keel::None;
  return ch;
}

Result print_element(Formatter& f, Str e) {
  if (e.starts_with("_$")) e = e.from(1);
  while (e.len > 0) {
    if (e[0] == '.') {
      bool pair = e.len > 1 && e[1] == '.';
      if (f.write_str(pair ? Str("::") : Str(".")).is_err()) return ERR;
      e = e.from(pair ? 2 : 1);
    } else if (e[0] == '$') {
      usize close = 1;
      while (close < e.len && e[close] != '$') ++close;
      if (close == e.len) break;
      keel::Option<keel::u32> c = unescape(e.sub(1, close));
      if (!c) break;
      if (f.write_char(*c).is_err()) return ERR;
      e = e.from(close + 1);
    } else {
      usize end = 1;
      while (end < e.len && e[end] != '$' && e[end] != '.') ++end;
      if (f.write_str(e.to(end)).is_err()) return ERR;
      e = e.from(end);
    }
  }
  // An escape that is not understood: the rest of the element as it stands.
  return f.write_str(e);
}

}  // namespace

Result legacy::Demangle::fmt_display(Formatter& f) const {
  Str rest = inner;
  for (usize n = 0; n < elements; ++n) {
    usize len = 0;
    usize i = 0;
    while (i < rest.len && detail::is_digit(rest[i])) {
      if (__builtin_mul_overflow(len, usize(10), &len) || __builtin_add_overflow(len, usize(rest[i] - '0'), &len))
        return ERR;
      ++i;
    }
    if (i == 0 || rest.len - i < len) return ERR;  // not a parsed name
    Str element = rest.sub(i, i + len);
    rest = rest.from(i + len);
    if (f.alternate() && n + 1 == elements && is_hash(element)) break;
    if (n > 0 && f.write_str("::").is_err()) return ERR;
    if (print_element(f, element).is_err()) return ERR;
  }
  return OK;
}

}  // namespace demangle
