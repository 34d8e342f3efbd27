// Bytes as ASCII: the byte escape (keel::ascii::escape_default) and the ASCII character type.
#pragma once

#include "keel/base.h"
#include "keel/fmt/rt.h"
#include "keel/option.h"
#include "keel/str/str.h"
#include "keel/iter.h"

namespace keel::ascii {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

namespace detail {
// Per byte: 0 for the \xHH form, 0x80 | c for a backslash followed by c, else the byte itself.
constexpr u8 escape_class(u8 b) {
  switch (b) {
    case '\t': return 0x80 | 't';
    case '\n': return 0x80 | 'n';
    case '\r': return 0x80 | 'r';
    case '"': case '\'': case '\\': return 0x80 | b;
    default: return b >= 0x20 && b <= 0x7E ? b : 0;
  }
}
struct EscapeTable {
  u8 v[256];
  constexpr EscapeTable() : v() {
    for (unsigned b = 0; b < 256; ++b) v[b] = escape_class(u8(b));
  }
};
inline constexpr EscapeTable ESCAPE_TABLE{};
inline constexpr char HEX_LOWER[] = "0123456789abcdef";
}  // namespace detail

// The escape of one byte: at most 4 ASCII bytes with the range [start, end) still to produce.
class EscapeDefault {
 public:
  static constexpr usize MAX_LEN = 4;

  constexpr explicit EscapeDefault(u8 b) {
    const u8 k = detail::ESCAPE_TABLE.v[b];
    if (k == 0) {
      buf_[0] = '\\';
      buf_[1] = 'x';
      buf_[2] = u8(detail::HEX_LOWER[b >> 4]);
      buf_[3] = u8(detail::HEX_LOWER[b & 0xF]);
      end_ = 4;
    } else if (k & 0x80) {
      buf_[0] = '\\';
      buf_[1] = k & 0x7F;
      end_ = 2;
    } else {
      buf_[0] = k;
      end_ = 1;
    }
  }

  constexpr Option<u8> next() {
    if (start_ == end_) return None;
    return buf_[start_++];
  }
  constexpr Option<u8> next_back() {
    if (start_ == end_) return None;
    return buf_[--end_];
  }
  constexpr usize len() const { return usize(end_ - start_); }
  Str as_str() const { return Str(reinterpret_cast<const char*>(buf_) + start_, end_ - start_); }

  // The bytes still to produce with one write_str; no padding.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  // "EscapeDefault { .. }".
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  u8 buf_[MAX_LEN] = {};
  u8 start_ = 0;
  u8 end_ = 0;
};

// \t \n \r, backslash before " ' \, 0x20..0x7E as themselves, everything else \xHH
// (lower-case; NUL is \x00).
constexpr EscapeDefault escape_default(u8 b) { return EscapeDefault(b); }

// Whether the byte escapes to itself.
constexpr bool escapes_to_itself(u8 b) {
  const u8 k = detail::ESCAPE_TABLE.v[b];
  return k != 0 && !(k & 0x80);
}

// An ASCII character (a byte below 0x80).
struct AsciiChar {
  u8 value;

  static constexpr Option<AsciiChar> from_u8(u8 b) {
    if (b >= 0x80) return None;
    return AsciiChar{b};
  }
  constexpr u8 to_u8() const { return value; }
  constexpr bool operator==(const AsciiChar&) const = default;

  // The one-byte text through pad, so width, alignment and precision apply.
  HESK_EXPORT fmt::Result fmt_display(fmt::Formatter& f) const;
  // A single quote, the escaped character (\0 \t \n \r \' \\, \xHH for other controls and
  // 0x7F, the rest as itself), a single quote; one write_str.
  HESK_EXPORT fmt::Result fmt_debug(fmt::Formatter& f) const;
};

}  // namespace keel::ascii
