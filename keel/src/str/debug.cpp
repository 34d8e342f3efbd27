// Debug of string views and characters over the character escaper.
#include "keel/str/debug.h"

#include "keel/char/escape.h"
#include "keel/str/validations.h"

namespace keel::fmt {

namespace {

constexpr char_::EscapeDebugExtArgs STR_ESCAPES{true, false, true};
constexpr char_::EscapeDebugExtArgs CHAR_ESCAPES{true, true, false};

constexpr u64 ONES = 0x0101010101010101ull;
constexpr u64 HIGHS = 0x8080808080808080ull;

inline u64 load_word(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

// Whether every byte of w is in 0x20..0x7E and none is '"' or '\' (bytes that need no look).
inline bool all_plain(u64 w) {
  const u64 below_space = (w - ONES * 0x20) & ~w;
  const u64 del_or_high = w + ONES * 0x01;  // 0x7F becomes 0x80; bytes >= 0x80 keep their top bit
  const u64 x = w ^ (ONES * '"');
  const u64 y = w ^ (ONES * '\\');
  const u64 quote = (x - ONES) & ~x;
  const u64 backslash = (y - ONES) & ~y;
  return ((below_space | del_or_high | w | quote | backslash) & HIGHS) == 0;
}

inline bool plain(u8 b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

}  // namespace

Result debug_str(Str s, Formatter& f) {
  if (f.write_char('"').is_err()) return ERR;
  const u8* const begin = reinterpret_cast<const u8*>(s.ptr);
  const u8* const end = begin + s.len;
  const u8* p = begin;
  const u8* flushed = begin;
  while (p < end) {
    if (end - p >= 8 && all_plain(load_word(p))) {
      p += 8;
      continue;
    }
    if (plain(*p)) {
      ++p;
      continue;
    }
    const u8* at = p;
    const u32 c = *str::validations::next_code_point(&p, end);
    const char_::EscapeDebug e = char_::escape_debug_ext(c, STR_ESCAPES);
    if (e.is_char()) continue;
    if (f.write_str(Str(reinterpret_cast<const char*>(flushed), usize(at - flushed))).is_err()) return ERR;
    if (f.write_str(e.as_str()).is_err()) return ERR;
    flushed = p;
  }
  if (f.write_str(Str(reinterpret_cast<const char*>(flushed), usize(end - flushed))).is_err()) return ERR;
  return f.write_char('"');
}

Result debug_char(u32 c, Formatter& f) {
  if (f.write_char('\'').is_err()) return ERR;
  if (c > char_::detail::MAX_SCALAR) {
    // Not a character: the braced escape of the value (up to eight digits, so it does not fit
    // the escaper's inline text).
    char buf[12] = {'\\', 'u', '{'};
    usize n = 3;
    int shift = 28;
    while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) buf[n++] = "0123456789abcdef"[(c >> shift) & 0xF];
    buf[n++] = '}';
    if (f.write_str(Str(buf, n)).is_err()) return ERR;
    return f.write_char('\'');
  }
  const char_::EscapeDebug e = char_::escape_debug_ext(c, CHAR_ESCAPES);
  if (e.is_char()) {
    if (f.write_char(c).is_err()) return ERR;
  } else if (f.write_str(e.as_str()).is_err()) {
    return ERR;
  }
  return f.write_char('\'');
}

Result debug_str_fn(const void* value, Formatter* f) { return debug_str(*static_cast<const Str*>(value), *f); }
Result debug_char_fn(const void* value, Formatter* f) { return debug_char(*static_cast<const u32*>(value), *f); }

}  // namespace keel::fmt
